/*
 * Calls the notification and personal-note handlers against a fake PORTAL_API and compares both
 * the JSON they answer and the requests they send on. A Staff fixture holds the fake: a test
 * registers an answer by path, calls a handler through Get, then reads the recorded calls. A
 * second Set on the same path replaces the answer for the calls after it. Order also matters
 * between handlers, because the message handler takes its title and date from an earlier list
 * request.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/messages/messages.h"
#include "internal/staff/pay_testing.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using fakeremote::Json;
using fakeremote::Reply;
using staff::pay_testing::ErrorOf;
using staff::pay_testing::Staff;

// Counts back from the real clock, so that an age such as 71 hours stays 71 hours on whatever day
// the tests run.
std::string SentAgo(int hours) {
  return base::Time::Now().UTC().Add(-std::chrono::hours(hours)).Format(base::kRFC3339);
}

TEST(NotificationLists, NameTheKindsAndMarkTheRecentOnesNew) {
  Staff f;
  // 71 and 73 hours lie on either side of the point where a notice stops being new, with slack for
  // a slow run. The third entry has only an id, to show what absent fields become.
  const std::string list = R"({"total":3,"list":[)"
                           R"({"msg_id":5,"title":"Новое","sent_at":")" +
                           SentAgo(71) +
                           R"(","msg_type_id":6,"msg_subtype_id":13},)"
                           R"({"msg_id":6,"title":"Старое","sent_at":")" +
                           SentAgo(73) +
                           R"(","msg_type_id":7,"msg_subtype_id":1},)"
                           R"({"msg_id":7}]})";
  f.fake.Set("PORTAL_API", "/api/v1/notifications/offline", Json(list));
  auto w = f.Get(&NotificationsGetInstructionsV2, "/api/notification/instructions");
  // The value of dt depends on the clock, so the body is checked in pieces around it.
  EXPECT_NE(w.body.find(R"({"id":5,"title":"Новое","dt":")"), std::string::npos) << w.body;
  // Type 6 gets a name and its subtype stays the number as a string; type 7 below does the
  // reverse.
  EXPECT_NE(w.body.find(R"("messageType":"Инструкция","instructionType":"13","rv":null,"isNew":true,)"),
            std::string::npos);
  EXPECT_NE(w.body.find(R"("messageType":"7","instructionType":"Настройка сканера","rv":null,"isNew":false,)"),
            std::string::npos);
  EXPECT_NE(w.body.find(R"({"id":7,"title":null,"dt":null,"messageType":null,"instructionType":null,"rv":null,)"
                        R"("isNew":false,"isDeleted":null,"body":null})"),
            std::string::npos);
  const auto calls = f.fake.Calls("PORTAL_API");
  // Stops here when no call was made, since calls[0] would then read past the end.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].RawQuery, "office_id=2815&message_type=1,6");
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer raw-bearer");
}

TEST(NotificationLists, EachListAsksForItsKindAndNoContentIsNull) {
  struct Case {
    Staff::Page page;
    std::string type;
  };
  const Case cases[] = {{&NotificationsGetNoInstructionsV2, "2"},
                        {&NotificationsGetAllV2, "null"},
                        {&NotificationsGetInstructionsV2, "1,6"}};
  for (const Case& c : cases) {
    // A fresh fixture per case keeps at(0) on this case's own call.
    Staff f;
    f.fake.Set("PORTAL_API", "/api/v1/notifications/offline", Reply(204));
    EXPECT_EQ(f.Get(c.page, "/api/notification/x").body, "null\n");
    EXPECT_EQ(f.fake.Calls("PORTAL_API").at(0).RawQuery, "office_id=2815&message_type=" + c.type);
  }
}

TEST(NotificationLists, APortal401IsAPlain401AndAnUndecodableListItsNegatedStatus) {
  Staff f;
  f.fake.Set("PORTAL_API", "/api/v1/notifications/offline", Reply(401, "expired"));
  EXPECT_EQ(f.Get(&NotificationsGetAllV2, "/api/notification/message").Status(), 401);
  f.fake.Set("PORTAL_API", "/api/v1/notifications/offline", Json("{not json"));
  // The portal answered 200 with a body that does not parse, hence -200; the 401 above shows in
  // the response status instead.
  EXPECT_EQ(ErrorOf(f.Get(&NotificationsGetAllV2, "/api/notification/message").body).Code, -200);
}

TEST(NotificationMessage, AnswersTheTextWithTheListedHeader) {
  Staff f;
  f.fake.Set("PORTAL_API", "/api/v1/notifications/offline",
             Json(R"({"list":[{"msg_id":5,"title":"Новое","sent_at":")" + SentAgo(1) + R"(","msg_type_id":2}]})"));
  f.fake.Set("PORTAL_API", "/api/v1/notifications/payload",
             Json(R"([{"msg_id":5,"payload_text":"Текст","payload_json":{"a":1}},{"msg_id":9}])"));
  (void)f.Get(&NotificationsGetNoInstructionsV2, "/api/notification/get");

  auto w = f.Get(&NotificationsGetMessageV2, "/api/notification/message/5", {{"msg_id", "5"}});
  EXPECT_NE(w.body.find(R"({"id":5,"title":"Новое","dt":")"), std::string::npos) << w.body;
  EXPECT_NE(w.body.find(R"("messageType":"Оповещение","instructionType":null,"rv":null,"isNew":true,)"
                        R"("isDeleted":null,"body":"Текст"})"),
            std::string::npos)
      << w.body;
  // The list request was recorded first, so the payload request is the last one.
  EXPECT_EQ(f.fake.Calls("PORTAL_API").back().RawQuery, "message_ids=5");

  // A notice never listed: its text with an empty header.
  auto unlisted = f.Get(&NotificationsGetMessageV2, "/api/notification/message/8", {{"msg_id", "8"}});
  // The fake gives the same payload for any query, so id 5 comes from the payload entry, while the
  // header is looked up by the requested 8 and stays empty although 5 was listed.
  EXPECT_EQ(unlisted.body, R"({"id":5,"title":null,"dt":null,"messageType":null,"instructionType":null,"rv":null,)"
                           R"("isNew":false,"isDeleted":null,"body":"Текст"})"
                           "\n");
}

TEST(NotificationMessage, RefusesABadIdAndAMissingText) {
  Staff f;
  for (const char* id : {"0", "-1", "abc"}) {
    auto w = f.Get(&NotificationsGetMessageV2, "/api/notification/message/x", {{"msg_id", id}});
    EXPECT_EQ(ErrorOf(w.body).Debug, messages::Get("InvalidData")) << id;
  }
  // A bad id is refused before any request leaves.
  EXPECT_TRUE(f.fake.Calls().empty());
  f.fake.Set("PORTAL_API", "/api/v1/notifications/payload", Reply(204));
  auto w = f.Get(&NotificationsGetMessageV2, "/api/notification/message/3", {{"msg_id", "3"}});
  EXPECT_EQ(ErrorOf(w.body).Debug, "NO MESSAGE");
}

TEST(PersonalNote, AnswersOnlyTheFirstNoteOrNothing) {
  Staff f;
  f.fake.Set("PORTAL_API", "/api/v1/notifications/employee",
             Json(R"([{"header":"H1","text":"T1","id":1},{"header":"H2","id":2},{"id":3}])"));
  auto w = f.Get(&NotificationsPersonalGetV2, "/api/notification/personal/get");
  EXPECT_EQ(w.body, R"({"header":"H1","text":"T1","id":1})"
                    "\n");
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  f.fake.Set("PORTAL_API", "/api/v1/notifications/employee", Json("[]"));
  auto empty = f.Get(&NotificationsPersonalGetV2, "/api/notification/personal/get");
  EXPECT_EQ(empty.Status(), 200);
  // An empty body, where the notice lists above answer null.
  EXPECT_EQ(empty.body, "");
}

TEST(PersonalNote, TheReadMarkPostsTheOneId) {
  Staff f;
  f.fake.Set("PORTAL_API", "/api/v1/notifications/employee/mark-read", Reply(200, "ignored"));
  EXPECT_EQ(f.Get(&NotificationsPersonalReadV2, "/api/notification/personal/read?notificationId=5").body, "");
  (void)f.Get(&NotificationsPersonalReadV2, "/api/notification/personal/read");
  const auto calls = f.fake.Calls("PORTAL_API");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Method, "POST");
  EXPECT_EQ(calls[0].Body, "{\"message_ids\":[5]}\n");
  // Without the parameter the id falls to 0 and the request is still sent.
  EXPECT_EQ(calls[1].Body, "{\"message_ids\":[0]}\n");

  f.fake.Set("PORTAL_API", "/api/v1/notifications/employee/mark-read", Reply(502, "gateway"));
  auto w = f.Get(&NotificationsPersonalReadV2, "/api/notification/personal/read?notificationId=5");
  // The portal's failure status is carried over as the code of the error object.
  EXPECT_EQ(ErrorOf(w.body).Code, 502);
  EXPECT_TRUE(f.Logged("NotificationsPersonalReadV2 502"));
}

}  // namespace
}  // namespace staff
