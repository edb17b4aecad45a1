/*
 * Keeps the local office's binding, its employees' sign-in codes and the service token in the
 * local database. Activation and deactivation run embedded check and create files through Write;
 * the other operations use the fixed statements below, through ReadStatement or ExecStatement.
 * Secrets are changed before they are stored: a code becomes an Argon2id hash and a token is
 * sealed with a configured key. HiddenArgs keeps the stored forms out of log descriptions as well.
 * Readers return an Out_t, in which a missing row is an empty value and not an error.
 */
#include "internal/storage/db_sqlite/local_office.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <charconv>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logs/logs.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "internal/storage/storage.h"
#include "lib/sql/sql.h"

namespace db_sqlite {
namespace {

using db_qxrbo::Out_t;
using db_qxrbo::ScanRow;

constexpr std::string_view kHost = "localhost";

constexpr std::string_view kOfficeActivateCheck = "queries/office_activate_check_v001";
constexpr std::string_view kOfficeActivateCreate = "queries/office_activate_create_v001";
constexpr std::string_view kOfficeDeactivateCheck = "queries/office_deactivate_check_v001";
constexpr std::string_view kOfficeDeactivateCreate = "queries/office_deactivate_create_v001";

// The database id comes from a subquery, so an office row is returned even when db_param is empty,
// with NULL in the last column.
constexpr std::string_view kGetOffice =
    "select office_id, office_name, country, (select db_id from db_param limit 1) from office limit 1";
constexpr std::string_view kCountQueueIn = "select count(*) from queue_in";
constexpr std::string_view kCheckEmployee = "select employee_id from employee where employee_id = ?1";
// Selects by login alone. The salted hash cannot be compared in SQL, so it is fetched and verified
// in RO_check_code.
constexpr std::string_view kCheckCode = "select employee_id, pass_hash from employee where login_name = ?1";
// Replace deletes a conflicting row and inserts a new one, so columns not listed here go back to
// their defaults.
constexpr std::string_view kPutCode =
    "insert or replace into employee (employee_id, login_name, pass_hash) values (?1, ?2, ?3)";
// The reserved row 0 holds the service token; its cr_dt is the moment until which it may be used.
constexpr std::string_view kPutToken = "insert or replace into employee (employee_id, cr_dt, token) values (0, ?1, ?2)";
// julianday compares moments rather than texts. The comparison is strict, so a token is no longer
// returned at the very moment in cr_dt, and a NULL cr_dt matches nothing.
constexpr std::string_view kGetToken =
    "select token from employee where employee_id = 0 and julianday(cr_dt) > julianday(?1)";

// Argon2id for the sign-in codes, at the OWASP minimum (19 MiB, two passes, one lane), with a
// 16-byte random salt and a 32-byte hash, stored in the library's "$argon2id$..." text form.
constexpr std::uint32_t kCodeHashPasses = 2;
constexpr std::uint32_t kCodeHashMemoryKib = 19 * 1024;
constexpr std::uint32_t kCodeHashLanes = 1;
constexpr std::size_t kCodeSaltBytes = 16;
constexpr std::size_t kCodeHashBytes = 32;
constexpr std::string_view kCodeHashPrefix = "$argon2id$";
// A stored hash asking for more than this is not one we wrote; verifying it would let one row
// take the process's memory or time.
constexpr std::uint32_t kMaxVerifyMemoryKib = 256 * 1024;
constexpr std::uint32_t kMaxVerifyPasses = 16;

using storage::LogFailure;

// Called before the pool pointer is dereferenced, so a missing pool becomes an error and not a
// crash.
base::Status NeedPool(const db_qxrbo::DbEntry_t& db) {
  if (!db.DB) return base::Fail("db_sqlite: no database pool");
  return {};
}

// Runs statements with their whole argument list while the storage layer describes the call by
// the arguments it is handed, so a secret argument never reaches a description or a log line.
class HiddenArgs final : public sql::Queryer {
 public:
  // Both the inner queryer and the argument list are only referred to, so they must outlive this
  // object; ExecStatement keeps all of them on its stack for one call.
  HiddenArgs(sql::Queryer& inner, std::span<const base::SqlValue> all) : inner_(inner), all_(all) {}
  base::Result<sql::Rows> Query(const base::Context& ctx, std::string_view query,
                                std::span<const base::SqlValue>) override {
    // The arguments passed in are ignored on purpose: they are the shortened list meant for the
    // description, while the statement needs the full one.
    return inner_.Query(ctx, query, all_);
  }
  base::Result<sql::ExecResult> Exec(const base::Context& ctx, std::string_view statement,
                                     std::span<const base::SqlValue>) override {
    return inner_.Exec(ctx, statement, all_);
  }

