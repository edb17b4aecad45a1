// The goods-flow fixture itself: the office lands in the store the program reads, and the
// staff member's requests reach the program in both editions.
#include "internal/frame/goods_testing.h"

#include <gtest/gtest.h>

namespace frame::goods_testing {
namespace {

// The store is opened read-only beside the running program, so what it shows is what BindOffice
// and the seed wrote before Start.
TEST(GoodsFixture, OfflineOfficeIsBoundAndSeeded) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  const frame::goods_testing::Rows_t rows =
      (*office)->Rows("select shk_id, location_id, location_type_id from sio order by shk_id");
  // The loop below pairs row i with item i, so a different count must stop the test here. The
  // pairing also relies on GoodsOffice listing its items by ascending shk_id, as the query sorts
  // them.
  ASSERT_EQ(rows.size(), frame::goods_testing::GoodsOffice().items.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const frame::goods_testing::Item_t& it = frame::goods_testing::GoodsOffice().items[i];
    EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(it.shk_id), std::to_string(it.location_id),
                                                 std::to_string(it.location_type)}));
  }
  EXPECT_EQ((*office)->Rows("select office_id from office"), (frame::goods_testing::Rows_t{{"7001"}}));
  // An empty queue at the start means that rows found there later come from a test's own calls,
  // not from seeding or startup.
  EXPECT_EQ((*office)->Rows("select count(*) from queue_out"), (frame::goods_testing::Rows_t{{"0"}}));
  auto ready = (*office)->Call("/debug/kube/readiness");
  ASSERT_TRUE(ready) << ready.error().Text();
  EXPECT_EQ(ready->status, 200);
}

TEST(GoodsFixture, OnlineStandinsAnswerTheOffice) {
  auto office = Started::Online();
  // Only a missing test server skips; every other startup error falls through to the assertion and
  // fails.
  if (!office && Started::SkipReason(office.error())) GTEST_SKIP() << office.error().Text();
  ASSERT_TRUE(office) << office.error().Text();
  auto n = (*office)->PgRows("select count(*) from standin.sio_get_all_rows");
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, (frame::goods_testing::Rows_t{{std::to_string(frame::goods_testing::GoodsOffice().items.size())}}));
  auto ready = (*office)->Call("/debug/kube/readiness");
  ASSERT_TRUE(ready) << ready.error().Text();
  EXPECT_EQ(ready->status, 200);
}

}  // namespace
}  // namespace frame::goods_testing
