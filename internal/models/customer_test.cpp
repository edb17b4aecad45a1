/*
 * Checks the customer records' JSON form, the masking done by the two builders and the path from
 * typed text to search query. Most tests walk a table of cases, whose name or text is printed on
 * failure. Office supplies the user whose hide-names flag switches the builders between plain and
 * masked output, and Item the office item that NewClient reads.
 */
#include "internal/models/customer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/base/record.h"

namespace models {
namespace {

WebUser_t Office(bool hide_names) {
  WebUser_t u;
  u.OfficeCountry_ = {"RU", true};
  u.HideNames_ = hide_names;
  return u;
}

// Reads the document into a T and writes it back. A failure comes back as text instead of a
// document, so the caller's comparison fails and prints the reason.
template <class T>
std::string RoundTrip(const std::string& doc) {
  T v;
  if (auto st = base::FromJson(doc, v); !st) return "read: " + st.error().Text();
  auto out = base::ToJson(v);
  return out ? *out : "write: " + out.error().Text();
}

TEST(CustomerRecords, RoundTripByteForByte) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> trip;
    std::string doc;
  } cases[] = {
      {"Client", RoundTrip<Client>,
       R"({"displayName":"Иван","phone":"7******4567","clientId":"u1","userId":"u1","userName":"Иван",)"
       R"("code":"123","code2":null})"},
      {"SearchUser", RoundTrip<SearchUser>,
       R"({"users":[{"displayName":"","phone":"","clientId":null,"userId":null,"userName":null,"code":null,)"
       R"("code2":null}],"needClearSearch":false})"},
      {"ClientInOffice", RoundTrip<ClientInOffice>,
       R"({"userId":"u1","name":"Иван","employeeName":null,"phone":"79161234567","items":3,"items_no_return":1,)"
       R"("avatar_id":74})"},
      {"QxUserResp_t", RoundTrip<QxUserResp_t>,
       R"({"FirstName":"Иван","LastName":"Иванов","userName":"ivan","ID":42,"Phone":79161234567,"IsActive":true})"},
      {"QxUserRespIdOnly_t", RoundTrip<QxUserRespIdOnly_t>, R"({"UserID":1,"ID":2})"},
      {"QxUserViewModel", RoundTrip<QxUserViewModel>,
       R"({"userId":"42","userName":"ivan","firstName":null,"phone":"7******4567","email":null})"},
      {"UserByShk", RoundTrip<UserByShk>,
       R"({"user_id":"u1","user_name":"Иван","dt":"2025-04-09T13:05:07Z","transactionDt":null})"},
      {"User_t", RoundTrip<User_t>, R"({"user_id":"u1"})"},
  };
  // Compares text, not values, so each document must list its keys in the record's field order and
  // spell out the nulls.
  for (const auto& c : cases) EXPECT_EQ(c.trip(c.doc), c.doc) << c.name;

  // Fields that are not exchanged stay out both ways.
  ClientInOffice in;
  // Neither spelling of the key may reach Dt, and the unknown keys must not make the read fail.
  ASSERT_TRUE(base::FromJson(R"({"Dt":"2025-04-09T13:05:07Z","dt":"2025-04-09T13:05:07Z"})", in));
  EXPECT_FALSE(in.Dt.Valid);
  QxUserResp_t resp;
  resp.QxSuserId = {"s", true};
  // The quotes are part of the search: a bare s would also match inside keys such as "userName".
  EXPECT_EQ(base::ToJson(resp)->find("\"s\""), std::string::npos);
  UserByShk by;
  by.UserPhone = {79161234567, true};
  EXPECT_EQ(base::ToJson(by)->find("79161234567"), std::string::npos);
}

// Fills just the three fields that NewClient reads.
ShkInOffice Item(null::String name, null::Int64 phone) {
  ShkInOffice i;
  i.UserId = {"u1", true};
  i.UserName = std::move(name);
  i.UserPhone = phone;
  return i;
}

// The "hidden" and "empty name" cases pin the order of steps in NewClient: both end with the mask
// as user name, but only the hidden one has it as display name too. Without a phone the expected
// user name is valid and empty, not null.
TEST(Customers, ClientOfAnOfficeItem) {
  const null::Int64 phone{79161234567, true};
  const null::String masked{"7******4567", true};
  struct Case {
    const char* name;
    bool hide;
    ShkInOffice item;
    null::String user_name;
    std::string display;
    std::string phone;
  } cases[] = {
      {"named", false, Item({"Иван", true}, phone), {"Иван", true}, "Иван", "7******4567"},
      {"empty name", false, Item({"", true}, phone), masked, "", "7******4567"},
      {"null name", false, Item({}, phone), masked, "", "7******4567"},
      {"hidden", true, Item({"Иван", true}, phone), masked, "7******4567", "7******4567"},
      {"no phone", false, Item({}, {}), {"", true}, "", ""},
      {"hidden without phone", true, Item({"Иван", true}, {}), {"", true}, "", ""},
  };
  for (const auto& c : cases) {
    auto cl = NewClient({"123", true}, {}, Office(c.hide), c.item);
    EXPECT_EQ(cl.UserName, c.user_name) << c.name;
    EXPECT_EQ(cl.DisplayName, c.display) << c.name;
    EXPECT_EQ(cl.Phone, c.phone) << c.name;
    EXPECT_EQ(cl.ClientId, (null::String{"u1", true})) << c.name;
    EXPECT_EQ(cl.UserId, (null::String{"u1", true})) << c.name;
    EXPECT_EQ(cl.Code1, (null::String{"123", true})) << c.name;
    EXPECT_FALSE(cl.Code2.Valid) << c.name;
  }
}

