// The customers-in-the-office routes over the frame and the seeded office on a local
// store: the present customers with their counts, dropping one, a customer by id and the
// counter search by receive code, phone, name, customer id and item code, with names shown and
// hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/handout/handout.h"
#include "internal/messages/messages.h"
#include "internal/models/customer.h"
#include "internal/models/staff.h"
#include "internal/qxshk/qxshk.h"
#include "lib/http/httptest.h"

namespace handout {
namespace {

using frame::goods_testing::Rows_t;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

// A customer whose id is a client code's UUID, with one item on cell 9.
constexpr std::string_view kUuidCustomer = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Fixture for these tests. The base frame's store gets one office, the shared goods seed and one
// extra item, and the routes are then called directly on top of it. The office country is stored
// as 'ru' while HideNames uses the key "RU", so the hidden-name tests also rely on the two being
// matched regardless of case.
struct Office : frame::testing::LocalFrame {
  Office() : frame::testing::LocalFrame() {
    store.Exec(
        base::Sprintf("insert into office(office_id, office_name, country, utc_time_zone) "
                      "values (%v, 'Тестовый ПВЗ', 'ru', 3); insert into db_param(db_id) values (9001);",
                      frame::goods_testing::kOffice));
    store.Exec(frame::goods_testing::LocalSeedSql(frame::goods_testing::GoodsOffice()));
    // The rid R2100 ties the order position to the stored item, so both rows have to keep the same
    // value. The barcode starts with letters on purpose: the "ABC" search case needs an existing
    // barcode that it could match if barcodes were compared for such text.
    store.Exec(
        base::Sprintf("insert into position(rv, rid, dst_office_id, status_id, user_id, user_name, user_phone, price, "
                      "sale_conditions) values (1, 'R2100', %v, 1, '%v', 'Ева Ли', 12345, 100000, 0);"
                      "insert into sio(shk_id, location_id, location_type_id, user_id, rid, price, barcode) "
                      "values (2100, 9, 6, '%v', 'R2100', 100000, 'ABC-2100');",
                      frame::goods_testing::kOffice, kUuidCustomer, kUuidCustomer));
  }
  // Runs the handler itself rather than a router, so the path in the target only documents the
  // route; the query string is what the handlers read. The request carries a bearer token whose
  // payload has the id 1001.
  ResponseRecorder Call(frame::Handler_t route, const std::string& target) {
    ResponseRecorder w;
    auto r = NewRequest("GET", target);
    r.SetContext(frame::testing::WithTokens({frame::testing::Bearer("bearer", R"({"id":"1001"})")}));
    route(*services.h, w, r);
    return w;
  }
  // The text is escaped because the cases contain spaces, Cyrillic and a plus sign, and a raw plus
  // in a query would be read as a space. The checks are EXPECT and not ASSERT because a gtest
  // ASSERT cannot be used in a function that returns a value.
  models::SearchUser Search(const std::string& text) {
    auto w = Call(&UserSearchNew, "/api/users/search?searchstring=" + http::QueryEscape(text));
    models::SearchUser out;
    EXPECT_TRUE(base::FromJson(w.body, out)) << text << ": " << w.body;
    EXPECT_TRUE(out.NeedClearSearch.Valid) << w.body;
    return out;
  }
  // Replaces the cached offline settings, so it affects the calls made after it. Tests use this to
  // compare the open and the hidden answer on the same office.
  void HideNames() {
    models::OfflineSettings_t s;
    s.HideNames["RU"] = true;
    services.h->caches->offline_settings_cache->Create(
        base::Time::Now(), 1, [&](auto& v) { v = s; }, [](auto&) {});
  }
  // A failing query is recorded as a test failure and gives an empty result, so the caller's
  // comparison still runs without dereferencing a missing value.
  Rows_t Rows(const std::string& query) {
    auto rows = frame::goods_testing::QueryRows(store.entry.DB, query);
    EXPECT_TRUE(rows) << query;
    return rows ? *rows : Rows_t{};
  }
};

frame::Error_t ErrorOf(const ResponseRecorder& w) {
  frame::ErrorModel_t e;
  EXPECT_TRUE(base::FromJson(w.body, e)) << w.body;
  return e.Error;
}

// The customer ids of a search answer, sorted; "<null>" for an answer without a list.
std::vector<std::string> Ids(const models::SearchUser& s) {
  // The marker keeps an absent list apart from an empty one, which would come back here as an
  // empty vector.
  if (!s.Clients) return {"<null>"};
  std::vector<std::string> ids;
  for (const auto& c : *s.Clients) ids.push_back(c.UserId.Data);
  // Sorting makes the expected lists independent of the answer's order. They must be written in
  // string order, so the UUID starting with '0' stands before "700001".
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The seed already holds 700001 as present; the test adds 700002 and a customer without items. The
// full body is compared so that field order, null against zero and the closing newline are all
// fixed.
TEST(ClientsInOffice, CountsThePresentCustomersItemsWithTheirLastItemsNameAndPhone) {
  Office o;
  // The ghost row has no name and no items, which must still give an entry with null name and
  // phone and zero counts. Two sale conditions are changed, yet the answer is expected to show a
  // single no-return item in total, so the values 5 and 1 are not interchangeable.
  o.store.Exec(
      "insert into uio(user_id, user_name) values ('700002', 'Борис'), ('ghost', null);"
      "update position set sale_conditions = 5 where rid = 'R2004';"
      "update position set sale_conditions = 1 where rid = 'R2005';");
  auto w = o.Call(&ClientsInOffice, "/api/users/in-office/get");
  EXPECT_EQ(w.body, R"([{"userId":"700001","name":"Анна","employeeName":null,"phone":"7******0001","items":3,)"
                    R"("items_no_return":0,"avatar_id":null},)"
                    R"({"userId":"700002","name":"Борис","employeeName":null,"phone":"7******0002","items":3,)"
                    R"("items_no_return":1,"avatar_id":null},)"
                    R"({"userId":"ghost","name":null,"employeeName":null,"phone":null,"items":0,"items_no_return":0,)"
                    R"("avatar_id":null}])"
                    "\n");

  o.HideNames();
  auto hidden = o.Call(&ClientsInOffice, "/api/users/in-office/get");
  // With names hidden the name field carries the masked phone: 79990000001 keeps its first digit
  // and last four, giving 7******0001.
  EXPECT_NE(hidden.body.find(R"("userId":"700001","name":"7******0001","employeeName":null,"phone":"7******0001")"),
            std::string::npos)
      << hidden.body;
  EXPECT_EQ(hidden.body.find("Анна"), std::string::npos);

  // An empty office must answer an empty array and not null.
  o.store.Exec("delete from uio");
  EXPECT_EQ(o.Call(&ClientsInOffice, "/api/users/in-office/get").body, "[]\n");
}

TEST(ClientInOfficeDrop, TakesTheCustomerOffTheListAndTellsTheServer) {
  Office o;
  o.store.Exec("insert into uio(user_id, user_name) values ('700002', 'Борис');");
  for (const char* target : {"/api/users/in-office/drop", "/api/users/in-office/drop?userId="}) {
    auto w = o.Call(&ClientInOfficeDrop, target);
    EXPECT_EQ(ErrorOf(w).Code, 400) << target;
    EXPECT_EQ(ErrorOf(w).Debug, messages::Get("InvalidData")) << target;
  }
  // One row comes from the seed and one from the insert above, so both refused calls must have
  // left the list untouched.
  EXPECT_EQ(o.Rows("select count(*) from uio"), (Rows_t{{"2"}}));

  auto w = o.Call(&ClientInOfficeDrop, "/api/users/in-office/drop?userId=700001");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.body, "");
  auto by_sale = o.Call(&ClientInOfficeDrop, "/api/users/in-office/drop?userId=700002&bySale=true");
  EXPECT_EQ(by_sale.body, "");
  EXPECT_EQ(o.Rows("select count(*) from uio"), (Rows_t{{"0"}}));
  // Each drop must queue one message, in call order. json_type is needed beside json_extract: a
  // type of "null" proves that the by_sale key is present with a JSON null, where a missing key
  // would give an SQL NULL. "integer" shows that true is sent as the number 1 and not as a JSON
  // true.
  EXPECT_EQ(o.Rows("select json_extract(data, '$.user_id'), json_type(data, '$.by_sale'), "
                   "json_extract(data, '$.by_sale') from queue_out where type = 'uio' order by rowid"),
            (Rows_t{{"700001", "null", "<null>"}, {"700002", "integer", "1"}}));
}

// Customer 700002 is not on the in-office list here, so the answer has to come from the items.
// Both codes are null because no receive code was typed.
TEST(ClientByID, AnswersTheCustomerOfItsLastItem) {
  Office o;
  auto w = o.Call(&ClientByID, "/api/users/get?userId=700002");
  EXPECT_EQ(w.body, R"({"displayName":"Борис","phone":"7******0002","clientId":"700002","userId":"700002",)"
                    R"("userName":"Борис","code":null,"code2":null})"
                    "\n");
  auto unknown = o.Call(&ClientByID, "/api/users/get?userId=799999");
  EXPECT_EQ(ErrorOf(unknown).Debug, messages::Get("UserNotFound"));
  // Without a customer the answer would be some other customer's.
  for (const char* target : {"/api/users/get", "/api/users/get?userId="}) {
    EXPECT_EQ(ErrorOf(o.Call(&ClientByID, target)).Debug, messages::Get("InvalidData")) << target;
  }
  o.HideNames();
  // Both displayName and userName must be replaced; leaving either one would still show the name.
  EXPECT_EQ(o.Call(&ClientByID, "/api/users/get?userId=700002").body,
            R"({"displayName":"7******0002","phone":"7******0002","clientId":"700002","userId":"700002",)"
            R"("userName":"7******0002","code":null,"code2":null})"
            "\n");
}

// Runs each kind of search text against the same seed and checks who is found and whether the
// client should clear its search field.
TEST(UserSearchNew, FindsTheCustomersOfTheSearchText) {
  Office o;
  struct Case {
    std::string text;
    std::vector<std::string> ids;
    bool need_clear;
  };
  const std::string uuid(kUuidCustomer);
  // The clear flag is expected for the phone forms only: the last four digits, the full number,
  // and the number with a plus. A leading 8 is not turned into 7 and an inner space is not
  // removed, so those two find nobody. "70000" matches customer ids by their beginning, while
  // "700002xyz" still finds 700002 despite its tail.
  const std::vector<Case> cases = {
      // Every customer with an item on a cell, a shelf or in a return box (not the stock customer).
      {"***", {uuid, "700001", "700002", "700003", "700005"}, false},
      // A receive code of a customer without such an item limits the candidates to nobody.
      {"700004_12345", {"<null>"}, false},
      {"0001", {"700001"}, true},
      {"79990000001", {"700001"}, true},
      {"+79990000001", {"700001"}, true},
      {"89990000001", {"<null>"}, false},
      {"7999 0000001", {"<null>"}, false},
      {"анн", {"700001"}, false},
      {"БОР", {"700002"}, false},  // three items, one customer
      {"ли", {uuid}, false},       // a word of the name
      {"нн", {"700001"}, false},   // inside the name
      {"70000", {"700001", "700002", "700003", "700005"}, false},
      {"700002xyz", {"700002"}, false},
      {"2004", {"700002"}, false},
      {"32011", {"700005"}, false},                                     // sticker id
      {"4600000020", {"700001", "700002", "700003", "700005"}, false},  // a barcode's beginning
      {"4600000020120", {"700003"}, false},                             // a barcode and more
      {qxshk::EncodeFullV1(2006), {"700002"}, false},
      {"ABC", {"<null>"}, false},  // no item number: barcodes are not compared
      {"nobody", {"<null>"}, false},
  };
  for (const Case& c : cases) {
    auto s = o.Search(c.text);
    EXPECT_EQ(Ids(s), c.ids) << c.text;
    EXPECT_EQ(s.NeedClearSearch.Data, c.need_clear) << c.text;
  }
}

TEST(UserSearchNew, AReceiveCodeGivesItsCustomerWithBothCodes) {
  Office o;
  auto w = o.Call(&UserSearchNew, "/api/users/search?searchstring=700002_12345");
  // The text splits at the underscore into customer 700002 and code 12345. The typed code comes
  // back in code, and code2 is an empty string here, unlike the null that ClientByID gives.
  EXPECT_EQ(w.body, R"({"users":[{"displayName":"Борис","phone":"7******0002","clientId":"700002",)"
                    R"("userId":"700002","userName":"Борис","code":"12345","code2":""}],"needClearSearch":true})"
                    "\n");
  // A client code typed in upper case, or in the Russian layout, is read in its lower-case form.
  std::string upper(kUuidCustomer);
  // The lambda takes an unsigned char because std::toupper is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  auto s = o.Search(upper + "_1234");
  EXPECT_EQ(Ids(s), std::vector<std::string>{std::string(kUuidCustomer)});
  // This has to stop the test, since the next line indexes the first customer.
  ASSERT_TRUE(s.Clients && !s.Clients->empty());
  EXPECT_EQ((*s.Clients)[0].Code1.Data, "1234");
  EXPECT_TRUE(s.NeedClearSearch.Data);
  EXPECT_TRUE(o.services.Logged("ClientsSearchUsers: user_id=700002"));
  // The customer id may be logged but the code must not be. The fixture's own customer has 12345
  // as phone, so a log line with that phone would fail this loop too.
  for (const auto& line : o.services.log.Lines()) EXPECT_EQ(line.find("12345"), std::string::npos) << line;
}

// The three name fragments each find a customer in the table test above, so the null answers here
// are due to the setting alone. Phone, customer id, item number and receive code must keep
// working, with the masked phone as the display name.
TEST(UserSearchNew, HiddenNamesFindNobodyByName) {
  Office o;
  o.HideNames();
  for (const char* text : {"анн", "ли", "нн"}) {
    auto s = o.Search(text);
    EXPECT_EQ(Ids(s), std::vector<std::string>{"<null>"}) << text;
  }
  EXPECT_EQ(Ids(o.Search("0001")), std::vector<std::string>{"700001"});
  EXPECT_EQ(Ids(o.Search("700001")), std::vector<std::string>{"700001"});
  EXPECT_EQ(Ids(o.Search("2004")), std::vector<std::string>{"700002"});
  auto found = o.Search("700002_12345");
  ASSERT_TRUE(found.Clients);
  EXPECT_EQ((*found.Clients)[0].DisplayName, "7******0002");
}

// A missing and an empty parameter are treated alike, as an error, which differs from a valid
// search that finds nobody.
TEST(UserSearchNew, AnEmptySearchIsRefused) {
  Office o;
  for (const char* target : {"/api/users/search", "/api/users/search?searchstring="}) {
    auto w = o.Call(&UserSearchNew, target);
    EXPECT_EQ(ErrorOf(w).Code, 400) << target;
    EXPECT_EQ(ErrorOf(w).Debug, messages::Get("SearchStringNotSpecified")) << target;
  }
}

TEST(UserSearchNew, NothingFoundAnswersNoList) {
  Office o;
  // The list is null here, whereas ClientsInOffice answers an empty array when it has nobody.
  EXPECT_EQ(o.Call(&UserSearchNew, "/api/users/search?searchstring=nobody").body,
            R"({"users":null,"needClearSearch":false})"
            "\n");
}

}  // namespace
}  // namespace handout
