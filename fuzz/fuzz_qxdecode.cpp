// Every scan-code reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/qxdecode/qxdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qxdecode::DecodeWavebreakerBarcode(text);
  (void)qxdecode::DecodePlaceBarcode(text);
  (void)qxdecode::DecodeDocBarcode(text);
  (void)qxdecode::DecodeMarketplaceBox(text);
  (void)qxdecode::DecodeBoxTrbx(text);
  (void)qxdecode::DecodeBoxQr(text);
  (void)qxdecode::DecodeSafepackBarcode(text);
  (void)qxdecode::DecodeCourierBarcode(text);
  (void)qxdecode::DecodeClientBarcode(text);
  (void)qxdecode::DecodeClientReceiveBarcode(text);
  (void)qxdecode::DecodeOfficeShk(text);
  (void)qxdecode::DecodeUserReturn(text);
  (void)qxdecode::IsQxItem(text);
  return 0;
}