// The second call shows that a name already present is left alone.
TEST(Customers, PresentCustomerGetsAName) {
  ClientInOffice c;
  c.SetFlags();
  EXPECT_EQ(c.Name, (null::String{"", true}));
  c.Name = {"Иван", true};
  c.SetFlags();
  EXPECT_EQ(c.Name, (null::String{"Иван", true}));
}

TEST(Customers, MarketplaceCustomerView) {
  QxUserResp_t r;
  r.QxUserId = {42, true};
  r.Phone = {79161234567, true};
  r.UserName = {"ivan", true};
  r.FirstName = {"Иван", true};
  EXPECT_EQ(*base::ToJson(NewQxUserViewModel(Office(false), r)),
            R"({"userId":"42","userName":"ivan","firstName":"Иван","phone":"7******4567","email":null})");
  // Hiding names masks the first name as well, while the id stays readable.
  EXPECT_EQ(*base::ToJson(NewQxUserViewModel(Office(true), r)),
            R"({"userId":"42","userName":"7******4567","firstName":"7******4567","phone":"7******4567","email":null})");

  // With the number cleared, the id can come only from the text field. The empty user name falls
  // back to the mask of a missing phone, which is the quoted word "null" and not a JSON null; the
  // first name has no such fallback.
  r.QxSuserId = {"S-1", true};
  r.UserName = {"", true};
  r.Phone = {};
  r.QxUserId = {};
  EXPECT_EQ(*base::ToJson(NewQxUserViewModel(Office(false), r)),
            R"({"userId":"S-1","userName":"null","firstName":"Иван","phone":"null","email":null})");
  // An empty answer keeps a null id, because the validity of the number is carried over with its
  // text.
  EXPECT_EQ(*base::ToJson(NewQxUserViewModel(Office(false), QxUserResp_t{})),
            R"({"userId":null,"userName":"null","firstName":null,"phone":"null","email":null})");
}

// Cases that hide names isolate the phone and e-mail checks, since otherwise the same text also
// becomes a last name: "79161234567" counts 1 when hidden and 2 when shown. "@b" is not taken as
// an e-mail, and the double blank in "a  b" yields an empty first name that still counts.
TEST(Customers, SearchCriteriaFromTypedText) {
  struct Case {
    std::string text;
    bool hide;
    int count;
    std::string query;
  } cases[] = {
      {"Иванов Иван", false, 2, "first_name=%D0%98%D0%B2%D0%B0%D0%BD&last_name=%D0%98%D0%B2%D0%B0%D0%BD%D0%BE%D0%B2"},
      {"Иванов Иван", true, 0, ""},
      {"a b c d", false, 3, "first_name=b&last_name=a&middle_name=c"},
      {"a  b", false, 3, "first_name=&last_name=a&middle_name=b"},
      {"79161234567", true, 1, "phone=79161234567"},
      {"79161234567", false, 2, "last_name=79161234567&phone=79161234567"},
      {" a@b.c", true, 1, "email=a%40b.c"},
      {"a@b.c", false, 2, "email=a%40b.c&last_name=a%40b.c"},
      {"@b", true, 0, ""},
      {"", false, 1, "last_name="},
      {"", true, 0, ""},
  };
  for (const auto& c : cases) {
    auto [m, n] = NewQxUserSearchModel(c.text, Office(c.hide));
    EXPECT_EQ(n, c.count) << c.text;
    EXPECT_EQ(m.QueryArgs(), c.query) << c.text;
    // No typed text may set Eid; NewQxUserSearchModel never fills it.
    EXPECT_FALSE(m.Eid.Valid);
  }
  // Checks the fields directly: the first word is the last name, and a middle name that was not
  // typed stays unset rather than empty.
  auto [words, n] = NewQxUserSearchModel("Иванов Иван", Office(false));
  EXPECT_EQ(words.LastName, (null::String{"Иванов", true}));
  EXPECT_EQ(words.FirstName, (null::String{"Иван", true}));
  EXPECT_FALSE(words.MiddleName.Valid);
  EXPECT_EQ(n, 2);
}

TEST(Customers, QueryArgsEncodesValues) {
  QxUserSearchModel m;
  EXPECT_EQ(m.QueryArgs(), "");
  m.Phone = {"79161234567", true};
  m.Email = {"a@b.c", true};
  EXPECT_EQ(m.QueryArgs(), "email=a%40b.c&phone=79161234567");
  // Set after the phone and e-mail yet expected first, so the order must come from QueryArgs and
  // not from the assignments. Unencoded, the "&x=y" in this value would read as a separate
  // parameter.
  m.Eid = {"1 2&x=y", true};
  m.FirstName = {"-_.~/+?", true};
  // A real plus sign becomes "%2B", which keeps it apart from the "+" that stands for a blank.
  EXPECT_EQ(m.QueryArgs(), "eid=1+2%26x%3Dy&email=a%40b.c&first_name=-_.~%2F%2B%3F&phone=79161234567");
}

}  // namespace
}  // namespace models