 private:
  sql::Queryer& inner_;
  std::span<const base::SqlValue> all_;
};

// A fixed write; `described` are the leading arguments the description shows.
base::Status ExecStatement(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view name,
                           std::string_view statement, std::span<const base::SqlValue> all, std::size_t described) {
  if (auto st = NeedPool(db); !st) return st;
  HiddenArgs q(*db.DB, all);
  // For put_code `all` has three values and `described` is 2: the description shows the id and the
  // login, and the database still gets the hash. `described` must not exceed the size of `all`.
  auto call = storage::ExecContext(ctx, q, kHost, name, statement, all.first(described));
  if (!call.result) {
    LogFailure(ctx, name, call.result.error(), call.description);
    return std::unexpected(call.result.error());
  }
  return {};
}

// The number after "<key>=" in an encoded hash's parameter list, 0 when absent or unreadable.
std::uint64_t HashParam(std::string_view encoded, std::string_view key) {
  const std::string needle = std::string(key) + "=";
  for (std::size_t at = encoded.find(needle); at != std::string_view::npos; at = encoded.find(needle, at + 1)) {
    // A key counts only at the start of a field, after '$' or ','. Otherwise a longer name or
    // other text ending in the same letter would be read as the parameter.
    if (at > 0 && encoded[at - 1] != '$' && encoded[at - 1] != ',') continue;
    std::uint64_t v = 0;
    const char* begin = encoded.data() + at + needle.size();
    // Reading stops at the first character that is no digit, so "m=19456,t=2" gives 19456 for m. A
    // number too large for 64 bits is an error and becomes 0, which CodeMatches rejects.
    auto [end, ec] = std::from_chars(begin, encoded.data() + encoded.size(), v);
    if (ec != std::errc() || end == begin) return 0;
    return v;
  }
  return 0;
}

// The result carries its own salt and cost settings. Codes hashed earlier can therefore still be
// verified after the constants above change, as long as they stay within the verify limits.
base::Result<std::string> HashCode(std::string_view code) {
  std::string salt(kCodeSaltBytes, '\0');
  // RAND_bytes reports success only with 1. Going on after a failure would hash with the
  // zero-filled salt.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    return base::Fail("put_code: no random bytes");
  }
  // The length the library reports includes the closing zero byte, which is cut off again after
  // hashing.
  std::string encoded(argon2_encodedlen(kCodeHashPasses, kCodeHashMemoryKib, kCodeHashLanes,
                                        static_cast<std::uint32_t>(kCodeSaltBytes),
                                        static_cast<std::uint32_t>(kCodeHashBytes), Argon2_id),
                      '\0');
  const int rc = argon2id_hash_encoded(kCodeHashPasses, kCodeHashMemoryKib, kCodeHashLanes, code.data(), code.size(),
                                       salt.data(), salt.size(), kCodeHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return base::Fail(std::string("put_code: ") + argon2_error_message(rc));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// Whether `code` verifies against a stored value; only our hash form can.
bool CodeMatches(std::string_view stored, std::string_view code) {
  // Any stored value without the prefix is refused here, including the empty one RW_put_code
  // writes when no code is given.
  if (code.empty() || !stored.starts_with(kCodeHashPrefix)) return false;
  const std::uint64_t m = HashParam(stored, "m");
  const std::uint64_t t = HashParam(stored, "t");
  // Our own hashes carry m=19456 and t=2, well inside the limits of 262144 and 16. A parameter
  // that is absent or unreadable comes back as 0 and is refused too.
  if (m == 0 || m > kMaxVerifyMemoryKib || t == 0 || t > kMaxVerifyPasses) return false;
  const std::string text(stored);  // the library wants a terminated text
  // The library compares the hashes in constant time.
  return argon2id_verify(text.c_str(), code.data(), code.size()) == ARGON2_OK;
}

}  // namespace

base::Status RW_office_activate(const db_qxrbo::DbEntry_t& db, const base::Context& ctx,
                                const models::OfficeActivateOut_t& office) {
  // The SQL files refer to these by position, from ?1 for the database id to ?5 for the time zone,
  // so the order here and in both files must change together.
  const base::SqlValue args[] = {office.Db_id.Value(), office.Office_id.Value(), office.Office_name.Value(),
                                 office.Country.Value(), office.Utc_timezone.Value()};
  return Write(ctx, db, kOfficeActivateCheck, kOfficeActivateCreate, args);
}

base::Status RW_office_deactivate(const db_qxrbo::DbEntry_t& db, const base::Context& ctx) {
  return Write(ctx, db, kOfficeDeactivateCheck, kOfficeDeactivateCreate, {});
}

Out_t<models::OfficeInfo_t> RO_get_local_office(const db_qxrbo::DbEntry_t& db, const base::Context& ctx) {
  Out_t<models::OfficeInfo_t> out;
  auto st = ReadStatement(ctx, db, "get_office", kGetOffice, "get_office", {}, [&](const Row& r) {
    return db_qxrbo::AssignRow<models::OfficeInfo_t>(out.value, r, [](models::OfficeInfo_t& o, db_qxrbo::RowView row) {
      // The targets follow the column order of kGetOffice, where the database id comes last.
      return ScanRow(row, o.Office_id, o.Office_name, o.Country, o.Db_id);
    });
  });
  if (!st) out.err = st.error();
  return out;
}

Out_t<std::int64_t> RO_queue_in_count(const db_qxrbo::DbEntry_t& db, const base::Context& ctx) {
  Out_t<std::int64_t> out;
  auto st = ReadStatement(ctx, db, "count_queue_in", kCountQueueIn, "count_queue_in", {}, [&](const Row& r) {
    null::Int64 n;
    if (auto st = ScanRow(r, n); !st) return st;
    // count(*) gives exactly one row, so the value is set once even for an empty queue.
    out.value = n.Data;
    return base::Status{};
  });
  if (!st) out.err = st.error();
  return out;
}

Out_t<null::Int64> RO_check_employee(const db_qxrbo::DbEntry_t& db, const base::Context& ctx, null::Int64 employee) {
  Out_t<null::Int64> out;
  // A null id is bound as NULL, which equals nothing in SQL, so it finds no employee and gives an
  // empty value without an error.
  const base::SqlValue args[] = {employee.Value()};
  auto st = ReadStatement(ctx, db, "check_employee", kCheckEmployee, "check_employee", args, [&](const Row& r) {
    null::Int64 id;
    if (auto st = ScanRow(r, id); !st) return st;
    out.value = id;
    return base::Status{};
  });
  if (!st) out.err = st.error();
  return out;
}

Out_t<null::Int64> RO_check_code(const db_qxrbo::DbEntry_t& db, const base::Context& ctx, null::String login,
                                 null::String code) {
  Out_t<null::Int64> out;
  // Without a login or a code there is nothing to verify, so the answer is "no employee" and the
  // database is not asked.
  if (!login.Valid || !code.Valid || code.Data.empty()) return out;
  // The code itself is no argument of the statement: it is verified here, row by row.
  const base::SqlValue args[] = {login.Value()};
  auto st = ReadStatement(ctx, db, "check_code", kCheckCode, "check_code", args, [&](const Row& r) {
    null::Int64 id;
    null::String stored;
    if (auto st = ScanRow(r, id, stored); !st) return st;
    // A wrong code leaves out.value empty and sets no error, the same answer as for an unknown
    // login.
    if (stored.Valid && CodeMatches(stored.Data, code.Data)) out.value = id;
    return base::Status{};
  });
  if (!st) out.err = st.error();
  return out;
}

base::Status RW_put_code(const db_qxrbo::DbEntry_t& db, const base::Context& ctx, null::Int64 employee,
                         null::String login, null::String code) {
  // The employee id is the row id: without one SQLite would invent an employee.
  if (!employee.Valid) return base::Fail("NOT NULL constraint failed: employee.employee_id");
  std::string stored;
  // Without a code the stored text stays empty: the employee is saved with the login but cannot
  // sign in, since CodeMatches wants a hash.
  if (code.Valid && !code.Data.empty()) {
    auto hash = HashCode(code.Data);
    if (!hash) return std::unexpected(hash.error());
    stored = std::move(*hash);
  }
  const base::SqlValue args[] = {employee.Value(), login.Value(), base::SqlValue(std::move(stored))};
  // Only the first two arguments are described, so the hash does not appear in a log line.
  return ExecStatement(ctx, db, "put_code", kPutCode, args, 2);
}

base::Status RW_put_token(const db_qxrbo::DbEntry_t& db, const base::Context& ctx, const TokenKeyConfig_t& key,
                          const base::Time& until, null::String token) {
  // A null token is stored as NULL and needs no key, which makes this the way to clear the token.
  base::SqlValue sealed = nullptr;
  if (token.Valid) {
    auto k = LoadTokenKey(key);
    std::optional<base::Error> err;
    if (k) {
      auto s = SealToken(*k, token.Data);
      if (s) {
        sealed = std::move(*s);
      } else {
        err = s.error();
      }
    } else {
      err = k.error();
    }
    // Key and sealing failures end here, before the statement runs, so the row stored earlier is
    // untouched. The description shows only the expiry time.
    if (err) {
      const base::SqlValue shown[] = {until};
      LogFailure(ctx, "put_token", *err, storage::Describe(kHost, "put_token", kPutToken, shown));
      return std::unexpected(*err);
    }
  }
  const base::SqlValue args[] = {until, std::move(sealed)};
  return ExecStatement(ctx, db, "put_token", kPutToken, args, 1);
}

Out_t<null::String> RO_get_token(const db_qxrbo::DbEntry_t& db, const base::Context& ctx,
                                 const TokenKeyConfig_t& key, const base::Time& now) {
  Out_t<null::String> out;
  // The callback only collects the sealed text; the key is loaded after the read has ended.
  null::String stored;
  const base::SqlValue args[] = {now};
  auto st = ReadStatement(ctx, db, "get_token", kGetToken, "get_token", args, [&](const Row& r) {
    null::String s;
    if (auto st = ScanRow(r, s); !st) return st;
    stored = std::move(s);
    return base::Status{};
  });
  if (!st) {
    out.err = st.error();
    return out;
  }
  // No row, an expired token and a stored NULL all end here with an empty value, and no key has to
  // be configured for them.
  if (!stored.Valid) return out;
  auto k = LoadTokenKey(key);
  if (!k) {
    LogFailure(ctx, "get_token", k.error(), storage::Describe(kHost, "get_token", kGetToken, args));
    out.err = k.error();
    return out;
  }
  // A stored text that does not open with this key is treated like an absent token: the value
  // stays empty and no error is set.
  if (auto token = OpenToken(*k, stored.Data)) out.value = {std::move(*token), true};
  return out;
}

}  // namespace db_sqlite
