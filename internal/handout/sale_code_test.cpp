// The confirmation-code check and the sale's code rule in the process, with a limiter that
// counts what reaches it; the route over the started program is in sale_code_e2e_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/frame/fake_services_testing.h"
#include "internal/handout/handout.h"
#include "internal/models/sale.h"
#include "internal/models/staff.h"
#include "internal/rps/rps.h"

namespace handout {
namespace {

using frame::testing::FakeServices;
using frame::testing::LocalStore;

// The in-process limiter, counting the Rps calls that reach it.
struct CountingBan final : rps::Ban {
  // Calls are passed on to a real local limiter, so a ban takes effect in these tests instead of
  // only being counted.
  std::shared_ptr<rps::Ban> inner = rps::NewBanLocal(rps::kLocalBound);
  std::atomic<int> calls{0};
  bool Map(const base::Context& ctx, base::Time now, std::string_view prefix, const null::Int64& id,
           std::string_view member, std::int64_t ttl, std::int64_t limit) override {
    return inner->Map(ctx, now, prefix, id, member, ttl, limit);
  }
  bool Rps(const base::Context& ctx, base::Time now, std::string_view prefix, std::string_view ban_id,
           std::string_view req_id, std::int64_t ban_time, std::int64_t window, std::int64_t limit,
           bool check_only) override {
    // Counted before the inner limiter answers, so refused calls and `check_only` calls add to the
    // number too. `Map` is forwarded without counting.
    ++calls;
    return inner->Rps(ctx, now, prefix, ban_id, req_id, ban_time, window, limit, check_only);
  }
};

// An offline frame over a local store, "45678" valid for everybody, customer "900"
// exempt.
struct CodeFixture {
  CodeFixture()
      : f(true, [this](config::Config_t& cfg) {
          cfg.DB["sqlite"] = store.entry;
          cfg.Origin = {"sqlite", "sqlite", true};
          cfg.QxSaleAppend = {"45678"};
          cfg.QxSaleExempt = {"900"};
        }) {
    // Set in the body because members are built in declaration order: `ban` does not exist yet
    // while `f` is being constructed.
    f.h->ban = ban;
  }
  // With `nullopt` the country has no entry in the map, which the rules tell apart from a stored
  // false. For a wrong code with a return, no entry gives a refusal and false gives a pass.
  models::WebUser_t User(std::optional<bool> sale_by_code) const {
    models::WebUser_t u;
    u.OfficeId_ = {7001, true};
    u.OfficeCountry_ = {"RU", true};
    if (sale_by_code) u.Settings_.SaleByCode["RU"] = *sale_by_code;
    return u;
  }

