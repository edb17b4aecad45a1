// The cell choice and write of the wavebreaker put over the seeded local office: which cell a
// customer's item goes to, what the answer counts, and that two puts at once never share a
// free cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/goods_testing.h"
#include "internal/frame/testing.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/office_activate.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "lib/log/testing.h"
#include "lib/pacemeter/storage.h"

namespace goods {
namespace {

using frame::goods_testing::GoodsOffice;
using frame::goods_testing::Rows_t;

null::Int64 I(std::int64_t v) { return {v, true}; }
null::String S(std::string v) { return {std::move(v), true}; }

// Each test gets its own office: a temporary directory with a SQLite database, a frame over it and
// a user of that office. Tests that need several fresh offices call TearDown and Make themselves,
// so the pair must work any number of times within one test.
class Cells : public ::testing::Test {
 protected:
  void SetUp() override { Make(true); }
  // The frame goes first because it was built over the config, then the config's pool entries, and
  // the files last, when the fixture no longer holds the database open.
  void TearDown() override {
    h_.reset();
    cfg_.DB.clear();
    std::filesystem::remove_all(dir_);
  }

  // With `seed` false the office is bound but holds none of the seeded goods, so every cell number
  // is free.
  void Make(bool seed) {
    messages::Set({{"Repeated", "Повтор"}, {"Error", "Ошибка"}, {"WavebreakerCell", "Ячейка"}});
    // The process id and the test name keep test processes that run side by side out of each
    // other's database.
    dir_ = std::filesystem::temp_directory_path() / ("cells_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    models::OfficeActivateOut_t office = e2e::TestOffice();
    // The office id is replaced before binding, so that the bound office and `user_` name the same
    // one.
    office.Office_id = I(frame::goods_testing::kOffice);
    ASSERT_TRUE(e2e::BindOffice(dir_.string(), office));
    if (seed) {
      ASSERT_TRUE(frame::goods_testing::ExecLocal(dir_.string(), frame::goods_testing::LocalSeedSql(GoodsOffice())));
    }
    frame::testing::MinimalConfig(cfg_, true);
    cfg_.Origin = {"sqlite", "sqlite", true};
    config::DB_t e;
    e.Driver = "sqlite3";
    e.Host = "localhost";
    e.Path = (dir_ / "database.sqlite").string();
    // The put reads and writes from two threads in the concurrency test. WAL lets reads go on
    // during a write, and the busy timeout makes a locked connection wait up to 10 seconds instead
    // of failing at once.
    auto pool = storage::Open("sqlite3", "file:" + e.Path + "?_journal_mode=WAL&_busy_timeout=10000", 4, 2);
    ASSERT_TRUE(pool) << pool.error().Text();
    e.DB = *pool;
    cfg_.DB["sqlite"] = e;
    auto made = frame::New(cfg_, pages_, shrd_);
    ASSERT_TRUE(made) << made.error().Text();
    h_ = std::move(*made);
    user_.OfficeId_ = I(frame::goods_testing::kOffice);
    user_.EmployeeId_ = I(frame::goods_testing::kEmployee);
  }

  db_sqlite::QXRBO_t Store() { return db_sqlite::QXRBO_t(db_qxrbo::DbEntry_t{cfg_.DB["sqlite"].DB, "localhost"}); }

  // The customer's items in the office, as the put reads them.
  models::ShkInOfficeList OfCustomer(const std::string& customer) {
    auto out = Store().RO_sio_get_all(ctx_, user_.OfficeId_, S(customer), std::nullopt, null::String{});
    EXPECT_FALSE(out.err) << out.err->Text();
    return out.value;
  }
  // The pointer leads into `items`, so the list must outlive it; null when the office holds no
  // such item.
  static const models::ShkInOffice* Find(const models::ShkInOfficeList& items, std::int64_t shk) {
    for (const auto& it : items) {
      if (it.ShkId.Data == shk) return &it;
    }
    return nullptr;
  }
  // An item arriving for `customer` that the office does not hold yet.
  static models::ShkInOffice NewItem(std::int64_t shk, const std::string& customer, null::Bool courier) {
    // The location stays unset. An absent previous type matches neither the repeated nor the
    // uncounted type, so such an item is counted and answers as a first put.
    models::ShkInOffice it;
    it.ShkId = I(shk);
    it.UserId = S(customer);
    it.IsCourier = courier;
    it.Srid = S("RN" + std::to_string(shk));
    return it;
  }
  std::string Where(std::int64_t shk) {
    auto rows = frame::goods_testing::QueryRows(cfg_.DB["sqlite"].DB,
                                                "select location_id || '/' || location_type_id from "
                                                "sio where shk_id = " +
                                                    std::to_string(shk));
    return rows && !rows->empty() ? (*rows)[0][0] : "<none>";
  }

  logger::testing::CaptureLog log_;
  base::Context ctx_;
  std::filesystem::path dir_;
  config::Config_t cfg_;
  pacemeter::Storage_t pages_{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd_{std::make_shared<shards::NoReadShards_t>()};
  // Declared after the config, pages and shards it is built from, so it is destroyed before them.
  std::unique_ptr<frame::Frame_t> h_;
  models::WebUser_t user_;
};

// A known "not courier", which differs from an absent flag: the choice compares presence as well
// as value.
const null::Bool kPickup{false, true};
const null::Bool kCourier{true, true};

TEST_F(Cells, CustomersItemsJoinTheirCellAndOthersTakeTheLowestFree) {
  struct Case {
    std::string name;
    std::string customer;
    std::int64_t shk;    // an item in the office (taken from the customer's items), or a new one
    null::Bool courier;  // for a new item
    std::int64_t cell;
    // Items already on the cell plus this one: 1 + 1 = 2 when joining, 0 + 1 = 1 on a free cell. A
    // repeated item is already among them, so the count stays 1.
    std::int64_t accepted;
    std::int64_t result;
  };
  const std::vector<Case> cases = {
      // Анна's boxed item: her own cell 3, counting all her cell items plus this one.
      {"item in the office joins the customer's cell", "700001", 2003, {}, 3, 2, 0},
      // Not in the office yet: the office list finds her cell.
      {"new item finds the cell in the office list", "700001", 9001, kPickup, 3, 2, 0},
      {"courier item of a pickup customer takes a free cell", "700001", 9002, kCourier, 4, 0 + 1, 0},
      {"unknown courier flag does not join a pickup cell", "700001", 9003, {}, 4, 1, 0},
      {"courier item joins the courier cell", "700002", 9004, kCourier, 2, 2, 0},
      {"pickup item joins the pickup cell", "700002", 9005, kPickup, 1, 2, 0},
      {"customer without a cell: cells 1, 2, 3, 5 are taken", "700099", 9006, kPickup, 4, 1, 0},
      // Already on its cell: written again, answered as repeated, not counted again.
      {"item already on its cell", "700001", 2002, {}, 3, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on the office as seeded.
    TearDown();
    Make(true);
    const auto items = OfCustomer(c.customer);
    const models::ShkInOffice* known = Find(items, c.shk);
    const models::ShkInOffice item = known ? *known : NewItem(c.shk, c.customer, c.courier);
    // An item the office holds comes with its customer's list, which lets the choice find the cell
    // there. A new item comes with an empty list, which forces the search through the office list.
    auto put = QxPutQxCell(*h_, ctx_, user_, known ? items : models::ShkInOfficeList{}, item);
    ASSERT_TRUE(put) << put.error().Text();
    EXPECT_EQ(put->CellId, I(c.cell));
    EXPECT_EQ(put->CellType, I(6));
    EXPECT_EQ(put->AcceptedCount, c.accepted);
    EXPECT_EQ(put->Result, I(c.result));
    EXPECT_EQ(put->Msg, c.result == 2 ? S("Повтор") : null::String{});
    EXPECT_EQ(put->UserId, S(c.customer));
    // The put takes its item by value, so `item` here still has the location from before the
    // write.
    EXPECT_EQ(put->PrevLocation.Location_id, item.Location_id);
    EXPECT_EQ(put->PrevLocation.LocationTypeId, item.LocationTypeId);
    EXPECT_EQ(put->Shk_id, I(c.shk));
    EXPECT_EQ(Where(c.shk), std::to_string(c.cell) + "/6");
  }
}

TEST_F(Cells, OwnCellReportsTheCustomersShelf) {
  const auto items = OfCustomer("700001");
  auto put = QxPutQxCell(*h_, ctx_, user_, items, *Find(items, 2003));
  ASSERT_TRUE(put) << put.error().Text();
  // Shelf and name come from the customer's first shelf item in the passed list; a cell found
  // through the office list would leave both unset.
  EXPECT_EQ(put->PlaceName, S("Полка 12"));
  EXPECT_EQ(put->ClientName, S("Анна"));
  EXPECT_EQ(put->Rid, S("R2003"));
  EXPECT_EQ(put->Qxsticker_id, I(GoodsOffice().Item(2003).qxsticker_id));
  // The write was queued for the server.
  auto sent = frame::goods_testing::QueryRows(cfg_.DB["sqlite"].DB,
                                              "select type, json_extract(data, '$.location_id') from queue_out");
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, (Rows_t{{"sio", "3"}}));
}

TEST_F(Cells, ReserveShelfItemIsPutWithoutCounting) {
  // Глеб's reserve item taken to the wavebreaker: he has no wavebreaker cell, so the lowest free.
  const auto items = OfCustomer(std::string(frame::goods_testing::kStockCustomer));
  auto put = QxPutQxCell(*h_, ctx_, user_, items, *Find(items, 2010));
  ASSERT_TRUE(put) << put.error().Text();
  EXPECT_EQ(put->Result, I(0));
  EXPECT_EQ(put->CellId, I(4));
  // The free cell starts at 0, and an item from the reserve skips the increment, though it still
  // answers as a first put.
  EXPECT_EQ(put->AcceptedCount, 0);
}

TEST_F(Cells, StockCellsFollowTheSameRulesWithTheirOwnCodes) {
  const std::string stock(frame::goods_testing::kStockCustomer);
  auto first = QxPutStockCell(*h_, ctx_, user_, {}, NewItem(9101, stock, kPickup));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Result, I(13));
  EXPECT_EQ(first->CellId, I(1));
  EXPECT_EQ(first->CellType, I(10));
  // The empty list sends the search to the office list, where one item already lies on stock cell
  // 1: 1 + 1 = 2.
  EXPECT_EQ(first->AcceptedCount, 2);
  EXPECT_EQ(Where(9101), "1/10");
  // Another stock customer: stock cell 1 is taken, wavebreaker cells do not count.
  auto other = QxPutStockCell(*h_, ctx_, user_, {}, NewItem(9102, "700098", kPickup));
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_EQ(other->CellId, I(2));
  EXPECT_EQ(other->AcceptedCount, 1);
  // Put again where it lies: repeated.
  const auto items = OfCustomer(stock);
  // The list is read again after the puts above, and item 2009 already has type 10, which is the
  // repeat type of this family.
  auto again = QxPutStockCell(*h_, ctx_, user_, items, *Find(items, 2009));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->Result, I(2));
  EXPECT_EQ(again->CellId, I(1));
}

// In an empty office both puts would choose cell 1 if the choice and the write were not under one
// lock. With it, the second sees {1} taken and gets 2.
TEST_F(Cells, ConcurrentFirstPutsOfTwoCustomersGetTwoCells) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TearDown();
    Make(false);
    // Sized before the threads start, so each writes only its own element; 0 remains if a put
    // fails.
    std::vector<std::int64_t> cells(2, 0);
    std::vector<std::thread> puts;
    for (int i = 0; i < 2; ++i) {
      // `i` is captured by value because the loop changes it; the rest may be captured by
      // reference because the threads are joined within the round.
      puts.emplace_back([&, i] {
        auto put = QxPutQxCell(*h_, ctx_, user_, {}, NewItem(9200 + i, "7100" + std::to_string(i), kPickup));
        if (put && put->CellId.Valid) cells[i] = put->CellId.Data;
      });
    }
    for (auto& t : puts) t.join();
    // Either customer may come first, so only the set is compared. A shared cell would collapse to
    // one element, and a failed put would leave a 0.
    EXPECT_EQ(std::set<std::int64_t>(cells.begin(), cells.end()), (std::set<std::int64_t>{1, 2}));
  }
}

TEST_F(Cells, StoreFailureEndsThePutWithoutAWrite) {
  // With an empty customer list the choice must read the office's items, so the missing table
  // fails the put before it reaches its write.
  ASSERT_TRUE(frame::goods_testing::ExecLocal(dir_.string(), "drop table sio"));
  auto put = QxPutQxCell(*h_, ctx_, user_, {}, NewItem(9300, "700001", kPickup));
  ASSERT_FALSE(put);
  EXPECT_NE(put.error().Text().find("sio"), std::string::npos) << put.error().Text();
  // The queue is a table of its own and can still be counted after the drop.
  auto sent = frame::goods_testing::QueryRows(cfg_.DB["sqlite"].DB, "select count(*) from queue_out");
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, (Rows_t{{"0"}}));
}

}  // namespace
}  // namespace goods
