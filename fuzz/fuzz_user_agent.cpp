// The User-Agent reader on arbitrary bytes: every header of every request reaches it before
// authentication, so it must take anything and answer one of its five device kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/user_agent/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const user_agent::UserAgent_t ua = user_agent::Parse(text);
  const std::string_view kind = user_agent::DeviceKind(ua);
  if (kind != "mobile" && kind != "tablet" && kind != "desktop" && kind != "bot" && kind != "unknown") std::abort();
  if (ua.Bot && (ua.Mobile || ua.Tablet || ua.Desktop)) std::abort();
  if (ua.Version.size() > size || (ua.Bot && ua.Name.size() > size)) std::abort();
  return 0;
}
