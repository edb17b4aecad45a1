#pragma once
// Notifications: the messages of the second-generation notification service and their
// conversion into the notification records the browser application knows.
// Plain values; every function is pure and safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/base/time.h"
#include "lib/null/null.h"

namespace models {

// A header is shown as new for this long after it was sent (the browser application's
// "new" badge).
inline constexpr base::Duration kNotificationNewFor = std::chrono::hours(72);

struct MsgHeaderV2_t {
  null::String Title;
  null::Time Created_at;
  null::Time Sent_at;
  null::Int64 Msg_id;
  null::Int64 Msg_type_id;
  null::Int64 Msg_subtype_id;

  ULVO_RECORD(MsgHeaderV2_t,
              ULVO_FIELD(Title, "title"),
              ULVO_FIELD(Created_at, "created_at"),
              ULVO_FIELD(Sent_at, "sent_at"),
              ULVO_FIELD(Msg_id, "msg_id"),
              ULVO_FIELD(Msg_type_id, "msg_type_id"),
              ULVO_FIELD(Msg_subtype_id, "msg_subtype_id"));
};

struct MsgHeaderRespV2_t {
  std::optional<std::vector<MsgHeaderV2_t>> List;  // null stays apart from []
  null::Int64 Total;

  ULVO_RECORD(MsgHeaderRespV2_t,
              ULVO_FIELD(List, "list"),
              ULVO_FIELD(Total, "total"));
};

struct MsgBodyV2_t {
  null::Int64 Msg_id;
  base::RawJson Payload_json;
  null::String Payload_text;

  ULVO_RECORD(MsgBodyV2_t,
              ULVO_FIELD(Msg_id, "msg_id"),
              ULVO_FIELD(Payload_json, "payload_json"),
              ULVO_FIELD(Payload_text, "payload_text"));
};

// A notification as the browser application reads it.
struct NotificationHeader1 {
  null::Int64 Id;
  null::String Title;
  null::Time Dt;
  null::String MessageType;
  null::String InstructionType;
  null::Int64 Rv;
  null::Bool IsNew;
  null::Bool IsDeleted;
  null::String Body;

  ULVO_RECORD(NotificationHeader1,
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(Title, "title"),
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(MessageType, "messageType"),
              ULVO_FIELD(InstructionType, "instructionType"),
              ULVO_FIELD(Rv, "rv"),
              ULVO_FIELD(IsNew, "isNew"),
              ULVO_FIELD(IsDeleted, "isDeleted"),
              ULVO_FIELD(Body, "body"));
};

// The name of a message type ("Инструкция", ...) or subtype ("Настройка сканера", ...);
// an unknown number gives itself in decimal; null for null.
null::String MessageType(const null::Int64& type);
null::String MessageSubType(const null::Int64& subtype);

// One notification per header, in order, all judged new against one `now`. No headers give
// no list (written as null).
std::optional<std::vector<NotificationHeader1>> NotificationHeaderV2ToV1(const std::vector<MsgHeaderV2_t>& headers,
                                                                         const base::Time& now);
std::optional<std::vector<NotificationHeader1>> NotificationHeaderV2ToV1(const std::vector<MsgHeaderV2_t>& headers);

// The notification of one message: as its header, with `id` and the payload text as body.
// The payload JSON is not shown.
NotificationHeader1 NotificationBodyV2ToV1(const null::Int64& id, const base::RawJson& payload_json,
                                           const null::String& payload_text, const MsgHeaderV2_t& header,
                                           const base::Time& now);
NotificationHeader1 NotificationBodyV2ToV1(const null::Int64& id, const base::RawJson& payload_json,
                                           const null::String& payload_text, const MsgHeaderV2_t& header);

}  // namespace models

// Their JSON tables are compiled once, in notification.cpp.
ULVO_RECORD_EXTERN(models::MsgHeaderV2_t)
ULVO_RECORD_EXTERN(models::MsgHeaderRespV2_t)
ULVO_RECORD_EXTERN(models::MsgBodyV2_t)
ULVO_RECORD_EXTERN(models::NotificationHeader1)
