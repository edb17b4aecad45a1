// The deployment's data settings as the started program applies them: the stock-cell customers
// at the wavebreaker, the content hosts in photo addresses, the product sites in page addresses
// (items and returns), the 18+ subjects in the courier sheets. Each is read from the
// configuration file and reaches the route without any other step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/models/return.h"
#include "internal/models/views.h"
#include "internal/models/wavebreaker.h"
#include "lib/base/record.h"

namespace handlers {
namespace {

using frame::goods_testing::Started;

// Every content host and two product sites under names of the test's own; the fixture's items
// are all of subject 10, which is 18+ here. The stock-cell customer is the fixture's (Глеб).
std::string SettingsYaml() {
  std::string hosts;
  for (int i = 1; i <= 26; ++i) hosts += (i > 1 ? ", " : "") + base::Sprintf("\"https://h%v.example\"", i);
  return "ContentHosts: [" + hosts + "]\n" +
         "ProductSites: {ru: \"https://site.ru\", by: \"https://site.by\"}\n"
         "AdultSubjects: [10]\n";
}

e2e::Reply_t Get(const Started& s, const std::string& path) {
  auto r = s.Call(path);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

class ConfiguredSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    frame::goods_testing::Options_t o;
    o.extra_yaml = SettingsYaml();
    auto office = Started::Offline(o);
    ASSERT_TRUE(office) << office.error().Text();
    s_ = std::move(*office);
  }
  std::unique_ptr<Started> s_;
};

TEST_F(ConfiguredSettings, AStockCustomersItemGoesOnHisStockCell) {
  // Глеб's item from the reserve stock shelf joins his stock cell 1, not a wavebreaker cell.
  models::WavebreakerScanResult r;
  const auto reply = Get(*s_, "/api/wavebreaker/put?shk=2010");
  ASSERT_TRUE(base::FromJson(reply.body, r)) << reply.body;
  EXPECT_EQ(r.Result, (null::Int64{13, true})) << reply.body;
  EXPECT_EQ(r.CellId, (null::Int64{1, true})) << reply.body;
  EXPECT_EQ(r.CellType, (null::Int64{10, true})) << reply.body;
  EXPECT_EQ(s_->Rows("select location_id, location_type_id from sio where shk_id = 2010"),
            (frame::goods_testing::Rows_t{{"1", "10"}}));
}

TEST_F(ConfiguredSettings, ItemsShowTheConfiguredPhotoHostAndProductSite) {
  std::vector<models::ShkInOfficeViewModel> items;
  const auto reply = Get(*s_, "/api/storage/on-place?locationId=12&locationType=3");
  ASSERT_TRUE(base::FromJson(reply.body, items)) << reply.body;
  ASSERT_EQ(items.size(), 1u) << reply.body;
  // Item 2001 is product 52001 of volume 0, served by the first host; the office is in "ru".
  EXPECT_EQ(items[0].ImgUrls, (std::vector<std::string>{"https://h1.example/vol0/part52/52001/images/big/1.webp"}));
  EXPECT_EQ(items[0].SiteUrl, (null::String{"https://site.ru/catalog/52001/detail.aspx", true}));
}

TEST_F(ConfiguredSettings, ACourierSheetMasksTheItemsOfAnAdultSubject) {
  std::vector<models::CourierQxCell> sheets;
  const auto reply = Get(*s_, "/api/wavebreaker/print-data-courier");
  ASSERT_TRUE(base::FromJson(reply.body, sheets)) << reply.body;
  ASSERT_EQ(sheets.size(), 1u) << reply.body;
  ASSERT_TRUE(sheets[0].Items);
  ASSERT_EQ(sheets[0].Items->size(), 1u);
  const models::CourierItem& item = sheets[0].Items->front();
  EXPECT_EQ(item.ShkId, (null::Int64{2005, true}));
  EXPECT_EQ(item.Name, (null::String{std::string(models::kAdultMask), true}));
  EXPECT_EQ(item.BrandName, (null::String{std::string(models::kAdultMask), true}));
  EXPECT_EQ(item.NmId, (null::Int64{models::kAdultMaskNmId, true}));
}

TEST_F(ConfiguredSettings, ReturnsCarryTheSiteOfTheSalesCountry) {
  // A sale in Belarusian roubles, its item a product with one photo.
  s_->fake().Set("BOSOURCE", "*", fakeremote::Json(R"([{"uid":"S1","currency":"933","dt":"2024-01-10T12:00:00Z",
    "sale":[{"rid":1,"shk_id":101,"chrt_id":11,"nm_id":555,"price":12.5}]}])"));
  s_->fake().Set("CONTENT", "*", fakeremote::Json(R"([{"chrt_id":11,"brand_name":"A","nm_id":555,"photo_count":1}])"));
  std::vector<models::ReturnGood> goods;
  const auto reply = Get(*s_, "/api/return/goods?qxuserId=U1");
  ASSERT_TRUE(base::FromJson(reply.body, goods)) << reply.body;
  ASSERT_EQ(goods.size(), 1u) << reply.body;
  EXPECT_EQ(goods[0].SiteUrl, (null::String{"https://site.by/catalog/555/detail.aspx", true}));
  EXPECT_EQ(goods[0].ImgUrls, (std::vector<std::string>{"https://h1.example/vol0/part0/555/images/big/1.webp"}));
}

}  // namespace
}  // namespace handlers
