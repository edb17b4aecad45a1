#pragma once
// The records of the offline edition's exchange with the operator's server and of the staff's
// local sign-in: the binding of the local store to an office, the queue requests and the local
// token. Plain values, safe from any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/queue.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// The office the local store is bound to, as the browser application reads it.
struct Office_t {
  null::Int64 Office_id;
  null::String Office_name;
  null::Int64 Db_id;

  ULVO_RECORD(Office_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Office_name, "office_name"),
              ULVO_FIELD(Db_id, "db_id"));
};

// What the browser sends to bind the store: the scanned office barcode. The office id is never
// taken from the body; it is decoded from the barcode.
struct OfficeActivateIn_t {
  null::String Office_shk;
  null::Bool Is_test;

  ULVO_RECORD(OfficeActivateIn_t,
              ULVO_FIELD(Office_shk, "office_shk"),
              ULVO_FIELD(Is_test, "is_test"));
};

// What the server is asked to register.
struct OfficeActivateIn2_t {
  std::int64_t Office_id = 0;
  null::String Office_shk;
  null::Bool Is_test;

  ULVO_RECORD(OfficeActivateIn2_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Office_shk, "office_shk"),
              ULVO_FIELD(Is_test, "is_test"));
};

struct OfficeDeactivateIn_t {
  null::Int64 Db_id;

  ULVO_RECORD(OfficeDeactivateIn_t, ULVO_FIELD(Db_id, "db_id"));
};

// The fetch of the server's messages for this store.
struct QueueInGet_t {
  null::Int64 Office_id;
  null::Int64 Db_id;

  ULVO_RECORD(QueueInGet_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Db_id, "db_id"));
};

// The acknowledgement of received messages, and the batch of local messages sent.
struct QueueInAck_t {
  null::Int64 Office_id;
  null::Int64 Db_id;
  QueueDataList_t In;

  ULVO_RECORD(QueueInAck_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Db_id, "db_id"),
              ULVO_FIELD(In, "in"));
};

// Whether the server still keeps this store bound: `Active` is null in the question.
struct OfficeIsActive_t {
  null::Int64 Office_id;
  null::Int64 Db_id;
  null::Bool Active;

  ULVO_RECORD(OfficeIsActive_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Db_id, "db_id"),
              ULVO_FIELD(Active, "active"));
};

// The body of the local sign-in and of storing a local login.
struct LocalLogin_t {
  null::String Phone;
  null::String Code;

  ULVO_RECORD(LocalLogin_t,
              ULVO_FIELD(Phone, "phone"),
              ULVO_FIELD(Code, "code"));
};

// The claims of a local token, in this order.
struct LocalToken_t {
  std::string Id;
  std::string Username;
  std::string Client_id;
  std::int64_t Exp = 0;

  ULVO_RECORD(LocalToken_t,
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(Username, "username"),
              ULVO_FIELD(Client_id, "client_id"),
              ULVO_FIELD(Exp, "exp"));
};

struct LocalLoginResp_t {
  std::string Access_token;
  std::string Token_type;
  std::int64_t Expires_in = 0;

  ULVO_RECORD(LocalLoginResp_t,
              ULVO_FIELD(Access_token, "access_token"),
              ULVO_FIELD(Token_type, "token_type"),
              ULVO_FIELD(Expires_in, "expires_in"));
};

struct Ok_t {
  null::Bool Ok;

  ULVO_RECORD(Ok_t, ULVO_FIELD(Ok, "ok"));
};

}  // namespace models

// Their JSON tables are compiled once, in offline_exchange.cpp.
ULVO_RECORD_EXTERN(models::Office_t)
ULVO_RECORD_EXTERN(models::OfficeActivateIn_t)
ULVO_RECORD_EXTERN(models::OfficeActivateIn2_t)
ULVO_RECORD_EXTERN(models::OfficeDeactivateIn_t)
ULVO_RECORD_EXTERN(models::QueueInGet_t)
ULVO_RECORD_EXTERN(models::QueueInAck_t)
ULVO_RECORD_EXTERN(models::OfficeIsActive_t)
ULVO_RECORD_EXTERN(models::LocalLogin_t)
ULVO_RECORD_EXTERN(models::LocalToken_t)
ULVO_RECORD_EXTERN(models::LocalLoginResp_t)
ULVO_RECORD_EXTERN(models::Ok_t)
