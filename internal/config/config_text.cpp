// The build's choice between the built-in configuration text and the configuration file.
#include "internal/config/config.h"

namespace config {

std::string_view ConfigText() { return {}; }

base::Status Open(const std::string& secret_path, const std::string& config_path, Config_t& cfg) {
  return OpenWith(secret_path, config_path, cfg, ConfigText());
}

}  // namespace config
