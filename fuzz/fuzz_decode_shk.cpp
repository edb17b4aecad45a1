// DecodeShk takes whatever a scanner typed: any bytes, any length, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/qxdecode/qxdecode.h"
#include "internal/qxshk/qxshk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qxdecode::Shk_t shk = qxdecode::DecodeShk(text);
  auto sticker = qxdecode::DecodeShkUint64(text);
  // A sticker id always lies in the V2 range and agrees with DecodeShk.
  if (sticker && (*sticker > qxshk::kMaxIdV2 || !shk.decoded || shk.number != static_cast<std::int64_t>(*sticker))) {
    __builtin_trap();
  }
  return 0;
}
