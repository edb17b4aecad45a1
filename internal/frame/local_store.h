#pragma once
// The offline edition's local store as its jobs find it. Internal to the handler areas.
#include <optional>

#include "internal/config/config.h"

namespace frame {

// The local store's entry, or nullopt when the configuration has none or it is not open: the
// jobs that work on it then idle.
inline std::optional<config::DB_t> LocalStoreEntry(const config::Config_t& cfg) {
  auto entry = cfg.DbGet("sqlite");
  if (!entry || !entry->DB) return std::nullopt;
  return entry;
}

}  // namespace frame
