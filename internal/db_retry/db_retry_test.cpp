#include "internal/db_retry/db_retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/db_qxrbo/testing.h"
#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "lib/log/log.h"
#include "lib/log/testing.h"

namespace db_retry {
namespace {

using db_qxrbo::MockQXRBO;
using db_qxrbo::Out_t;
using db_qxrbo::QXRBO;
using ::testing::_;
using ::testing::Return;


null::Int64 I(std::int64_t v) { return {v, true}; }

// What one back-end answers; a back-end that must not be reached has no answer.
struct Answer {
  std::optional<std::int64_t> value;  // the value it returns (a partial one when it also fails)
  std::optional<std::string> err;
};

struct Case {
  std::string name;
  std::vector<std::optional<Answer>> backends;
  bool cancelled = false;  // the caller's context is done before the walk
  std::optional<std::int64_t> want_value;
  std::optional<std::string> want_err;
};

// A read with a value (RO_tb_out_get_carton) over a table of back-end outcomes.
TEST(Out2In1, WalksTheBackendsInOrder) {
  const std::vector<Case> cases = {
      {"first succeeds, second never called", {Answer{7, {}}, std::nullopt}, false, 7, {}},
      {"first fails, second succeeds", {Answer{{}, "A"}, Answer{8, {}}}, false, 8, {}},
      {"both fail: the last error, not joined", {Answer{{}, "A"}, Answer{{}, "B"}}, false, {}, "B"},
      {"cancelled: the first failure, second not called", {Answer{{}, "A"}, std::nullopt}, true, {}, "A"},
      {"cancelled but first succeeds", {Answer{5, {}}, std::nullopt}, true, 5, {}},
      {"last fails with a partial value", {Answer{{}, "A"}, Answer{4, "B"}}, false, 4, "B"},
      {"empty list: empty value, no error", {}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_qxrbo::QXRBO_list list;
    for (const auto& answer : c.backends) {
      auto mock = std::make_shared<MockQXRBO>();
      if (answer) {
        Out_t<null::Int64> out;
        if (answer->value) out.value = I(*answer->value);
        if (answer->err) out.err = base::Error(*answer->err);
        EXPECT_CALL(*mock, RO_tb_out_get_carton(_, I(42))).WillOnce(Return(out));
      } else {
        EXPECT_CALL(*mock, RO_tb_out_get_carton(_, _)).Times(0);
      }
      list.push_back(mock);
    }
    auto [ctx, cancel] = base::Context::Background().WithCancel();
    if (c.cancelled) cancel();
    auto got = Out2In1<&QXRBO::RO_tb_out_get_carton>(list, ctx, I(42));
    EXPECT_EQ(got.value, c.want_value ? I(*c.want_value) : null::Int64{});
    ASSERT_EQ(got.err.has_value(), c.want_err.has_value());
    if (c.want_err) {
      EXPECT_EQ(got.err->Text(), *c.want_err);
    }
  }
}

TEST(Out1In3, WriteOverEmptyListFails) {
  auto st = Out1In3<&QXRBO::RW_tb_out_create>({}, base::Context(), I(1), I(2), I(3));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "no store back-end");
}

TEST(Out2In3, WriteWithValueOverEmptyListFails) {
  auto out = Out2In3<&QXRBO::RW_sio_set_v1>({}, base::Context(), I(1), I(2), models::ShkInOfficeList{});
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->Text(), "no store back-end");
  EXPECT_FALSE(out.value.has_value());
}

// A read keeps its empty result and leaves an ERROR line, so a missing store is still seen.
TEST(Out1In3, ReadOverEmptyListSucceedsEmptyAndLogs) {
  db_qxrbo::Codes codes{{"k", "v"}};
  std::vector<std::string> lines;
  base::Status st;
  {
    logger::testing::CaptureLog log;
    st = Out1In3<&QXRBO::RO_user_codes_get>({}, base::Context(), I(1), null::String{"u", true}, codes);
    lines = log.Lines();
  }
  EXPECT_TRUE(st);
  EXPECT_EQ(codes.size(), 1u);
  EXPECT_THAT(lines, ::testing::ElementsAre("ERROR no store back-end"));
}

// The caller's map reaches every back-end tried, and what the one that succeeded put in stays.
TEST(Out1In3, InOutArgumentReachesEachBackend) {
  auto first = std::make_shared<MockQXRBO>();
  auto second = std::make_shared<MockQXRBO>();
  db_qxrbo::Codes codes;
  EXPECT_CALL(*first, RO_user_codes_get(_, I(1), null::String{"u", true}, _))
      .WillOnce([&](const base::Context&, null::Int64, null::String, db_qxrbo::Codes& m) -> base::Status {
        EXPECT_EQ(&m, &codes);
        return base::Fail("down");
      });
  EXPECT_CALL(*second, RO_user_codes_get(_, I(1), null::String{"u", true}, _))
      .WillOnce([&](const base::Context&, null::Int64, null::String, db_qxrbo::Codes& m) -> base::Status {
        EXPECT_EQ(&m, &codes);
        m["abc"] = "code03";
        return {};
      });
  auto st = Out1In3<&QXRBO::RO_user_codes_get>({first, second}, base::Context(), I(1), null::String{"u", true}, codes);
  EXPECT_TRUE(st);
  EXPECT_EQ(codes.at("abc"), "code03");
}

// A write that fails on the first back-end after the deadline passed is not sent to the second.
TEST(Out1In5, DeadlinePassedStopsAfterFailure) {
  auto first = std::make_shared<MockQXRBO>();
  auto second = std::make_shared<MockQXRBO>();
  auto [ctx, cancel] = base::Context::Background().WithTimeout(std::chrono::nanoseconds(0));
  EXPECT_CALL(*first, RW_tb_out_doc_set(_, _, _, _, _, _)).WillOnce(Return(base::Status(base::Fail("A"))));
  EXPECT_CALL(*second, RW_tb_out_doc_set(_, _, _, _, _, _)).Times(0);
  auto st = Out1In5<&QXRBO::RW_tb_out_doc_set>({first, second}, ctx, I(1), I(2), I(3), I(4), I(5));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "A");
}

// A list of only null entries is an empty list.
TEST(Out1In1, NullEntriesArePassedOver) {
  auto st = Out1In1<&QXRBO::RW_tb_out_close_all>({nullptr}, base::Context(), I(1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "no store back-end");
}

// A wrapped operation through Try with its access given by the caller.
TEST(Try, CallableWithExplicitAccess) {
  auto mock = std::make_shared<MockQXRBO>();
  Out_t<models::Db_version_t> v;
  v.value.Version = I(27);
  EXPECT_CALL(*mock, RO_db_version(_)).WillOnce(Return(v));
  auto got = Try(Access::kRead, [](QXRBO& b, const base::Context& c) { return b.RO_db_version(c); }, {mock},
                 base::Context());
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(got.value.Version, I(27));
  auto none = Try(Access::kWrite, [](QXRBO& b, const base::Context& c) { return b.RO_db_version(c); }, {},
                  base::Context());
  ASSERT_TRUE(none.err);
  EXPECT_EQ(none.err->Text(), "no store back-end");
}

static_assert(db_qxrbo::kWrites<&QXRBO::RW_uio_set>);
static_assert(!db_qxrbo::kWrites<&QXRBO::RO_user_codes_get>);

}  // namespace
}  // namespace db_retry