  // Must stay declared before `f`, whose configuration callback reads `store.entry`.
  LocalStore store;
  FakeServices f;
  std::shared_ptr<CountingBan> ban = std::make_shared<CountingBan>();
};

// Only a valid `ReturnReasonId` makes the item a return; the shk is 1 either way.
models::SaleItem Item(bool is_return) {
  models::SaleItem i;
  i.ShkId = {1, true};
  if (is_return) i.ReturnReasonId = {3, true};
  return i;
}

// Each row runs one sale through `ValidateCodeSale` and checks both the error text and how many
// calls reached the limiter. A count of 0 shows that the answer was settled before the limiter was
// asked.
TEST(ValidateCodeSale, Rules) {
  struct Case {
    std::string name;
    std::optional<bool> sale_by_code;
    std::string user_id;
    std::optional<std::string> code;
    std::vector<models::SaleItem> items;
    // Absent and empty differ here: `{}` in a row means no list, while an explicit empty vector is
    // a list without bags.
    std::optional<std::vector<models::BagCount_t>> bags;
    std::string want;  // the error text, empty for a pass
    int counted;
  };
  models::BagCount_t bag;
  bag.Nm_id = {1, true};
  bag.Count = {1, true};
  // For customer 123, "123_45678" is split into the id and one code. The same text for customer
  // 124 is refused with no limiter call. "123_1_45678" carries two codes, one of them right, and
  // still counts once.
  const std::vector<Case> cases = {
      {"exempt customer, no code", true, "900", std::nullopt, {Item(false)}, {}, "", 0},
      {"id and code", true, "123", "123_45678", {Item(false)}, {}, "", 1},
      {"id of another customer", true, "124", "123_45678", {Item(false)}, {}, std::string(kWrongCodeForUser), 0},
      {"id and several codes", true, "123", "123_1_45678", {Item(false)}, {}, "", 1},
      {"code alone", true, "123", "45678", {Item(false)}, {}, "", 1},
      {"codes on, wrong code", true, "123", "123_1", {Item(false)}, {}, std::string(kWrongCode), 1},
      {"codes on, bags alone", true, "123", "1", {}, std::vector<models::BagCount_t>{bag}, "", 1},
      {"codes on, no items, no bags",
       true,
       "123",
       "1",
       {},
       std::vector<models::BagCount_t>{},
       std::string(kWrongCode),
       1},
      {"country absent, wrong code", std::nullopt, "123", "1", {Item(false)}, {}, "", 1},
      {"country absent, wrong code, a return",
       std::nullopt,
       "123",
       "1",
       {Item(false), Item(true)},
       {},
       std::string(kWrongCodeForReturn),
       1},
      {"codes off, wrong code, a return", false, "123", "1", {Item(true)}, {}, "", 0},
  };
  for (const Case& c : cases) {
    // A fresh fixture per row starts the counter at zero and keeps one row's attempts from banning
    // the next.
    CodeFixture x;
    models::CreateSaleModel sale;
    sale.UserId = {c.user_id, true};
    if (c.code) sale.Code = {*c.code, true};
    sale.SaleItems = c.items;
    sale.Bagsss = c.bags;
    auto st = ValidateCodeSale(*x.f.h, base::Context(), x.User(c.sale_by_code), sale);
    EXPECT_EQ(st ? std::string() : st.error().Text(), c.want) << c.name;
    EXPECT_EQ(x.ban.get()->calls.load(), c.counted) << c.name;
  }
}

TEST(ValidataCode, ElevenCodesAreRefusedUncountedTenAreLookedUp) {
  CodeFixture x;
  const auto user = x.User(std::nullopt);
  // Nine wrong codes plus the right one make ten, the largest list still looked up. The limiter is
  // asked once per call, not once per code.
  std::vector<std::string> codes(9, "1");
  codes.push_back("45678");
  auto ten = ValidataCode(*x.f.h, base::Context(), {"5", true}, codes, user);
  EXPECT_TRUE(ten.check.Valid);
  EXPECT_EQ(ten.check.Code, "45678");
  EXPECT_EQ(ten.check.Name, "debug");
  EXPECT_EQ(x.ban->calls.load(), 1);
  // The eleventh entry repeats a valid code, so only the length of the list can cause the refusal.
  codes.push_back("45678");
  auto eleven = ValidataCode(*x.f.h, base::Context(), {"5", true}, codes, user);
  EXPECT_FALSE(eleven.check.Valid);
  // This has to stop the test, since the next line reads an error that exists only on failure.
  ASSERT_FALSE(eleven.err);
  EXPECT_EQ(eleven.err.error().Text(), kTooManyCodes);
  EXPECT_EQ(x.ban->calls.load(), 1);
}

TEST(ValidataCode, CountryWithoutCodesIsValidWithoutCountingOrReading) {
  CodeFixture x;
  // Without the table a read would fail: the answer shows none was made.
  x.store.Exec("drop table user_codes");
  auto res = ValidataCode(*x.f.h, base::Context(), {"5", true}, {"1"}, x.User(false));
  EXPECT_TRUE(res.check.Valid);
  // Valid here does not mean that a code matched: "1" is wrong, and no code or name is reported.
  EXPECT_TRUE(res.check.Code.empty() && res.check.Name.empty());
  EXPECT_TRUE(res.err);
  EXPECT_EQ(x.ban->calls.load(), 0);
}

TEST(ValidataCode, AStoreFailureIsNotValid) {
  CodeFixture x;
  x.store.Exec("drop table user_codes");
  // "45678" comes from the configuration, yet the call still fails without the table: a configured
  // code does not spare the read.
  auto res = ValidataCode(*x.f.h, base::Context(), {"5", true}, {"45678"}, x.User(true));
  EXPECT_FALSE(res.check.Valid);
  ASSERT_FALSE(res.err);
  // The table's name in the text ties the failure to the read and not to a refused code.
  EXPECT_NE(res.err.error().Text().find("user_codes"), std::string::npos) << res.err.error().Text();
}

TEST(ValidataCode, ABannedCustomerFailsTheSaleWithTheRightCode) {
  CodeFixture x;
  const auto user = x.User(true);
  // Ten right codes pass, and the eleventh call for customer 77 is refused: successful checks use
  // up the allowance too.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_TRUE(ValidataCode(*x.f.h, base::Context(), {"77", true}, {"45678"}, user).check.Valid) << i;
  }
  auto refused = ValidataCode(*x.f.h, base::Context(), {"77", true}, {"45678"}, user);
  EXPECT_FALSE(refused.check.Valid);
  ASSERT_FALSE(refused.err);
  EXPECT_EQ(refused.err.error().Text(), kCodeRateLimited);
  models::CreateSaleModel sale;
  sale.UserId = {"77", true};
  sale.Code = {"77_45678", true};
  sale.SaleItems = {Item(false)};
  auto st = ValidateCodeSale(*x.f.h, base::Context(), user, sale);
  ASSERT_FALSE(st);
  // The sale reports the ban as a plain wrong code, although `ValidataCode` itself returned
  // `kCodeRateLimited`.
  EXPECT_EQ(st.error().Text(), kWrongCode);
  // Another customer is not touched by the ban.
  EXPECT_TRUE(ValidataCode(*x.f.h, base::Context(), {"78", true}, {"45678"}, user).check.Valid);
}

}  // namespace
}  // namespace handout
