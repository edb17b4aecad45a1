/*
 * Keeps one mutex per office, created on first use under a guard and never removed, so returned
 * references stay valid.
 */
#include "internal/frame/office_lock.h"

#include <map>
#include <memory>

namespace frame {

std::mutex& OfficeLock(std::int64_t office) {
  static std::mutex guard;
  static std::map<std::int64_t, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> hold(guard);
  auto& m = locks[office];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace frame
