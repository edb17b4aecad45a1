#pragma once
// The service-token getter of the offline edition: the token lives in the local store, put
// there from a staff member's own bearer token while the store had none. A token found is kept
// for 120 s before the store is read again; finding none raises the `need_token` flag (the
// handlers then store the next caller's token) and fails with "no token".
//
// Any number of threads may call TokenGet at once; one at a time reads the store.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/remote/remote.h"
#include "internal/storage/db_sqlite/token_seal.h"
#include "lib/base/error.h"
#include "lib/base/time.h"

namespace token_db {

// How long a token read from the store is served before the store is read again.
inline constexpr std::chrono::seconds kCacheLifetime{120};

class Token_t final : public remote::TokenGetter {
 public:
  // `db`: the local store; `key`: where the sealing key of stored tokens lives; `need_token`
  // receives true when the store holds no usable token and false when it does.
  Token_t(db_qxrbo::DbEntry_t db, db_sqlite::TokenKeyConfig_t key, std::function<void(bool)> need_token);

  // The cached token while `now` is before its end; otherwise the store's token still valid
  // at `now` (type "Bearer"). A store failure is returned as it is and leaves the flag alone.
  // `header` is not used: no request is made.
  base::Result<std::shared_ptr<const remote::TokenBody>> TokenGet(const base::Context& ctx, const base::Time& now,
                                                                  const remote::HeaderFunc_t& header) override;

 private:
  std::mutex mx_;
  const db_qxrbo::DbEntry_t db_;
  const db_sqlite::TokenKeyConfig_t key_;
  const std::function<void(bool)> need_token_;
  base::Time token_expires_;
  remote::Token_t token_body_;
};

}  // namespace token_db
