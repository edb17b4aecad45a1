// The customer routes through the started program: the route table's paths (the search
// variable spanning segments among them) reach their handlers, offline on the seeded local
// store and online through the server-function stand-ins, with the services on the fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/handout/handout.h"
#include "internal/models/customer.h"

namespace handout {
namespace {

using frame::goods_testing::CallOk;
using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

// The debug text of an error reply, after checking that the code inside its body is 400. A body
// that does not parse comes back marked, so the caller's comparison fails and shows what arrived.
std::string ErrorText(const e2e::Reply_t& r) {
  frame::ErrorModel_t e;
  if (!base::FromJson(r.body, e)) return "<not an error: " + r.body + ">";
  EXPECT_EQ(e.Error.Code, 400) << r.body;
  return e.Error.Debug;
}

// The steps share one store and one fake, so their order matters: the customers present are read
// before the drop empties that table, and the call counts build up from step to step.
TEST(CustomersOffline, TheCustomerRoutesAnswerOnTheLocalStoreAndTheServices) {
  auto started = Started::Offline();
  ASSERT_TRUE(started) << started.error().Text();
  const Started& s = **started;
  auto& fake = (*started)->fake();

  auto present = CallOk(s, "/api/users/in-office/get");
  EXPECT_EQ(present.body, R"([{"userId":"700001","name":"Анна","employeeName":null,"phone":"7******0001","items":3,)"
                          R"("items_no_return":0,"avatar_id":null}])"
                          "\n");
  // "***" lists the customers with items in the searched locations and leaves the search box as it
  // is.
  auto all = CallOk(s, "/api/users/search_new?searchstring=***");
  EXPECT_NE(all.body.find(R"("needClearSearch":false)"), std::string::npos) << all.body;
  EXPECT_NE(all.body.find(R"("userId":"700005")"), std::string::npos) << all.body;
  // %2B is "+", so the text is "+79990000002". It matches because it ends with the stored phone,
  // and a phone match asks for the search to be cleared. The codes are null because no receive
  // code was typed.
  auto by_phone = CallOk(s, "/api/users/search?searchstring=%2B79990000002");
  EXPECT_EQ(by_phone.body, R"({"users":[{"displayName":"Борис","phone":"7******0002","clientId":"700002",)"
                           R"("userId":"700002","userName":"Борис","code":null,"code2":null}],"needClearSearch":true})"
                           "\n");
  EXPECT_NE(CallOk(s, "/api/users/get?userId=700003").body.find(R"("displayName":"Вера")"), std::string::npos);
  EXPECT_EQ(ErrorText(CallOk(s, "/api/users/get")), "Невалидные данные");

  // On success the handler writes nothing, hence the empty body.
  EXPECT_EQ(CallOk(s, "/api/users/in-office/drop?userId=700001&bySale=false").body, "");
  EXPECT_EQ(s.Rows("select count(*) from uio"), (Rows_t{{"0"}}));
  // The drop also leaves a message in the outgoing queue; bySale=false is read back from its JSON
  // as 0.
  EXPECT_EQ(s.Rows("select json_extract(data, '$.user_id'), json_extract(data, '$.by_sale') from queue_out "
                   "where type = 'uio'"),
            (Rows_t{{"700001", "0"}}));

  // The site user search: the variable may span segments, and the bare paths have none.
  fake.Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(R"([{"ID":9,"userName":"Иван","Phone":79001234567}])"));
  // The variable is "Иван/x" once decoded, slash included.
  auto users = CallOk(s, "/api/user/search/%D0%98%D0%B2%D0%B0%D0%BD/x");
  EXPECT_EQ(users.body, R"([{"userId":"9","userName":"Иван","firstName":null,"phone":"7******4567","email":null}])"
                        "\n");
  auto find = fake.Calls("USERINFO3");
  // Exactly one call: the text is neither an item code nor a positive number, so no sale lookup
  // and no by-id request follow. This has to be checked before search_by_args adds its own call.
  ASSERT_EQ(find.size(), 1u);
  EXPECT_EQ(find[0].RawQuery, "last_name=%D0%98%D0%B2%D0%B0%D0%BD%2Fx");
  // With no search text the handler answers before it asks any service.
  for (const char* bare : {"/api/user/search/", "/api/user/search"}) {
    EXPECT_EQ(ErrorText(CallOk(s, bare)), "Не указан критерий поиска") << bare;
  }
  auto mine = CallOk(s, "/api/user/search_by_args");
  // The fake still returns the same user; this route keeps only the id and repeats it as UserID.
  EXPECT_EQ(mine.body, R"([{"UserID":9,"ID":9}])"
                       "\n");
  // The criterion is the calling employee's own id, not anything from the request.
  EXPECT_EQ(fake.Calls("USERINFO3").back().RawQuery, "eid=1001");

