// The operator's notices for the office (announcements and instructions) and the staff
// member's personal note, all from the portal service. Every header a list brings is kept in
// notification_cache, so that opening one notice can answer its text together with the title,
// date and kind the list showed, without asking the portal for the header again.
#include <optional>
#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/logs/logs.h"
#include "internal/messages/messages.h"
#include "internal/models/notification.h"
#include "internal/models/personal_note.h"
#include "internal/models/staff.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

// The portal's "message_type" values of the three lists. Our own constants: the comma of the
// instruction list goes out unencoded, as the portal reads it.
constexpr std::string_view kTypeAnnouncements = "2";
constexpr std::string_view kTypeAll = "null";
constexpr std::string_view kTypeInstructions = "1,6";

// The cache key of a notice: its id in decimal, 0 for a header without one.
std::string NoticeKey(const null::Int64& id) { return std::to_string(id.Valid ? id.Data : 0); }

// A portal call with its failures answered; false once answered.
bool Portal(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view method,
            const std::string& path, const remote::Decode_t& decode, std::string_view body, httpstatus::Status_t& st) {
  return frame::CallAnswered(*h.client, w, r, h.PORTAL_API, "Authorization", method, path, decode, body, st);
}

// One of the three lists: the office's notices of a kind, their headers kept for the texts.
void NoticeList(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view message_type) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const std::string path =
      remote::Path_t("/api/v1/notifications/offline").Query("office_id", frame::IdText(user->OfficeId())).String() +
      "&message_type=" + std::string(message_type);
  models::MsgHeaderRespV2_t resp;
  httpstatus::Status_t st;
  if (!Portal(h, w, r, "GET", path, remote::Decode(resp), "", st)) return;

  const std::vector<models::MsgHeaderV2_t> headers = resp.List.value_or(std::vector<models::MsgHeaderV2_t>{});
  const base::Time now = base::Time::Now();
  for (const models::MsgHeaderV2_t& header : headers) {
    h.caches->notification_cache->Push(
        now, NoticeKey(header.Msg_id), [&](models::MsgHeaderV2_t& v) { v = header; },
        [&](models::MsgHeaderV2_t& v) { v = header; });
  }
  frame::WriteJson(w, r, models::NotificationHeaderV2ToV1(headers, now));
}

}  // namespace

void NotificationsGetNoInstructionsV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  NoticeList(h, w, r, kTypeAnnouncements);
}

void NotificationsGetAllV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  NoticeList(h, w, r, kTypeAll);
}

void NotificationsGetInstructionsV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  NoticeList(h, w, r, kTypeInstructions);
}

void NotificationsGetMessageV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Int64 id;
  if (!null::ScanVars(id, "msg_id", r.vars) || !id.Valid || id.Data <= 0) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  std::vector<models::MsgBodyV2_t> bodies;
  httpstatus::Status_t st;
  const std::string path =
      remote::Path_t("/api/v1/notifications/payload").Query("message_ids", frame::IdText(id)).String();
  if (!Portal(h, w, r, "GET", path, remote::Decode(bodies), "", st)) return;
  if (bodies.empty()) {
    frame::WriteError(w, r, "NO MESSAGE", 400);
    return;
  }
  const base::Time now = base::Time::Now();
  // A header not listed within the cache's lifetime leaves title, date and kind empty.
  const auto [header, found] = h.caches->notification_cache->Find(now, NoticeKey(id));
  (void)found;
  const models::MsgBodyV2_t& first = bodies.front();
  frame::WriteJson(w, r,
                   models::NotificationBodyV2ToV1(first.Msg_id, first.Payload_json, first.Payload_text, header, now));
}

void NotificationsPersonalGetV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  models::PersonalNoteList_t notes;
  httpstatus::Status_t st;
  if (!Portal(h, w, r, "GET", "/api/v1/notifications/employee", remote::Decode(notes), "", st)) return;
  if (!notes.empty()) frame::WriteJsonDirect(w, notes.front());
}

void NotificationsPersonalReadV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  null::Int64 id;
  if (!null::ScanQuery(id, "notificationId", r.Query()) || !id.Valid) id = {0, true};
  models::PersonalNoteRead_t mark;
  mark.Message_ids = {id.Data};
  auto body = base::ToJson(mark);
  if (!body) {
    frame::WriteError(w, r, body.error(), 400);
    return;
  }
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  auto err =
      remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/api/v1/notifications/employee/mark-read",
                          remote::Skip(), h.PORTAL_API, *body + "\n", frame::Bearer(ctx, "Authorization"));
  if (!err) {
    const std::string text = err.error().Text();
    logs::GetLogCtx(text, "ERROR")(ctx, "NotificationsPersonalReadV2 %v", text);
    frame::WriteError(w, r, err.error(), 400);
    return;
  }
  if (!frame::Answered(st)) {
    const std::string full = st.StringFull();
    logs::GetLogCtx(full, "ERROR")(ctx, "NotificationsPersonalReadV2 %v", full);
    frame::WriteError(w, r, st.StringLite(), st.StatusCode);
  }
}

}  // namespace staff
