// The build's choice between the built-in configuration text and the configuration file.
#include "internal/config/config.h"

#ifndef ULVO_BUILTIN_CONFIG
#define ULVO_BUILTIN_CONFIG 1
#endif

namespace config {

std::string_view ConfigText() {
#if ULVO_BUILTIN_CONFIG
  return BuiltinConfigText();
#else
  return {};
#endif
}

base::Status Open(const std::string& secret_path, const std::string& config_path, Config_t& cfg) {
  return OpenWith(secret_path, config_path, cfg, ConfigText());
}

}  // namespace config