  fake.Set("CLIENT_RATE", "*", fakeremote::Json(R"({"ok":true})", 201));
  auto rated = CallOk(s, "/api/user/rate", "POST", R"({"user_id":"700001","rate":5})");
  // Status 201 and a body without the newline that the JSON writer adds show that the service's
  // reply is copied through unchanged.
  EXPECT_EQ(rated.status, 201);
  EXPECT_EQ(rated.body, R"({"ok":true})");
  ASSERT_EQ(fake.Calls("CLIENT_RATE").size(), 1u);
  EXPECT_EQ(fake.Calls("CLIENT_RATE")[0].Body, R"({"user_id":"700001","rate":5})");

  fake.Set("ANTIFRAUD", "*", fakeremote::Json(R"({"UserId":"700001","rating":3.5})"));
  // The service's "UserId" becomes "user_id" in the view.
  EXPECT_EQ(CallOk(s, "/api/users/antifraud?userId=700001").body, R"({"user_id":"700001","rating":3.5})"
                                                                  "\n");
}

TEST(CustomersOnline, TheCustomerRoutesCallTheServerFunctions) {
  auto started = Started::Online();
  // Only a start failure that has a skip reason skips the test; any other fails it on the next
  // line.
  if (!started && Started::SkipReason(started.error())) GTEST_SKIP() << started.error().Text();
  ASSERT_TRUE(started) << started.error().Text();
  const Started& s = **started;
  // Customer 700002 is made present with no name and avatar 4, and item 2004 gets the no-return
  // bit (4). The first answer below therefore counts 1 of 3 items as not returnable and takes the
  // name from the items.
  auto seeded = s.PgExec(
      "insert into standin.uio_get_rows(user_id, user_name, avatar_id) values ('700002', null, 4);"
      "update standin.sio_get_all_rows set sale_conditions = 4 where shk_id = 2004;");
  ASSERT_TRUE(seeded) << seeded.error().Text();
  // Forgets the calls recorded so far, so that the list compared at the end starts with the
  // requests below.
  auto cleared = s.pg()->ClearCalls();
  ASSERT_TRUE(cleared) << cleared.error().Text();

  auto present = CallOk(s, "/api/users/in-office/get");
  EXPECT_EQ(present.body, R"([{"userId":"700002","name":"Борис","employeeName":null,"phone":"7******0002","items":3,)"
                          R"("items_no_return":1,"avatar_id":4}])"
                          "\n");
  // The text splits into customer 700003 and first code 54321. The second code is empty but set,
  // so it prints as "" and not null.
  auto code = CallOk(s, "/api/users/search?searchstring=700003_54321");
  EXPECT_NE(code.body.find(R"("userId":"700003","userName":"Вера","code":"54321","code2":""}],"needClearSearch":true)"),
            std::string::npos)
      << code.body;
  EXPECT_EQ(CallOk(s, "/api/users/in-office/drop?userId=700002").body, "");

  auto calls = s.pg()->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  // In order: the customers present and all the office's items for the first request, then the
  // search limited to one customer and to cells, shelves and return boxes (6, 3, 2), then the
  // drop, whose last argument is null because bySale was not given.
  const std::vector<pgtest::Call_t> want = {
      {"ulvo.uio_get", "[7001]"},
      {"ulvo.sio_get_all", "[7001, null, null, null]"},
      {"ulvo.sio_get_all", R"([7001, "700003", [6, 3, 2], null])"},
      {"ulvo.uio_del_by_user", R"([7001, "700002", null])"},
  };
  std::vector<pgtest::Call_t> got;
  // Calls to other functions are left out, so only these and their order decide the comparison.
  for (const auto& c : *calls) {
    if (c.fn.starts_with("ulvo.uio") || c.fn == "ulvo.sio_get_all") got.push_back(c);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace handout
