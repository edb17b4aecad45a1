/*
 * Checks the JSON forms of the staff and office records, the search keys and requisites derived
 * from them, and the readers of bearer-token claims. Record tests compare the written text
 * exactly, so field order and nulls count as part of the contract. Claim tests build a request
 * context through WithTokens and read it back with AuthString and AuthInt64, which walk the tokens
 * in the order given.
 */
#include "internal/models/staff.h"

#include <gtest/gtest.h>

#include "internal/models/office.h"
#include "lib/auth/auth.h"

namespace models {
namespace {

// The comparison is byte for byte, so doc must hold each exchanged field in its ULVO_RECORD order,
// without spaces and with map keys sorted. A failed ASSERT leaves only this helper, so the caller
// goes on to its next document.
template <class T>
void ExpectRoundTrip(const std::string& doc) {
  T value;
  ASSERT_TRUE(base::FromJson(doc, value)) << doc;
  auto out = base::ToJson(value);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, doc);
}

TEST(StaffRecords, RoundTrip) {
  ExpectRoundTrip<EmployeeInfo_t>(R"({"employee_id":42,"employee_name":"Иван"})");
  ExpectRoundTrip<EmployeeInfo_t>(R"({"employee_id":null,"employee_name":null})");
  ExpectRoundTrip<Manager_t>(
      R"({"first_name":"A","last_name":null,"middle_name":"","bank_bic":"044525225","bank_name":"B","bank_account":"40817"})");
  ExpectRoundTrip<Office>(
      R"({"office_id":7,"office_name":"ПВЗ 7","office_shk":"OFFC0000007001","country":"RU","search":"7ПВЗ 7","office_sign":null})");
  ExpectRoundTrip<OfficeInfo_t>(R"({"office_id":7,"office_name":"A","type_point":1,"country":"KZ","db_id":3})");
  // An empty map is written as {} and not null, and the error has to be null here because that is
  // its only readable form.
  ExpectRoundTrip<OfflineSettings_t>(
      R"({"SALE22":{"KZ":false,"RU":true},"SALE22LIMIT":{"RU":5},"SALE22UNREFUSABLE":{},"SALEBYCODE":{"RU":false},)"
      R"("BAGSALE":{"RU":true},"OFFICECHECK":{},"HIDE_NAMES":{"AM":true},"TOKEN_NO_EXP":{},"error":null})");
}

TEST(StaffRecords, OfficeSkipsItsUnexchangedFields) {
  Office o;
  // TypePoint and Subnet are treated as unknown keys: reading succeeds and both members stay null.
  ASSERT_TRUE(base::FromJson(R"({"office_id":1,"TypePoint":3,"Subnet":4})", o));
  EXPECT_FALSE(o.TypePoint.Valid);
  EXPECT_FALSE(o.Subnet.Valid);
  o.TypePoint = {3, true};
  EXPECT_EQ(*base::ToJson(o),
            R"({"office_id":1,"office_name":null,"office_shk":null,"country":null,"search":null,"office_sign":null})");
}

TEST(StaffRecords, WebUserWritesOnlyTheEmployee) {
  WebUser_t u;
  u.EmployeeId_ = {42, true};
  u.EmployeeName_ = {"Иван", true};
  u.OfficeId_ = {7, true};
  u.OfficeCountry_ = {"RU", true};
  u.HideNames_ = true;
  EXPECT_EQ(*base::ToJson(u), R"({"id":42,"name":"Иван","isAdmin":null,"client_id":null})");
  // Fields left out of the JSON are still reachable through the interface. HideNames() returns the
  // stored flag and does not consult Settings_, which is empty here.
  const WebUser& w = u;
  EXPECT_EQ(w.OfficeId(), (null::Int64{7, true}));
  EXPECT_TRUE(w.HideNames());
  EXPECT_FALSE(w.BagSale());
}

TEST(StaffRecords, SettingsLookupAndError) {
  OfflineSettings_t s;
  s.HideNames["RU"] = true;
  EXPECT_TRUE(OfflineSettings_t::Lookup(s.HideNames, {"RU", true}));
  EXPECT_FALSE(OfflineSettings_t::Lookup(s.HideNames, {"KZ", true}));
  // No limit was set for any country, so Lookup gives the zero value of the map's type.
  EXPECT_EQ(OfflineSettings_t::Lookup(s.Sale22Limit, {"RU", true}), 0);
  s.Error.Error = base::Error("settings failed");
  // Only the presence of an error is written; its text does not appear.
  EXPECT_NE(base::ToJson(s)->find(R"("error":{})"), std::string::npos);
  // An error value cannot be read back from its JSON form.
  OfflineSettings_t back;
  EXPECT_FALSE(base::FromJson(R"({"error":{}})", back));
}

TEST(StaffRecords, SearchKeysAndRequisites) {
  EXPECT_EQ((EmployeeInfo_t{{42, true}, {"Иван", true}}.Search()), "42Иван");
  // A missing id adds the text "null", while a missing name adds nothing.
  EXPECT_EQ((EmployeeInfo_t{{}, {}}.Search()), "null");
  Office o;
  o.OfficeName = {"A", true};
  o.SetFlags();
  EXPECT_EQ(o.Search, (null::String{"nullA", true}));
  o = Office{};
  o.OfficeId = {5, true};
  o.SetFlags();
  // Unlike the employee key, the office key spells out a missing name as "null" too.
  EXPECT_EQ(o.Search, (null::String{"5null", true}));

  struct Case {
    null::String bic, account;
    bool want;
  };
  // Both fields must be valid and non-empty: the second row fails on an empty but valid code, the
  // last two on a null field.
  const Case cases[] = {
      {{"044", true}, {"408", true}, true},
      {{"", true}, {"408", true}, false},
      {{"044", true}, {}, false},
      {{}, {"408", true}, false},
  };
  for (const Case& c : cases) {
    Manager_t m;
    m.BankBic = c.bic;
    m.BankAccount = c.account;
    EXPECT_EQ(m.HasRequisites(), c.want) << c.bic.Data << "/" << c.account.Data;
  }
}

// A request context whose authentication passed these tokens (bearer claims as JSON texts;
// a "basic:" entry is a basic token).
base::Context WithTokens(const std::vector<std::string>& tokens) {
  auth::Tokens passed;
  for (const std::string& t : tokens) {
    if (t.starts_with("basic:")) {
      // A basic token has no claims to read, so WalkClaims must step over it when its cast to
      // TokenBearer_t fails.
      passed.push_back(std::make_shared<auth::TokenBasic_t>(nullptr));
      continue;
    }
    auto bearer = std::make_shared<auth::TokenBearer_t>(nullptr);
    // The claim text reaches the token only through this call. EXPECT is used because ASSERT
    // cannot appear in a function that returns a value.
    EXPECT_TRUE(bearer->Validate(auth::Clock::now(), "k", t)) << t;
    passed.push_back(bearer);
  }
  return auth::AppendCtx(base::Context::Background(), passed, {}, 0);
}

TEST(Claims, StringsFromTheFirstTokenThatHasThem) {
  // For "name", the basic token, the number 5 and the token without that claim are passed over;
  // the fourth token answers and the fifth is not reached.
  const base::Context ctx = WithTokens({"basic:", R"({"name":5})", R"({"sub":"79161234567"})", R"({"name":"Иван"})",
                                        R"({"name":"Пётр"})"});
  EXPECT_EQ(AuthString(ctx, "name"), "Иван");
  EXPECT_EQ(AuthString(ctx, "sub"), "79161234567");
  EXPECT_EQ(AuthString(ctx, "client_id"), std::nullopt);
  EXPECT_EQ(AuthString(base::Context::Background(), "name"), std::nullopt);
  EXPECT_EQ(AuthString(WithTokens({"null"}), "name"), std::nullopt);
}

TEST(Claims, Integers) {
  struct Case {
    std::string claim;
    std::optional<std::int64_t> want;
  };
  // The largest 64-bit value must be parsed as an integer: as a double it would round to 2^63 and
  // be rejected. 1e300 is finite but out of range. The string "true" gives 1, while the JSON
  // boolean true is neither a number nor a string and gives nothing.
  const Case cases[] = {
      {"15", 15},
      {"15.9", 15},
      {"-15.9", -15},
      {"1e3", 1000},
      {"9223372036854775807", 9223372036854775807},
      {"1e300", std::nullopt},
      {R"("0x10")", 16},
      {R"("010")", 8},
      {R"("0b11")", 3},
      {R"("true")", 1},
      {R"("F")", 0},
      {R"("1")", 1},
      {R"("yes")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases) {
    // The claim is spliced in as raw JSON, so the quotes inside a table entry decide whether the
    // number or the text path is taken.
    EXPECT_EQ(AuthInt64(WithTokens({R"({"id":)" + c.claim + "}"}), "id"), c.want) << c.claim;
  }
  // A claim that does not count is passed over for the next token's.
  EXPECT_EQ(AuthInt64(WithTokens({R"({"id":true})", R"({"x":1})", R"({"id":"7"})"}), "id"), 7);
}

}  // namespace
}  // namespace models
