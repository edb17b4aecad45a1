/*
 * Holds the one process-wide store in an atomic pointer; HitBegin and HitEnd bracket a statement
 * and forward to it.
 */
#include "internal/views_sql/views_sql.h"

#include <atomic>

namespace views_sql {
namespace {
std::atomic<std::shared_ptr<Store>>& Current() {
  static std::atomic<std::shared_ptr<Store>> store;
  return store;
}
}  // namespace

void SetStore(std::shared_ptr<Store> store) { Current().store(std::move(store)); }

std::shared_ptr<Store> CurrentStore() { return Current().load(); }

Hit_t HitBegin(const base::Context&, std::string_view entry, std::string_view name, base::Time now) {
  Hit_t hit;
  // The hit keeps its own reference, so it ends in the store that began it even if SetStore swaps
  // the store meanwhile.
  hit.store = Current().load();
  if (!hit.store) return hit;
  hit.counter = hit.store->Begin(entry, name, now);
  hit.entry = std::string(entry);
  hit.name = std::string(name);
  hit.begin = now;
  return hit;
}

void HitEnd(const base::Context&, base::Time now, std::int64_t n, const base::Error* err, const Hit_t& hit) {
  if (!hit.store || !hit.counter) return;
  // Only the presence of an error matters here: it picks the status.
  hit.store->End(hit.counter, hit.begin, now, n, err != nullptr ? "400" : "200", "");
}

}  // namespace views_sql
