/*
 * Runs the office handlers against an in-memory office directory and fake remote services.
 * Directory fills the caches, Call invokes one handler directly with the bearer token and, if
 * wanted, an office record, and Choose boils the choice reply down to an office id or an error
 * text. The limits on choosing count per employee across all calls on one Directory, so the order
 * of Choose calls within a test matters; a test that needs clean counters takes another employee
 * id or a new Directory. The relay handlers are checked through the calls the fake recorded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/reply.h"
#include "internal/models/office.h"
#include "internal/models/office_choice.h"
#include "internal/models/staff.h"
#include "internal/staff/staff.h"
#include "lib/auth/auth.h"
#include "lib/http/httptest.h"
#include "lib/jwt/jwt.h"

namespace staff {
namespace {

using frame::testing::Bearer;
using frame::testing::FakeServices;
using frame::testing::WithTokens;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

using Page = frame::Handler_t;

// The directory of these tests. Barcodes are what the office list job keys them by.
struct Entry_t {
  std::int64_t id;
  std::string name, shk;
  // Decides how the choice treats the office: 1 to 4 and 24 count towards the limit of two, 8 to
  // 10 are answered as unknown, and others such as 11 are neither.
  std::int64_t type_point;
  // Lower case on purpose of the checks: the reply repeats it as it is, the signed record carries
  // it in upper case.
  std::string country = "ru";
};
const std::vector<Entry_t>& Offices() {
  // Other tests rely on these rows: 1234, 31, 41 and 42 are of counted kinds, 9 is hidden, 43 is
  // free of both rules, and 777 has a barcode of digits only, which also reads as an id.
  static const std::vector<Entry_t> offices = {
      {1234, "Тест", "OFFC0001234567", 1},        {31, "Тридцать один", "OFFC0000031000", 2},
      {41, "Второй", "OFFC0000041000", 1},        {42, "Третий", "OFFC0000042000", 2},
      {43, "Склад", "OFFC0000043000", 11},        {9, "Скрытый", "OFFC0000009000", 9},
      {34, "Менеджерский", "OFFC0000034000", 34}, {777, "Числовой", "555", 1},
  };
  return offices;
}

// A frame whose office directory holds Offices() and whose office switch for Russia
// is `office_check`; calls run as a staff member with the given claims.
struct Directory : FakeServices {
  // The base class is built first, so `configure` has been handed over before the caches are
  // filled here.
  explicit Directory(bool office_check = true, const std::function<void(config::Config_t&)>& configure = {})
      : FakeServices(false, configure) {
    for (const Entry_t& e : Offices()) Put(e);
    models::OfflineSettings_t s;
    // The handler looks the switch up under "RU" whatever the caller's country; under another key
    // `office_check` would not reach it.
    s.OfficeCheck["RU"] = office_check;
    h->caches->offline_settings_cache->Create(
        now, 1, [&](models::OfflineSettings_t& v) { v = s; }, [](auto&) {});
  }
  // The barcode is the cache key, and the handler looks up the normalised text, so `e.shk` must
  // already be in that form. Search and OfficeSign stay null, as the replies below expect.
  void Put(const Entry_t& e) {
    models::Office o;
    o.OfficeId = {e.id, true};
    o.OfficeName = {e.name, true};
    o.OfficeShk = {e.shk, true};
    o.TypePoint = {e.type_point, true};
    o.Country = {e.country, true};
    h->caches->office_shk_cache->Create(
        now, e.shk, [&](models::Office& v) { v = o; }, [](models::Office&) {});
  }
  // `claims` of the caller's bearer token; `office_shk` of its office record (none when empty).
  ResponseRecorder Call(Page page, const std::string& target, const std::string& claims = R"({"id":"12"})",
                        const std::string& office_shk = "") {
    ResponseRecorder w;
    auto r = NewRequest("GET", target);
    auth::Tokens tokens = {Bearer("bearer", claims)};
    // Left out altogether when empty, so a handler that needs the caller's office refuses the
    // call. The record names the office by barcode only.
    if (!office_shk.empty()) tokens.push_back(Bearer("office_sign", R"({"office_shk":")" + office_shk + "\"}"));
    r.SetContext(WithTokens(tokens));
    page(*h, w, r);
    return w;
  }
  // The choice of `shk` as employee `id` with more claims; the office id answered, or the error text.
  std::string Choose(const std::string& shk, std::int64_t id = 12, const std::string& more = "") {
    // Escaping lets the tests pass tabs, spaces and Cyrillic letters in `shk`. `more` is pasted in
    // after the id, so it must start with a comma.
    auto w = Call(&OfficeByShk, "/api/office/by-shk?shk=" + http::QueryEscape(shk),
                  R"({"id":")" + std::to_string(id) + "\"" + more + "}");
    // The body has to tell an error from an office, because a refusal with code 400 is still sent
    // with HTTP status 200.
    if (w.body.find(R"({"error":)") == 0) {
      frame::ErrorModel_t err;
      if (!base::FromJson(w.body, err)) return "unreadable: " + w.body;
      return err.Error.Debug;
    }
    models::Office office;
    if (!base::FromJson(w.body, office)) return "unreadable: " + w.body;
    return office.OfficeId.String();
  }
  // Initialised before the constructor body runs, although declared last, so Put can already use
  // it there.
  base::Time now = base::Time::Now();
};

// `shk` must be the normalised barcode, since the handler puts that into the message and not what
// was typed.
std::string NotFound(const std::string& shk) { return "UNDEFINED_OfficeNotFoundShk '" + shk + "'"; }

TEST(OfficeByShk, FindsTheOfficeOfWhatStaffTyped) {
  Directory f;
  // Decodes to " щаас0001234567 ": the keys of "offc" typed with the Russian layout on, with a
  // space at each end. Normalising turns it into OFFC0001234567.
  auto w = f.Call(&OfficeByShk, "/api/office/by-shk?shk=%20%D1%89%D0%B0%D0%B0%D1%810001234567%20");
  // No signer is configured in this Directory, so office_sign is null.
  EXPECT_EQ(w.body, R"({"office_id":1234,"office_name":"Тест","office_shk":"OFFC0001234567","country":"ru",)"
                    R"("search":null,"office_sign":null})"
                    "\n");
  EXPECT_EQ(w.header.Get("Content-Type"), "application/json");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ЩААС0000031000\t", "31"},
      {"offc0000043000", "43"},
      {"OFFC0000000001", NotFound("OFFC0000000001")},
      {"OFFC0000009000", NotFound("OFFC0000009000")},  // a kind of point no one chooses
      {"1234", NotFound("1234")},                      // an id is read only for administrators
  };
  for (const auto& [shk, want] : cases) EXPECT_EQ(f.Choose(shk, 12), want) << shk;

  auto missing = f.Call(&OfficeByShk, "/api/office/by-shk?shk=");
  EXPECT_NE(missing.body.find(R"("debug":"UNDEFINED_NoShk")"), std::string::npos) << missing.body;
  EXPECT_NE(missing.body.find(R"("code":400)"), std::string::npos);
  // Claims without an id give no user, and the handler stops before it looks at the barcode.
  EXPECT_EQ(f.Call(&OfficeByShk, "/api/office/by-shk?shk=OFFC0001234567", "{}").Status(), 401);
}

TEST(OfficeByShk, AdministratorsNameOfficesByIdOrBarcodeWithoutLimits) {
  Directory f;
  const std::string admin = R"(,"su":1)";
  // The id is parsed with base 0, so prefixes work: 0x1F is 31, and 0b1001 below is 9.
  EXPECT_EQ(f.Choose("0x1F", 5, admin), "31");
  EXPECT_EQ(f.Choose("0b1001", 5, admin), "9");  // no refusal of hidden kinds on this path
  EXPECT_EQ(f.Choose("555", 5, admin), "777");   // no office 555, but a barcode "555"
  // Twenty digits do not fit into 64 bits; no office has such an id and no barcode matches, so it
  // ends as not found.
  EXPECT_EQ(f.Choose("99999999999999999999", 5, admin), NotFound("99999999999999999999"));
  // Neither counts towards the change limit: three offices of the counted kinds and then a fourth.
  EXPECT_EQ(f.Choose("OFFC0000041000", 5, admin), "41");
  EXPECT_EQ(f.Choose("OFFC0000042000", 5, admin), "42");
  EXPECT_EQ(f.Choose("1234", 5, admin), "1234");
}

TEST(OfficeByShk, TwoOfficesOfTheCountedKindsPerEmployeeAndUnknownBarcodesLeadToABan) {
  Directory f;
  const std::string refused = "Вы не можете сменить офис";
  EXPECT_EQ(f.Choose("OFFC0001234567", 12), "1234");
  EXPECT_EQ(f.Choose("OFFC0000041000", 12), "41");
  // Employee 12 already holds 1234 and 41, and this would be the third office of a counted kind.
  EXPECT_EQ(f.Choose("OFFC0000042000", 12), refused);
  EXPECT_EQ(f.Choose(" offc0001234567", 12), "1234");  // chosen before: always again
  EXPECT_EQ(f.Choose("OFFC0000043000", 12), "43");     // a kind that is neither counted nor refused
  EXPECT_EQ(f.Choose("OFFC0000042000", 13), "42");     // another employee counts apart

  // Exempt callers are never limited, but hidden kinds stay unknown to them too.
  for (const std::string& more : {std::string(R"(,"permissions":"x office_wanderer y")"), std::string()}) {
    // One round has the permission with the switch on, the other has no permission with the switch
    // off; either alone lifts the limits.
    Directory g(/*office_check=*/more.empty() ? false : true);
    EXPECT_EQ(g.Choose("OFFC0001234567", 12, more), "1234");
    EXPECT_EQ(g.Choose("OFFC0000041000", 12, more), "41");
    EXPECT_EQ(g.Choose("OFFC0000042000", 12, more), "42");
    EXPECT_EQ(g.Choose("OFFC0000009000", 12, more), NotFound("OFFC0000009000"));
  }

  // Ten unknown barcodes in a minute pass as unknown; from the eleventh on the employee is
  // banned, known offices included, and others are not.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(f.Choose("OFFC000000000" + std::to_string(i), 14), NotFound("OFFC000000000" + std::to_string(i))) << i;
  EXPECT_EQ(f.Choose("OFFC0000000010", 14), "Превышен лимит ввода шк офиса");
  // The ban is tested before the kind of point, so even an office that does not count towards the
  // limit is refused.
  EXPECT_EQ(f.Choose("OFFC0000043000", 14), "Превышен лимит ввода шк офиса");
  EXPECT_EQ(f.Choose("OFFC0000043000", 15), "43");
}

