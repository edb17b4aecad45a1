/*
 * Runs the staff support-request handlers against fake remote services and checks both ends of the
 * exchange: what reaches the user directory and the communication service, and what the caller
 * gets back. The fixture fills in a directory answer and one page of requests; a test that needs
 * another answer replaces it before calling the handler, since the handler asks while it runs. The
 * recorded calls are read afterwards, which also shows how far a refused request got.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/staff/pay_testing.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using fakeremote::Json;
using fakeremote::Reply;
using staff::pay_testing::ErrorOf;
using staff::pay_testing::Staff;

// The first record is partly filled and the second has only "ID" in capitals, so one page covers
// both missing fields and keys in another letter case. The total of 41 differs from the two
// records listed, so a handler that counted the list would be caught.
constexpr const char* kPage =
    R"({"total_count":41,"communications":[{"id":1,"theme_id":"t1","ptheme_name":"P","employee_id":12,)"
    R"("archive":false,"create_dt":"2024-05-01T10:00:00Z","attr":[{"name":"a","value":"b"}]},{"ID":2}]})";

// The staff member known to the directory by phone, with a page of requests at the service.
struct Support : Staff {
  Support() {
    // Two accounts for one phone, the first marked inactive: SiteAccount takes the first in the
    // list without looking at the flag, so 777 is expected. The page below is set for 777 alone.
    fake.Set("USERINFO3", "/api/v1/users/find", Json(R"([{"ID":777,"IsActive":false},{"ID":888}])"));
    fake.Set("COMMUNICATION", "/v1/users/777/communications", Json(kPage));
  }
};

TEST(Communications, AskTheAccountOfThePhoneWithBothTokens) {
  Support f;
  auto w = f.Get(&CommunicationGet, "/api/communications/get");
  // The first version writes its body itself instead of going through frame::WriteJson, so no
  // content type is set and the list ends without a newline.
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  // Compared as text, so the order of the keys counts too. Fields the service left out appear as
  // null instead of being dropped.
  EXPECT_EQ(w.body, R"([{"feedback":null,"pthemeName":"P","negolist":null,"pthemeId":null,"feedstar":null,)"
                    R"("text":null,"answer":null,"employeeName":null,"themeName":null,"themeId":"t1",)"
                    R"("feedbackText":null,"noteResult":null,"id":1,"employeeId":12,"archive":false,)"
                    R"("createDt":"2024-05-01T10:00:00Z","answerDt":null,"attr":[{"name":"a","value":"b"}]},)"
                    R"({"feedback":null,"pthemeName":null,"negolist":null,"pthemeId":null,"feedstar":null,)"
                    R"("text":null,"answer":null,"employeeName":null,"themeName":null,"themeId":null,)"
                    R"("feedbackText":null,"noteResult":null,"id":2,"employeeId":null,"archive":null,)"
                    R"("createDt":null,"answerDt":null,"attr":null}])");

  const auto users = f.fake.Calls("USERINFO3");
  ASSERT_EQ(users.size(), 1u);
  // The plus sign of the phone must arrive as %2B; a bare "+" in a query is commonly read as a
  // blank.
  EXPECT_EQ(users[0].RawQuery, "phone=%2B79990001122");
  EXPECT_EQ(users[0].Header.Get("X-Auth"), "Bearer raw-bearer");
  const auto calls = f.fake.Calls("COMMUNICATION");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].RawQuery, "source_id=2&limit=100&offset=0");
  // The two tokens have different values, so swapping the headers would fail here: the service
  // token authorizes the call, the caller's own goes beside it.
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer svc-token");
  EXPECT_EQ(calls[0].Header.Get("X-Auth"), "Bearer raw-bearer");
}

TEST(Communications, TheFirstVersionAnswersAnEmptyPageAsAnEmptyList) {
  Support f;
  // The reply has no "communications" key at all; the handler treats the absent list as empty and
  // still writes the brackets.
  f.fake.Set("COMMUNICATION", "/v1/users/777/communications", Json(R"({"total_count":0})"));
  EXPECT_EQ(f.Get(&CommunicationGet, "/api/communications/get").body, "[]");
}

TEST(Communications, TheSecondVersionPagesAndPassesTheTotal) {
  struct Case {
    std::string query;
    std::string want;
  };
  // Only a limit above 0 is used, so 0 and -5 both fall back to 100. An offset that is no number
  // stays 0 and does not refuse the request.
  const Case cases[] = {{"?limit=20&offset=40", "source_id=2&limit=20&offset=40"},
                        {"?limit=0", "source_id=2&limit=100&offset=0"},
                        {"?offset=x&limit=-5", "source_id=2&limit=100&offset=0"},
                        {"", "source_id=2&limit=100&offset=0"}};
  for (const Case& c : cases) {
    // A new fixture for each case, so call 0 below belongs to this query.
    Support f;
    auto w = f.Get(&CommunicationGetV2, "/api/communications/v2/get" + c.query);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(w.body.rfind(R"({"communications":[{"feedback":null,)", 0), 0u) << w.body;
    EXPECT_NE(w.body.find(R"(],"totalCount":41})"), std::string::npos);
    EXPECT_EQ(f.fake.Calls("COMMUNICATION").at(0).RawQuery, c.want) << c.query;
  }
  Support f;
  // An empty list turns into null in the second version, because the reply's list is created with
  // its first record; the total of 5 is passed on all the same.
  f.fake.Set("COMMUNICATION", "/v1/users/777/communications", Json(R"({"communications":[],"total_count":5})"));
  EXPECT_EQ(f.Get(&CommunicationGetV2, "/api/communications/v2/get").body, R"({"communications":null,"totalCount":5})"
                                                                           "\n");
}

TEST(Communications, RefusalsOfTheRequestRoutes) {
  // Without a phone nothing is asked.
  for (Staff::Page page : {&CommunicationGet, &CommunicationGetV2, &CommunicationCreate}) {
    Support f;
    // Claims with an id but no phone. The phone is checked before the body is decoded or a service
    // is called, so one body serves all three handlers.
    f.claims = R"({"id":"12"})";
    EXPECT_EQ(ErrorOf(f.Call(page, "POST", "/api/communications/x", "{}").body).Debug,
              "Зарегистрируйтесь на сайте Morvanta");
    EXPECT_TRUE(f.fake.Calls().empty());
  }
  Support none;
  // The directory answers, but with no account, so the handler stops before it asks for a page.
  none.fake.Set("USERINFO3", "/api/v1/users/find", Json("[]"));
  EXPECT_EQ(ErrorOf(none.Get(&CommunicationGet, "/api/communications/get").body).Debug, "QxUserId not found");
  EXPECT_TRUE(none.fake.Calls("COMMUNICATION").empty());

  Support no_token;
  // The token is fetched after the account lookup; its failure carries the token error's text
  // under code 400.
  no_token.token->fail = "token service down";
  const auto e = ErrorOf(no_token.Get(&CommunicationGetV2, "/api/communications/v2/get").body);
  EXPECT_EQ(e.Code, 400);
  EXPECT_EQ(e.Debug, "token service down");

  Support refused;
  // An unsuccessful status of the service becomes the code of the error object, here 403 and not
  // the general 400.
  refused.fake.Set("COMMUNICATION", "/v1/users/777/communications", Reply(403, "no"));
  EXPECT_EQ(ErrorOf(refused.Get(&CommunicationGet, "/api/communications/get").body).Code, 403);
}

TEST(CommunicationThemes, OfferOnlyThemesWithAParent) {
  Support f;
  // Only the second theme has a non-empty parent id. The root has an empty one and the third has
  // none, and both are left out.
  f.fake.Set("COMMUNICATION", "/v1/communications/themes",
             Json(R"([{"id":"1","name":"Корень","pid":""},{"ID":"2","Name":"Выплаты","PID":"1",)"
                  R"("parent_theme_name":"Корень"},{"id":"3","name":"Без родителя"}])"));
  EXPECT_EQ(f.Get(&CommunicationGetThemes, "/api/communications/themes").body,
            R"([{"themeId":"2","themeName":"Выплаты","parentThemeName":"Корень"}])"
            "\n");
  EXPECT_EQ(f.fake.Calls("COMMUNICATION").at(0).RawQuery, "source_id=2");

  // With no theme to offer the list is never created, so the answer is null and not [].
  f.fake.Set("COMMUNICATION", "/v1/communications/themes", Json(R"([{"id":"1","pid":""}])"));
  EXPECT_EQ(f.Get(&CommunicationGetThemes, "/api/communications/themes").body, "null\n");
}

TEST(CommunicationCreate, SendsTheAttributesAndTheOffice) {
  Support f;
  // The reply body is not JSON on purpose: creation skips it and looks only at the status, for
  // which 201 counts as success.
  f.fake.Set("COMMUNICATION", "/v1/users/777/communications", Reply(201, "ignored"));
  auto w = f.Call(&CommunicationCreate, "POST", "/api/communications/create",
                  R"({"ThemeId":"2","Text":"Нет выплаты","Attr":[{"Name":"n1","Value":"v1"},{"Name":"n2"}]})");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.body, "");
  const auto calls = f.fake.Calls("COMMUNICATION");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "POST");
  EXPECT_EQ(calls[0].RawQuery, "source_id=2");
  // The caller's attributes keep their order and the office comes last. An attribute without a
  // value is sent as null, not left out.
  EXPECT_EQ(calls[0].Body,
            R"({"attr":[{"name":"n1","value":"v1"},{"name":"n2","value":null},)"
            R"({"name":"office_id","value":"2815"}],"country":"RU","text":"Нет выплаты","theme_id":"2"})");
}

TEST(CommunicationCreate, ABodyThatIsNoJsonIsCode405InTheErrorObject) {
  Support f;
  auto w = f.Call(&CommunicationCreate, "POST", "/api/communications/create", "not json");
  // The refusal travels in the body: the HTTP status stays 200 while the error object says 405.
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(ErrorOf(w.body).Code, 405);
  // The body is decoded before the account lookup, so a bad one costs no remote call.
  EXPECT_TRUE(f.fake.Calls().empty());
}

}  // namespace
}  // namespace staff
