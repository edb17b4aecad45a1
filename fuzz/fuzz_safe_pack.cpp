// The safe-pack reader and its pieces on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/safe_pack/safe_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = safe_pack::FullDecode(text); id && *id < 0) __builtin_trap();
  (void)safe_pack::ConverterRusToEng(text);
  (void)safe_pack::CapslockConvert(text);
  (void)safe_pack::DecodeValueStrWithCrc16CCIT(text);
  if (auto v = safe_pack::CommonDecode(text); v && *v < 0) __builtin_trap();
  return 0;
}