TEST(OfficeByShk, TheAccessRulesStillApply) {
  Directory f;
  // Kind 34 is neither counted nor hidden, so the office is found and the refusal comes from
  // CheckAccess afterwards.
  EXPECT_EQ(f.Choose("OFFC0000034000", 12), "Невозможно выбрать этот офис. id=12, tp=34");
  EXPECT_EQ(f.Choose("OFFC0000034000", 12, R"(,"client_id":"qx_manager")"), "34");
}

// A signer that always fails, as the start-up gives an entry whose key could not be read.
struct FailingSigner final : auth::Signer {
  base::Status Sign(std::int64_t, std::string_view, std::string& out) const override {
    // Leaves a partial token behind before failing, so that a caller using the output despite the
    // error would show it in the reply.
    out = "half.";
    return base::Fail("SIGN: open k: no such file");
  }
};

TEST(OfficeByShk, SignsTheRecordWithTheOfficeSigner) {
  Directory f(true, [](config::Config_t& cfg) {
    auto signer = auth::NewSign("k1", "", true, false, false);
    // A failure here leaves only the lambda, not the test; the check of OfficeSign further down
    // then stops it.
    ASSERT_TRUE(signer);
    cfg.AuthSign["hmac01"].Sing = *signer;
  });
  // Taken before the call, so that the expiry can be held between this moment and the time after
  // the reply, each plus a day.
  const std::int64_t before = base::Time::Now().UnixSec();
  auto w = f.Call(&OfficeByShk, "/api/office/by-shk?shk=OFFC0001234567");
  models::Office reply;
  ASSERT_TRUE(base::FromJson(w.body, reply)) << w.body;
  ASSERT_TRUE(reply.OfficeSign.Valid) << w.body;
  const std::string token = reply.OfficeSign.Data;
  jwt::Parsed_t parts;
  ASSERT_TRUE(jwt::Parse(token, parts)) << token;
  EXPECT_EQ(parts.alg, "HS256");
  EXPECT_TRUE(jwt::Verify(jwt::NewHmacKey("", "k1"), 256, parts.signature, token));
  // A second key must fail, or the check above would prove nothing about the key.
  EXPECT_FALSE(jwt::Verify(jwt::NewHmacKey("", "k2"), 256, parts.signature, token));
  models::OfficeSignBody_t claims;
  ASSERT_TRUE(base::FromJson(parts.payload, claims)) << parts.payload;
  const std::int64_t exp = claims.Exp;
  EXPECT_GE(exp, before + 86'400);
  EXPECT_LE(exp, base::Time::Now().UnixSec() + 86'400);
  // Compared as text, which also fixes the order of the fields; only the expiry is taken from the
  // reply itself.
  EXPECT_EQ(parts.payload, R"({"office_id":1234,"type_point":1,"office_shk":"OFFC0001234567","office_name":"Тест",)"
                           R"("office_country":"RU","exp":)" +
                               std::to_string(exp) + "}");

  // A failing signer gives no record at all, not a part of one, and says so in the log.
  Directory g(true, [](config::Config_t& cfg) { cfg.AuthSign["hmac01"].Sing = std::make_shared<FailingSigner>(); });
  auto failed = g.Call(&OfficeByShk, "/api/office/by-shk?shk=OFFC0001234567");
  EXPECT_NE(failed.body.find(R"("office_id":1234,)"), std::string::npos) << failed.body;
  EXPECT_NE(failed.body.find(R"("office_sign":null})"), std::string::npos) << failed.body;
  EXPECT_TRUE(g.Logged("OFFICE_SIGN: SIGN: open k: no such file"));
}

TEST(OfficeSearch, MatchesIdAndNameAndStopsAtTen) {
  Directory f;
  auto search = [&](const std::string& text) {
    // Empty claims are enough, because the search does not ask for a user.
    return f.Call(&OfficeShortInfo, "/api/office?search=" + http::QueryEscape(text), "{}").body;
  };
  EXPECT_EQ(search("Те"), R"([{"officeId":1234,"officeName":"Тест"}])"
                          "\n");  // two Cyrillic letters are four bytes
  EXPECT_EQ(search("тЕСТ"), R"([{"officeId":1234,"officeName":"Тест"}])"
                            "\n");
  EXPECT_EQ(search("123"), R"([{"officeId":1234,"officeName":"Тест"}])"
                           "\n");   // the id is searched as well
  EXPECT_EQ(search("12"), "[]\n");  // two bytes
  EXPECT_EQ(search("es"), "[]\n");
  EXPECT_EQ(search("скл"), R"([{"officeId":43,"officeName":"Склад"}])"
                           "\n");
  EXPECT_EQ(f.Call(&OfficeShortInfo, "/api/office", "{}").body, "[]\n");

  Directory g;
  // Ids and barcodes rise together, 5000 with OFFC0005010 up to 5014 with OFFC0005024, so the
  // first ten hits are expected to be 5000 to 5009.
  for (int i = 0; i < 15; ++i) g.Put({5000 + i, "Пункт", "OFFC00050" + std::to_string(10 + i), 1});
  std::vector<models::OfficeShortInfo> hits;
  ASSERT_TRUE(base::FromJson(g.Call(&OfficeShortInfo, "/api/office?search=%D0%BF%D1%83%D0%BD", "{}").body, hits));
  ASSERT_EQ(hits.size(), 10u);
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].OfficeId.Data, 5000 + static_cast<std::int64_t>(i));
}

