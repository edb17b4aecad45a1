#include "internal/models/store_goods.h"

#include <gtest/gtest.h>

namespace models {
namespace {

// The lists reach the stores as their JSON text: the marketplace items as bytes, the defect
// reports as text; an unset field is written as null.
TEST(StoreGoods, ListsBindAsTheirJson) {
  MarketplaceBoxList_t items(1);
  items[0].Rid = {"r1", true};
  items[0].Price = {12.5, true};
  auto v = Value(items);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, base::SqlValue(base::SqlBlob{R"([{"user_shard_id":null,"rid":"r1","barcode":null,"price":12.5,)"
                                             R"("chrt_id":null,"nm_id":null,"shk_id":null,"qxsticker_id":null,"sm_id":null,)"
                                             R"("currency":null,"no_qx_sticker":null}])"}));
  EXPECT_EQ(*Value(MarketplaceBoxList_t{}), base::SqlValue(base::SqlBlob{"[]"}));

  Sio_set_defect_db_list_t defects(1);
  defects[0].Shk_id = {5, true};
  defects[0].Defect_comment = {"torn", true};
  EXPECT_EQ(*Value(defects),
            base::SqlValue(std::string(
                R"([{"shk_id":5,"substitution_reason_id":null,"defect_reason_id":null,"comment":"torn"}])")));
}

// The driver's score as the request body carries it.
TEST(StoreGoods, DriverScoreReadsItsBody) {
  DriverScore_t s;
  ASSERT_TRUE(base::FromJson(R"({"way_sheet_id":7,"driver_id":"d1","rating":4.5,"reasons":[1,2],"comment":"ok"})", s));
  EXPECT_EQ(s.Way_sheet_id, (null::Int64{7, true}));
  EXPECT_EQ(s.Reasons, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(s.Rating, (null::Float64{4.5, true}));
}

}  // namespace
}  // namespace models
