#pragma once
// What exists only for the local store of the offline edition, beside the store interface:
// binding the local database to one office (activation) and releasing it, the bound office, the
// number of server messages waiting for import, the staff's local sign-in codes and the stored
// service token.
//
// Callers: the activation and deactivation handlers and the offline jobs (office, queue count),
// the local-login handlers (codes) and the offline service-token getter (token). Every function
// takes the local database entry and the request's or job's context first; none keeps state,
// so any thread may call them at once. Failures are logged here ("<call> <error> <description>")
// and returned; refusals of activation and deactivation are returned without a log line.
//
// Secrets: a sign-in code is stored only as a salted Argon2id hash and the token only sealed
// (token_seal.h); neither they nor their stored forms appear in a call's description.
#include <cstdint>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/models/office.h"
#include "internal/models/office_activate.h"
#include "internal/storage/db_sqlite/token_seal.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/null/null.h"

namespace db_sqlite {

// Binds the database to the office. Refused with "База уже привязана к офису" while any office
// or database id is stored, and with "NOT NULL constraint failed: db_param.db_id" /
// "NOT NULL constraint failed: office.office_id" when the data lacks an id.
base::Status RW_office_activate(const db_qxrbo::DbEntry_t& db, const base::Context& ctx,
                                const models::OfficeActivateOut_t& office);

// Releases the database: empties the binding, the staff data and the office's working tables.
// Refused with "База не может быть сброшена, в исходящей очереди есть сообщение(я)" while
// messages for the server wait.
base::Status RW_office_deactivate(const db_qxrbo::DbEntry_t& db, const base::Context& ctx);

// The bound office (id, name, country, database id; TypePoint stays null). An unbound store
// gives every field null and no error; it counts as activated only with both ids.
db_qxrbo::Out_t<models::OfficeInfo_t> RO_get_local_office(const db_qxrbo::DbEntry_t& db, const base::Context& ctx);

// All messages from the server that wait for import, whatever their error marks.
db_qxrbo::Out_t<std::int64_t> RO_queue_in_count(const db_qxrbo::DbEntry_t& db, const base::Context& ctx);

// The employee's id when the employee has a local login, else null.
db_qxrbo::Out_t<null::Int64> RO_check_employee(const db_qxrbo::DbEntry_t& db, const base::Context& ctx,
                                               null::Int64 employee);

// The employee whose login name is `login` and whose stored hash verifies `code` (the last such
// row when several do); null when none does. Only hashes verify: a missing or empty code, or a
// stored value that is not a hash, never matches.
db_qxrbo::Out_t<null::Int64> RO_check_code(const db_qxrbo::DbEntry_t& db, const base::Context& ctx,
                                           null::String login, null::String code);

// Replaces the employee's row by the login name and the hash of the code (an empty stored value
// when there is no code); the row's other columns return to their defaults. An employee without
// an id is refused with "NOT NULL constraint failed: employee.employee_id".
base::Status RW_put_code(const db_qxrbo::DbEntry_t& db, const base::Context& ctx, null::Int64 employee,
                         null::String login, null::String code);

// Stores the service token, sealed under the key of `key`, usable until `until`.
base::Status RW_put_token(const db_qxrbo::DbEntry_t& db, const base::Context& ctx, const TokenKeyConfig_t& key,
                          const base::Time& until, null::String token);

// The stored token when the moment it may be used until lies after `now` (compared as instants,
// whatever the offsets); null otherwise, and null when the stored value does not open under the
// key (another key, or a value stored before tokens were sealed).
db_qxrbo::Out_t<null::String> RO_get_token(const db_qxrbo::DbEntry_t& db, const base::Context& ctx,
                                           const TokenKeyConfig_t& key, const base::Time& now);

}  // namespace db_sqlite
