/*
 * Serves the stored bearer token from memory and goes back to the local store once the cached end
 * is reached. One lock covers the check, the read and the update.
 */
#include "internal/token_db/token_db.h"

#include "internal/storage/db_sqlite/local_office.h"

namespace token_db {

Token_t::Token_t(db_qxrbo::DbEntry_t db, db_sqlite::TokenKeyConfig_t key, std::function<void(bool)> need_token)
    : db_(std::move(db)), key_(std::move(key)), need_token_(std::move(need_token)) {
  // Set once: TokenGet replaces only Access_token, so the type outlasts refreshes.
  token_body_.Token_type = null::String{"Bearer", true};
}

base::Result<std::shared_ptr<const remote::TokenBody>> Token_t::TokenGet(const base::Context& ctx,
                                                                         const base::Time& now,
                                                                         const remote::HeaderFunc_t&) {
  std::lock_guard lock(mx_);
  if (now < token_expires_) return std::make_shared<const remote::Token_t>(token_body_);

  auto stored = db_sqlite::RO_get_token(db_, ctx, key_, now);
  if (!stored.ok()) return base::Fail(*stored.err);
  if (!stored.value.Valid || stored.value.Data.empty()) {
    // Runs with mx_ held, so the callback must not call TokenGet on this object. token_expires_
    // stays unchanged, so a retry reads the store again.
    if (need_token_) need_token_(true);
    return base::Fail("no token");
  }
  if (need_token_) need_token_(false);
  token_expires_ = now.Add(kCacheLifetime);
  token_body_.Access_token = null::String{std::move(stored.value.Data), true};
  return std::make_shared<const remote::Token_t>(token_body_);
}

}  // namespace token_db