TEST(OfficeInfo, TheCallersOfficeFromTheDirectory) {
  Directory f;
  EXPECT_EQ(f.Call(&OfficeInfo, "/api/office/info", R"({"id":"12"})", "OFFC0000043000").body,
            R"({"office_id":43,"office_name":"Склад","office_shk":"OFFC0000043000","country":"ru",)"
            R"("search":null,"office_sign":null})"
            "\n");
  // The office record is accepted but its barcode is not in the directory, which is the handler's
  // own refusal.
  auto gone = f.Call(&OfficeInfo, "/api/office/info", R"({"id":"12"})", "OFFC0000099000");
  EXPECT_NE(gone.body.find(R"("debug":"no such office")"), std::string::npos) << gone.body;
  EXPECT_EQ(f.Call(&OfficeInfo, "/api/office/info").Status(), 403);  // no office record
}

TEST(OfficeRelays, StatusAndBodyAsTheServiceAnsweredAndNoneOfItsHeaders) {
  Directory f;
  // A status the handler would not produce itself, so seeing it again proves it was passed on.
  fakeremote::Answer_t staff = fakeremote::Reply(418, R"({"staff":[1]})");
  staff.Header.Set("X-Remote", "1");
  f.fake.Set("EXPRESS_API", "/api/v1/tolbrin/office_staff", staff);
  auto w = f.Call(&OfficeStaff, "/api/office/staff-info", R"({"id":"12"})", "OFFC0000043000");
  EXPECT_EQ(w.Status(), 418);
  EXPECT_EQ(w.body, R"({"staff":[1]})");
  EXPECT_FALSE(w.header.Has("X-Remote"));
  auto calls = f.fake.Calls("EXPRESS_API");
  ASSERT_EQ(calls.size(), 1u);
  // The record held only the barcode; the id 43 was found from it.
  EXPECT_EQ(calls[0].RawQuery, "officeId=43");
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer raw-bearer");

  f.fake.Set("PVZ_AUDIT", "/audit-be/integration/ulvo/office-info/31", fakeremote::Json(R"({"qr":"AAAA"})"));
  auto qr = f.Call(&GetQRBase64byOfficeID, "/api/qr/get_qr?officeID=31");
  EXPECT_EQ(qr.Status(), 200);
  EXPECT_EQ(qr.body, R"({"qr":"AAAA"})");
  auto audit = f.fake.Calls("PVZ_AUDIT");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Header.Get("X-Auth"), "Bearer raw-bearer");
  EXPECT_FALSE(audit[0].Header.Has("Authorization"));

  for (const std::string bad : {"", "?officeID=0", "?officeID=-3", "?officeID=x1"}) {
    auto w2 = f.Call(&GetQRBase64byOfficeID, "/api/qr/get_qr" + bad);
    EXPECT_NE(w2.body.find(R"("debug":"UNDEFINED_No Office id")"), std::string::npos) << bad << ": " << w2.body;
  }
  // Still the one call from above: bad ids are refused before anything is sent.
  EXPECT_EQ(f.fake.Calls("PVZ_AUDIT").size(), 1u);

  // No service answers: an error object, never a relayed status.
  f.h->PVZ_AUDIT.Urls = {fakeremote::ClosedURL()};
  f.h->EXPRESS_API.Urls = {fakeremote::ClosedURL()};
  const std::vector<std::pair<Page, std::string>> relays = {{&GetQRBase64byOfficeID, "/api/qr/get_qr?officeID=31"},
                                                            {&OfficeStaff, "/api/office/staff-info"}};
  for (const auto& [page, target] : relays) {
    auto down = f.Call(page, target, R"({"id":"12"})", "OFFC0000043000");
    // The failure shows only in the error object's code, while the HTTP status stays 200.
    EXPECT_EQ(down.Status(), 200) << target;
    EXPECT_NE(down.body.find(R"("code":400)"), std::string::npos) << target << ": " << down.body;
  }
}

}  // namespace
}  // namespace staff
