#include "internal/config/config.h"

namespace config {

base::Status Env_t::ReadYaml(const base::YamlNode&) { return {}; }
base::Status Routes_t::ReadYaml(const base::YamlNode&) { return {}; }
std::string DB_t::String() const { return {}; }
std::string DB_t::Redacted() const { return {}; }
void DB_t::WriteJson(base::JsonWriter& w) const { w.Null(); }
void Redis_t::WriteJson(base::JsonWriter& w) const { w.Null(); }
void HttpLog_t::Header(httpclient::Request&) const {}

std::optional<DB_t> Config_t::DbGet(std::string_view name) const {
  std::lock_guard lock(mx);
  if (auto it = DB.find(std::string(name)); it != DB.end()) return it->second;
  return std::nullopt;
}
void Config_t::DbRange(const std::function<void(const std::string&, const DB_t&)>& fn) const {
  std::lock_guard lock(mx);
  for (const auto& [name, entry] : DB) fn(name, entry);
}
void Config_t::DbFunc(const std::function<void(DbMap&)>& fn) {
  std::lock_guard lock(mx);
  fn(DB);
}

const std::map<std::string, std::string>& Secrets() {
  static const std::map<std::string, std::string> none;
  return none;
}
base::Status OpenWith(const std::string&, const std::string&, Config_t&, std::string_view) {
  return base::Fail("not built yet");
}
void Args_t::LookupEnv() {}
Flags_t ParseFlags(std::string_view, std::span<const std::string>) { return {}; }
base::Result<std::string> BinFolder() { return base::Fail("not built yet"); }
std::string JoinPath(std::string_view, std::string_view) { return {}; }
base::Result<Paths_t> ResolvePaths(const Args_t&) { return base::Fail("not built yet"); }
std::string WelcomeText() { return {}; }
void Welcome() {}

}  // namespace config
