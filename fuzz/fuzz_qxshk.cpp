// The sticker readers: any text either fails with one of the fixed errors or gives an id in
// range whose own sticker reads back to it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/qxshk/qxshk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = qxshk::DecodeFullV1(text)) {
    if (*id > qxshk::kMaxIdV1) __builtin_trap();
    auto again = qxshk::DecodeFullV1(qxshk::EncodeFullV1(*id));
    if (!again || *again != *id) __builtin_trap();
  }
  if (auto id = qxshk::DecodeFullV2(text)) {
    if (*id > qxshk::kMaxIdV2) __builtin_trap();
    auto again = qxshk::DecodeFullV2(qxshk::EncodeFullV2(*id));
    if (!again || *again != *id) __builtin_trap();
  }
  if (auto package = qxshk::DecodeV2(text); package && *package > qxshk::kMaxPackage) __builtin_trap();
  return 0;
}
