#pragma once
// The recording side of the SQL statement statistics: the storage layer opens a hit before
// every statement and closes it after. Until start-up installs the SQL call store, both calls
// do nothing. Safe from any thread; install the store before requests and jobs run.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"

namespace views_sql {

// What the SQL call store offers this package: one page per (entry, name).
class Store {
 public:
  virtual ~Store() = default;
  // Starts a hit of the page; the returned token goes back to End.
  virtual std::shared_ptr<void> Begin(std::string_view entry, std::string_view name, base::Time now) = 0;
  virtual void End(const std::shared_ptr<void>& token, base::Time begin, base::Time now, std::int64_t n,
                   std::string_view status, std::string_view error_text) = 0;
};

// Installs the store (null removes it).
void SetStore(std::shared_ptr<Store> store);
// The installed store, or null.
std::shared_ptr<Store> CurrentStore();

struct Hit_t {
  std::shared_ptr<Store> store;  // empty: nothing to close
  std::shared_ptr<void> counter;
  std::string entry;
  std::string name;
  base::Time begin;
};

Hit_t HitBegin(const base::Context& ctx, std::string_view entry, std::string_view name, base::Time now);
// Counts `n` calls as "200" without an error and "400" with one.
void HitEnd(const base::Context& ctx, base::Time now, std::int64_t n, const base::Error* err, const Hit_t& hit);

}  // namespace views_sql
