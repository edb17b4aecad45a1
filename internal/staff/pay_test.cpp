/*
 * Tests the balance page and the money transfer page against fake services. Both pages turn
 * employee 12 into a site user through USERINFO3, read that user's balance from USER_BALANCE2 and
 * the profile from MANAGER_HIRING; a transfer then posts a payout to MOTIVATOR. Amounts are
 * kopecks at the balance service and roubles towards the caller and in the payout. The Pay fixture
 * sets up a complete success, and the tests replace one answer or the query to reach a single
 * outcome. Refusals are checked together with the calls that must not have happened.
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

// The order matters: 100 is inactive, so the pages must settle on 200, the first active user, and
// not on 300.
constexpr const char* kUsers = R"([{"ID":100,"IsActive":false},{"ID":200,"IsActive":true},{"ID":300,"IsActive":true}])";
constexpr const char* kFullProfile =
    R"({"first_name":"Анна","last_name":"Петрова","middle_name":"Ивановна","bank_bic":"044525225",)"
    R"("bank_name":"Банк","bank_account":"40817810000000000001"})";

// The staff member with a site user, a balance and a profile at the fake services.
struct Pay : Staff {
  // The Staff base is built first, so the fake services exist when the body fills them. The
  // defaults give 123.45 roubles and complete requisites.
  explicit Pay(const std::string& balance = R"({"money_balance_rub":12345})",
               const std::string& profile = kFullProfile) {
    fake.Set("USERINFO3", "/api/v1/users/find", Json(kUsers));
    // The balance is set for user 200 alone, which ties success to picking that user from kUsers.
    fake.Set("USER_BALANCE2", "/api/v2/balance/200", Json(balance));
    fake.Set("MANAGER_HIRING", "/api/v1/jux/manager_self_profile", Json(profile));
    // The body is a marker: a successful transfer answers with an empty body, so this text must
    // not reach the caller.
    fake.Set("MOTIVATOR", "/api/v1/motivator/balance/withdrawal-request", Reply(200, "ignored"));
  }
  http::httptest::ResponseRecorder Transfer(const std::string& query) {
    return Get(&MotivationRequestMoneyTransfer, "/api/motivation/request-money-transfer?" + query);
  }
};

// Follows the whole chain for one request: 12345 kopecks become 123.45, and the bank fields come
// from the profile.
TEST(MotivationBalance, ShowsTheBalanceInRoublesWithTheRequisites) {
  Pay f;
  auto w = f.Get(&MotivationBalance, "/api/motivation/balance");
  EXPECT_EQ(w.body, R"({"amount":123.45,"hasRequisites":true,"bankName":"Банк","bankAccount":"40817810000000000001"})"
                    "\n");
  EXPECT_TRUE(w.header.Get("Content-Type").empty());

  const auto users = f.fake.Calls("USERINFO3");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].RawQuery, "eid=12");
  EXPECT_EQ(users[0].Header.Get("Authorization"), "Bearer raw-bearer");
  const auto balance = f.fake.Calls("USER_BALANCE2");
  ASSERT_EQ(balance.size(), 1u);  // the first active user, not a later one
  // The balance service gets the caller's bearer under X-Auth, while the other two services get it
  // under Authorization.
  EXPECT_EQ(balance[0].Header.Get("X-Auth"), "Bearer raw-bearer");
  EXPECT_EQ(f.fake.Calls("MANAGER_HIRING").at(0).Header.Get("Authorization"), "Bearer raw-bearer");
}

// An empty bank code alone makes hasRequisites false, although the account number is filled and
// still shown. A bank name absent from the profile is written as null.
TEST(MotivationBalance, ANullBalanceIsZeroAndEmptyRequisitesAreNone) {
  Pay f("{}", R"({"bank_bic":"","bank_account":"1"})");
  EXPECT_EQ(f.Get(&MotivationBalance, "/api/motivation/balance").body,
            R"({"amount":0,"hasRequisites":false,"bankName":null,"bankAccount":"1"})"
            "\n");
}

TEST(MotivationBalance, AProfileAnswering401IsAPlain401) {
  Pay f;
  f.fake.Set("MANAGER_HIRING", "/api/v1/jux/manager_self_profile", Reply(401, "expired"));
  auto w = f.Get(&MotivationBalance, "/api/motivation/balance");
  EXPECT_EQ(w.Status(), 401);
  EXPECT_NE(w.header.Get("Content-Type").find("text/plain"), std::string::npos);
}

// Drives the lookup through the balance page. When a user is found, the path asked at
// USER_BALANCE2 reveals which one; when none is, the page answers code 400, the reason is in
// Debug, and no balance call is made.
TEST(GetBalance, FindsTheSiteUserOrSaysWhyNot) {
  struct Case {
    std::string name;
    std::string claims;
    int users_status;
    std::string users;
    std::string want_error;  // empty: found, with the balance path below
    std::string balance_path;
  };
  std::string thirty_inactive = "[";
  // Each element is 26 characters long, its trailing comma included. Appending an active user
  // makes it the 31st, beyond the 30 that are read. The second case cuts 26 characters, which
  // leaves 29 inactive users and puts the active one at place 30, the last that counts. Changing
  // this element means changing the 26 as well.
  for (int i = 0; i < 30; ++i) thirty_inactive += R"({"ID":1,"IsActive":false},)";
  const std::string no_account = "Для сотрудника 12 не существует учетки на сайте!";
  // An active user without an ID still counts as found, and the path then ends in null. A refused
  // lookup gives a Debug text starting with the status 503, an undecodable list one starting with
  // -200. Staff id 10000000 is the last one accepted; the next test takes 10000001.
  const Case cases[] = {
      {"the 31st user is not read", R"({"id":"12"})", 200, thirty_inactive + R"({"ID":31,"IsActive":true}])",
       no_account, ""},
      {"an active one among the first 30", R"({"id":"12"})", 200,
       thirty_inactive.substr(0, thirty_inactive.size() - 26) + R"({"ID":31,"IsActive":true}])", "",
       "/api/v2/balance/31"},
      {"no content", R"({"id":"12"})", 204, "", no_account, ""},
      {"a user without id", R"({"id":"12"})", 200, R"([{"IsActive":true}])", "", "/api/v2/balance/null"},
      {"the largest own staff id", R"({"id":"10000000"})", 200, R"([{"ID":5,"IsActive":true}])", "",
       "/api/v2/balance/5"},
      {"a refused lookup", R"({"id":"12"})", 503, "down", "503", ""},
      {"an undecodable element", R"({"id":"12"})", 200, R"([{"ID":"x"}])", "-200", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Staff f;
    f.claims = c.claims;
    f.fake.Set("USERINFO3", "/api/v1/users/find", Reply(c.users_status, c.users));
    // One answer under the wildcard serves the differing user IDs of the cases; the path is
    // checked afterwards.
    f.fake.Set("USER_BALANCE2", "*", Json(R"({"money_balance_rub":1})"));
    f.fake.Set("MANAGER_HIRING", "*", Json("{}"));
    auto w = f.Get(&MotivationBalance, "/api/motivation/balance");
    const auto balance = f.fake.Calls("USER_BALANCE2");
    if (c.want_error.empty()) {
      ASSERT_EQ(balance.size(), 1u) << w.body;
      EXPECT_EQ(balance[0].Path, c.balance_path);
      EXPECT_EQ(w.body.rfind(R"({"amount":0.01,)", 0), 0u) << w.body;
    } else {
      EXPECT_TRUE(balance.empty());
      const auto e = ErrorOf(w.body);
      EXPECT_EQ(e.Code, 400);
      // The error is compared as a prefix, because the text after the status is not pinned here.
      EXPECT_EQ(e.Debug.rfind(c.want_error, 0), 0u) << e.Debug;
    }
  }
}

// The id is one above the accepted limit. The refusal comes from the claims alone, so not even the
// user lookup is made.
TEST(GetBalance, FranchiseStaffAreRefusedWithoutACall) {
  Staff f;
  f.claims = R"({"id":"10000001"})";
  auto w = f.Get(&MotivationBalance, "/api/motivation/balance");
  EXPECT_EQ(ErrorOf(w.body).Debug, "Доступно только для сотрудников фирменных пунктов выдачи");
  EXPECT_TRUE(f.fake.Calls().empty());
}

// Each case breaks one condition and expects its exact message. The payment type and the minimum
// of 100 are checked before any lookup; the balance and the profile come after it.
TEST(MotivationRequestMoneyTransfer, EachRefusalAnswersOnceAndSendsNothing) {
  struct Case {
    std::string name;
    std::string query;
    std::string balance;
    std::string profile;
    std::string want;
    bool looks_up;  // the balance was asked for
  };
  // A missing or unreadable amount is read as 0 and falls under the minimum. The balance
  // comparison does not round first: 123.451 roubles exceed 12345 kopecks and are refused. A
  // profile without last_name counts as no card at all, while an empty last_name gets its own
  // message. The bank code is demanded for type_id=2, but not when the type is absent, as the case
  // without a first name shows.
  const Case cases[] = {
      {"faster payments", "type_id=1&amount=500", R"({"money_balance_rub":100000})", kFullProfile,
       "Вывод ДС через СБП в данный момент недоступен. Воспользуйтесь выводом на реквизиты.", false},
      {"below the minimum", "amount=99.99", R"({"money_balance_rub":100000})", kFullProfile,
       "Запрошенная сумма 99.99 меньше допустимой 100", false},
      {"no amount", "type_id=2", R"({"money_balance_rub":100000})", kFullProfile,
       "Запрошенная сумма 0 меньше допустимой 100", false},
      {"an unreadable amount", "amount=lots", R"({"money_balance_rub":100000})", kFullProfile,
       "Запрошенная сумма 0 меньше допустимой 100", false},
      {"above the balance", "amount=100.00", R"({"money_balance_rub":9999})", kFullProfile,
       "Недостаточно средств на балансе, запрос на вывод: 100, доступно: 99.99", true},
      {"above the balance by a tenth of a kopeck", "amount=123.451", R"({"money_balance_rub":12345})", kFullProfile,
       "Недостаточно средств на балансе, запрос на вывод: 123.451, доступно: 123.45", true},
      {"a null balance", "amount=100", "{}", kFullProfile,
       "Недостаточно средств на балансе, запрос на вывод: 100, доступно: 0", true},
      {"no profile card", "amount=100", R"({"money_balance_rub":100000})", R"({"first_name":"Анна"})",
       "Личная карточка не существует, обратитесь к руководству!", true},
      {"no bank code for requisites", "amount=100&type_id=2", R"({"money_balance_rub":100000})",
       R"({"first_name":"Анна","last_name":"П","bank_bic":"","bank_account":"1"})",
       "У вас не заполнены реквизиты, воспользуйтесь приложением Qx Manager!", true},
      {"no first name", "amount=100", R"({"money_balance_rub":100000})", R"({"first_name":"","last_name":"П"})",
       "В личной карточке не заполнено имя, обратитесь к руководству!", true},
      {"an empty last name", "amount=100", R"({"money_balance_rub":100000})", R"({"first_name":"А","last_name":""})",
       "В личной карточке не заполнена фамилия, обратитесь к руководству!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pay f(c.balance, c.profile);
    auto w = f.Transfer(c.query);
    const auto e = ErrorOf(w.body);
    EXPECT_EQ(e.Code, 400) << w.body;
    EXPECT_EQ(e.Debug, c.want);
    // The user lookup is counted because the balance path needs the ID it returns.
    EXPECT_EQ(f.fake.Calls("USERINFO3").size(), c.looks_up ? 1u : 0u);
    // Whatever the reason for the refusal, no payout may have left.
    EXPECT_TRUE(f.fake.Calls("MOTIVATOR").empty());
  }
}

// The type decides where the bank details come from. Without a type, or with 2, they are the
// profile's, and without a type even empty ones are sent as they are. Type 3 takes the bank code
// from the query and sends no account.
TEST(MotivationRequestMoneyTransfer, SendsThePayoutWithTheRequisitesOfItsType) {
  struct Case {
    std::string name;
    std::string query;
    std::string profile;
    std::string want_body;
  };
  const Case cases[] = {
      {"no type: the profile's requisites, even empty ones", "amount=1500.555",
       R"({"first_name":"Анна","last_name":"Петрова","bank_bic":"","bank_account":null})",
       R"({"type_id":0,"qxuser_id":200,"last_name":"Петрова","first_name":"Анна","middle_name":null,)"
       R"("bic":"","bank_account":null,"price_ru":1500.56,"phone":null,"balance_src":null})"},
      {"to the requisites", "amount=2000&type_id=2", kFullProfile,
       R"({"type_id":2,"qxuser_id":200,"last_name":"Петрова","first_name":"Анна","middle_name":"Ивановна",)"
       R"("bic":"044525225","bank_account":"40817810000000000001","price_ru":2000,"phone":null,"balance_src":null})"},
      {"another type: the query's bank code", "amount=100.5&type_id=3&bic=BIC%26x", kFullProfile,
       R"({"type_id":3,"qxuser_id":200,"last_name":"Петрова","first_name":"Анна","middle_name":"Ивановна",)"
       R"("bic":"BIC\u0026x","bank_account":null,"price_ru":100.5,"phone":null,"balance_src":null})"},
      {"the whole balance", "amount=2500.00", kFullProfile,
       R"({"type_id":0,"qxuser_id":200,"last_name":"Петрова","first_name":"Анна","middle_name":"Ивановна",)"
       R"("bic":"044525225","bank_account":"40817810000000000001","price_ru":2500,"phone":null,"balance_src":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pay f(R"({"money_balance_rub":250000})", c.profile);
    auto w = f.Transfer(c.query);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.body, "");
    const auto sent = f.fake.Calls("MOTIVATOR");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Method, "POST");
    EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer raw-bearer");
    // The whole body is compared as text, which pins field order and the explicit nulls too.
    EXPECT_EQ(sent[0].Body, c.want_body);
  }
}

// A 409 from the payout call becomes the code of the error object, with the status leading its
// Debug text. A 401 is treated apart and becomes the HTTP status of the reply.
TEST(MotivationRequestMoneyTransfer, ARefusedPayoutPassesTheServiceStatusOn) {
  Pay f;
  f.fake.Set("MOTIVATOR", "/api/v1/motivator/balance/withdrawal-request", Reply(409, "twice"));
  auto w = f.Transfer("amount=100");
  const auto e = ErrorOf(w.body);
  EXPECT_EQ(e.Code, 409);
  EXPECT_EQ(e.Debug.rfind("409", 0), 0u) << e.Debug;

  f.fake.Set("MOTIVATOR", "/api/v1/motivator/balance/withdrawal-request", Reply(401, "expired"));
  EXPECT_EQ(f.Transfer("amount=100").Status(), 401);
}

}  // namespace
}  // namespace staff
