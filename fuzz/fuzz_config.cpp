// The configuration reader on arbitrary documents: the strict decoding with its key paths,
// Env resolution through aliases, and the printed forms of what was read.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.empty()) return 0;  // an empty built-in text would mean "read the file"
  config::Config_t cfg;
  (void)config::OpenWith("", "", cfg, text);
  cfg.DbRange([](const std::string&, const config::DB_t& db) {
    (void)db.String();
    (void)db.Redacted();
  });
  (void)base::ToJson(cfg.DB);
  (void)base::ToJson(cfg.Redis);

  // The same text as a secrets document.
  if (auto root = base::LoadYaml(text)) {
    std::map<std::string, std::string> secrets;
    (void)base::DecodeYaml(*root, secrets, base::YamlDecodeOptions{.hide_values = true});
  }
  return 0;
}
