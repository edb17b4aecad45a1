// The item routes of the started program over the seeded office: lists, the stock search, bulk
// placement, write-offs, problem reports, history and reorder; offline on the local store and
// online through the server-function stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/goods_testing.h"
#include "internal/frame/json_reply.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"
#include "internal/qxshk/qxshk.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "internal/storage/storage.h"

namespace goods {
namespace {

using frame::goods_testing::CallOk;
using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

std::unique_ptr<Started> StartOffline() {
  auto s = Started::Offline();
  EXPECT_TRUE(s) << (s ? "" : s.error().Text());
  return s ? std::move(*s) : nullptr;
}

// The item ids of a list of item views, in reply order.
std::vector<std::int64_t> ShkIds(const std::string& body) {
  std::vector<models::ShkInOfficeViewModel> views;
  EXPECT_TRUE(base::FromJson(body, views)) << body;
  std::vector<std::int64_t> ids;
  for (const auto& v : views) ids.push_back(v.ShkId.Data);
  return ids;
}
std::vector<std::int64_t> Sorted(std::vector<std::int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The message of an error reply (its HTTP status is 200 for every code but 401 and 407).
std::string ErrorOf(const e2e::Reply_t& r, std::int64_t want_code = 400) {
  frame::ErrorModel_t e;
  if (!base::FromJson(r.body, e)) return "<not an error: " + r.body + ">";
  EXPECT_EQ(e.Error.Code, want_code) << r.body;
  return e.Error.Message;
}

void Exec(const Started& s, const std::string& sql) {
  auto st = s.Exec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().Text();
}

// Makes an item need return (cancelled) and, with `dispose`, due for disposal here as well.
std::string Cancel(std::int64_t shk, bool dispose = false) {
  std::string sql =
      base::Sprintf("update sio set cancel_dt = '2026-01-01 10:00:00', cancel_type = 1 where shk_id = %v;", shk);
  if (dispose) sql += base::Sprintf("update position set sale_conditions = 4 where rid = 'R%v';", shk);
  return sql;
}

// `count` items on wavebreaker cell `cell`, with their positions, numbered from `from` on: a
// cell of a large office.
std::string LongCell(std::int64_t cell, std::int64_t from, std::int64_t count) {
  return base::Sprintf(
      "with recursive n(i) as (select %v union all select i + 1 from n where i < %v) "
      "insert into position(rv, rid, user_id, user_name, user_phone, nm_id, price, photo_count, brand_name, "
      "imt_name, tech_size) select 1, 'L%v-' || i, 'U' || i, 'Покупатель ' || i, 79990000000 + i, 100000 + i, "
      "1000 + i, 3, 'Бренд', 'Футболка с длинным названием', 'M' from n;"
      "with recursive n(i) as (select %v union all select i + 1 from n where i < %v) "
      "insert into sio(shk_id, location_id, location_type_id, user_id, rid, barcode, qxsticker_id) "
      "select 8000000 + %v * 10000 + i, %v, 6, 'U' || i, 'L%v-' || i, '20' || i, 500000 + i from n;",
      from, from + count - 1, cell, from, from + count - 1, cell, cell, cell);
}

TEST(ItemsOffline, ListsByLocationForReturnAndInTransferBoxes) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  struct Case {
    std::string target;
    std::vector<std::int64_t> ids;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/storage/on-place", {2002, 2004, 2005, 2011}},  // wavebreaker cells by default
           {"/api/storage/on-place?locationType=3", {2001, 2006}},
           {"/api/storage/on-place?locationId=12&locationType=3", {2001}},
           {"/api/storage/on-place?locationId=99", {}},
           {"/api/items/inTransferBox?boxId=700", {2003, 2008}},
           {"/api/items/inTransferBox?boxId=701", {}},
       }) {
    auto r = CallOk(*s, c.target);
    EXPECT_EQ(Sorted(ShkIds(r.body)), c.ids) << c.target << "\n" << r.body;
  }
  for (const char* bad : {"", "?boxId=0", "?boxId=-5", "?boxId=abc"}) {
    EXPECT_EQ(ErrorOf(CallOk(*s, std::string("/api/items/inTransferBox") + bad)), "Невалидные данные") << bad;
  }
  EXPECT_EQ(CallOk(*s, "/api/items/inTransferBoxes").body,
            R"([{"boxId":700,"locationName":"Приходная коробка 700","shkIds":"2003,2008","shkCount":2}])"
            "\n");

  EXPECT_EQ(CallOk(*s, "/api/items/return").body, "[]\n");
  EXPECT_EQ(CallOk(*s, "/api/items/for-util").body, "[]\n");
  // Cancelled: 2001 on a shelf goes back; 2012 already lies in a return box; 2004 is disposed of here.
  Exec(*s, Cancel(2001) + Cancel(2012) + Cancel(2004, true));
  EXPECT_EQ(ShkIds(CallOk(*s, "/api/items/return").body), std::vector<std::int64_t>{2001});
  EXPECT_EQ(ShkIds(CallOk(*s, "/api/items/for-util").body), std::vector<std::int64_t>{2004});

  EXPECT_EQ(CallOk(*s, "/api/items/courier_events").body, "null\n");
  Exec(*s,
       "insert into courier_task(task_uid, event_name, event_dt, sm_id) values "
       "('t-1', 'task_assigned', '2026-01-02T10:00:00+03:00', 100), ('t-2', 'task_closed', '2026-01-02', 100)");
  auto events = CallOk(*s, "/api/items/courier_events");
  EXPECT_NE(events.body.find(R"("task_uid":"t-1")"), std::string::npos) << events.body;
  EXPECT_EQ(events.body.find("t-2"), std::string::npos) << events.body;
}

// The listing by location is written item by item as the store hands the rows over: it must be
// byte for byte the list of the item views of the location read.
TEST(ItemsOffline, ListingByLocationIsTheJsonOfTheItemViewsOfTheLocationRead) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  const std::string folder = s->program().folder();
  config::Config_t cfg;
  ASSERT_TRUE(config::OpenWith("", folder + "/configs/config.conf", cfg, ""));
  messages::Set(cfg.Messages);  // the cell and status texts as the program has them
  struct Restore {
    ~Restore() { messages::Set({}); }  // the other tests of this process read the empty map
  } restore;
  // A rejected item and one without a customer name, whose phone is shown masked; and a cell
  // holding more items than a reply is held for, whose listing leaves in pieces.
  Exec(*s, Cancel(2002) + "update position set user_name = null where rid = 'R2004';" + LongCell(77, 0, 1500));
  auto pool = storage::Open("sqlite3", "file:" + folder + "/database.sqlite?mode=ro&_busy_timeout=5000", 1, 1);
  ASSERT_TRUE(pool);
  db_sqlite::QXRBO_t store(db_qxrbo::DbEntry_t{*pool, "localhost"});
  models::WebUser_t user;
  struct Case {
    std::string target;
    null::Int64 location, type;
    bool long_listing;  // past what a reply is held for
  };
  for (const Case& c : std::vector<Case>{
           {"/api/storage/on-place", {}, models::LocWavebreakerCell, true},
           {"/api/storage/on-place?locationType=3", {}, models::LocShelf, false},
           {"/api/storage/on-place?locationId=99", {99, true}, models::LocWavebreakerCell, false},
           {"/api/storage/on-place?locationId=77", {77, true}, models::LocWavebreakerCell, true},
       }) {
    auto items = store.RO_sio_get_by_location(base::Context::Background(), {frame::goods_testing::kOffice, true},
                                              c.location, c.type);
    ASSERT_TRUE(items.ok()) << items.err->Text();
    std::vector<models::ShkInOfficeViewModel> views;
    for (const auto& item : items.value) views.push_back(models::NewShkInOfficeViewModel1(user, item));
    auto want = base::ToJson(views);
    ASSERT_TRUE(want);
    const auto reply = CallOk(*s, c.target);
    EXPECT_EQ(reply.body, *want + "\n") << c.target;
    EXPECT_EQ(reply.header.Get("Content-Type"), "application/json") << c.target;
    // Held and answered with its length while short; sent in pieces once long.
    EXPECT_EQ(want->size() > frame::JsonReply_t::kStreamFrom, c.long_listing) << c.target;
    EXPECT_EQ(reply.header.Get("Transfer-Encoding"), c.long_listing ? "chunked" : "") << c.target;
    EXPECT_EQ(reply.header.Has("Content-Length"), !c.long_listing) << c.target;
  }
}

// A row that cannot be read fails the listing: answered as an error while nothing has left,
// by cutting the connection once pieces have, so that no cut listing passes for a whole one.
TEST(ItemsOffline, AListingThatFailsAfterItsFirstPiecesLeftIsCutOff) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  // The unreadable row is the last one read: the position's latitude is no number.
  const std::string bad = base::Sprintf(
      "insert into position(rv, rid, lat) values (1, 'BAD', 'north');"
      "insert into sio(shk_id, location_id, location_type_id, rid) values (%v, %v, 6, 'BAD');",
      std::int64_t{9000000}, std::int64_t{78});
  Exec(*s, LongCell(78, 0, 1500) + LongCell(79, 5000, 3) + bad +
               "insert into sio(shk_id, location_id, location_type_id, rid) values (9000001, 79, 6, 'BAD');");

  auto cut = s->Call("/api/storage/on-place?locationId=78");
  EXPECT_FALSE(cut) << "a whole reply of " << (cut ? std::to_string(cut->body.size()) : "") << " bytes";

  auto refused = CallOk(*s, "/api/storage/on-place?locationId=79");
  EXPECT_NE(ErrorOf(refused).find("Scan error"), std::string::npos) << refused.body;
  // The program goes on answering.
  EXPECT_EQ(ShkIds(CallOk(*s, "/api/storage/on-place?locationId=12&locationType=3").body),
            std::vector<std::int64_t>{2001});
}

TEST(ItemsOffline, SearchFindsByEachPassAndStopsAtTheFirstThatFinds) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  // A letter barcode, and a customer whose name begins like an item number.
  Exec(*s,
       "update sio set barcode = 'AbЖ-77' where shk_id = 2011;"
       "update position set user_name = '2004 Клиент' where rid = 'R2010';");
  struct Case {
    std::string input;
    std::vector<std::int64_t> ids;
  };
  for (const Case& c : std::vector<Case>{
           {"32001", {2001}},                    // sticker number
           {qxshk::EncodeFullV1(2005), {2005}},  // item sticker
           {"SAFP555", {2001}},                  // safe pack
           {"#QN2003;a1", {2003}},               // goods text
           {"aBж", {2011}},                      // barcode prefix, any case
           {"4600000020", {2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2012}},  // a barcode beginning
           {"460000002004 XYZ", {2004}},     // a text beginning with the whole barcode
           {"2004", {2004}},                 // the code hides the customer named "2004 Клиент"
           {"анн", {2001, 2002, 2003}},      // a name's beginning, in another case
           {"клиент", {2010}},               // a later word of the name
           {"0000002", {2004, 2005, 2006}},  // a run of the phone
           {"НН", {2001, 2002, 2003}},       // a piece inside a name, in another case
           {"нечто", {}},
       }) {
    auto r = CallOk(*s, "/api/items/search?input=" + http::QueryEscape(c.input));
    EXPECT_EQ(Sorted(ShkIds(r.body)), c.ids) << c.input << "\n" << r.body;
  }
  EXPECT_EQ(ErrorOf(CallOk(*s, "/api/items/search")), "Не указан критерий поиска");
  EXPECT_EQ(ErrorOf(CallOk(*s, "/api/items/search?input=")), "Не указан критерий поиска");
}

TEST(ItemsOffline, BulkPlacementLandsWithItsSyncMessage) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  auto r = CallOk(*s, "/api/items/put-shks", "POST", R"([{"shkId":2001,"locationId":4,"locationTypeId":6}])");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(s->Rows("select location_id, location_type_id from sio where shk_id = 2001"), (Rows_t{{"4", "6"}}));
  EXPECT_EQ(s->Rows("select json_extract(data, '$.shk_id'), json_extract(data, '$.location_id') from queue_out "
                    "where type = 'sio'"),
            (Rows_t{{"2001", "4"}}));
  EXPECT_EQ(ErrorOf(CallOk(*s, "/api/items/put-shks", "POST", R"({"shkId":2001})"), 405).empty(), false);
  EXPECT_EQ(s->Rows("select count(*) from queue_out"), (Rows_t{{"1"}}));
}

// The day's placements of an item on shelves and cells are limited to ten, and one write that
// lists the item several times uses up one placement per listing.
TEST(ItemsOffline, OneWriteCountsItsOwnPlacementsAgainstTheDailyLimit) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  struct Case {
    int stored;  // placements of 2001 today before the write
    int listed;  // how often the write lists 2001 for shelf 12
    bool refused;
  };
  const std::vector<Case> cases = {
      {0, 11, true}, {0, 10, false}, {7, 3, false}, {7, 4, true}, {9, 2, true}, {10, 1, true}, {0, 1, false},
  };
  for (const Case& c : cases) {
    Exec(*s, "delete from hist_shk_on_place_cnt; delete from queue_out;");
    if (c.stored > 0) {
      Exec(*s, base::Sprintf("insert into hist_shk_on_place_cnt(dt, shk_id, cnt) values (date('now'), 2001, %v)",
                             c.stored));
    }
    std::string body = "[";
    for (int i = 0; i < c.listed; ++i) {
      body += std::string(i > 0 ? "," : "") + R"({"shkId":2001,"locationId":12,"locationTypeId":3})";
    }
    body += "]";
    const std::string name = base::Sprintf("%v stored, %v listed", c.stored, c.listed);
    auto r = CallOk(*s, "/api/items/put-shks", "POST", body);
    const int count = c.refused ? c.stored : c.stored + c.listed;
    if (c.refused) {
      EXPECT_EQ(ErrorOf(r), "Превышен лимит раскладки ШК 2001 на полку за сутки.") << name;
    } else {
      EXPECT_EQ(r.body, "") << name;
    }
    EXPECT_EQ(s->Rows("select coalesce(sum(cnt), 0) from hist_shk_on_place_cnt where shk_id = 2001"),
              (Rows_t{{std::to_string(count)}}))
        << name;
    EXPECT_EQ(s->Rows("select count(*) from queue_out"), (Rows_t{{std::to_string(c.refused ? 0 : c.listed)}})) << name;
  }
  // Another item's placements in the same write are its own.
  Exec(*s,
       "delete from hist_shk_on_place_cnt; delete from queue_out;"
       "insert into hist_shk_on_place_cnt(dt, shk_id, cnt) values (date('now'), 2001, 9)");
  EXPECT_EQ(CallOk(*s, "/api/items/put-shks", "POST",
                   R"([{"shkId":2001,"locationId":12,"locationTypeId":3},)"
                   R"({"shkId":2006,"locationId":12,"locationTypeId":3},)"
                   R"({"shkId":2006,"locationId":14,"locationTypeId":3}])")
                .body,
            "");
  EXPECT_EQ(s->Rows("select shk_id, cnt from hist_shk_on_place_cnt order by shk_id"),
            (Rows_t{{"2001", "10"}, {"2006", "2"}}));
}

TEST(ItemsOffline, WriteOffsLeaveTheStockWithHistoryAndSyncMessages) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  auto in_stock = [&](std::int64_t shk) {
    return s->Rows(base::Sprintf("select count(*) from sio where shk_id = %v", shk)) == Rows_t{{"1"}};
  };
  // The act needs both values; the reason is read but not stored.
  EXPECT_EQ(ErrorOf(CallOk(*s, "/api/items/createActByShk?boxId=2001")), "Невалидные данные");
  EXPECT_EQ(ErrorOf(CallOk(*s, "/api/items/createActByShk?reasonId=3")), "Невалидные данные");
  EXPECT_TRUE(in_stock(2001));
  auto act = CallOk(*s, "/api/items/createActByShk?boxId=2001&reasonId=3");
  EXPECT_EQ(act.body, "");
  EXPECT_FALSE(in_stock(2001));
  EXPECT_EQ(s->Rows("select delete_type, context from hist_sio where shk_id = 2001 and delete_type is not null"),
            (Rows_t{{"8", "sio_not_found"}}));
  EXPECT_EQ(s->Rows("select json_extract(data, '$.office_id'), json_extract(data, '$.employee_id'), "
                    "json_extract(data, '$.is_deleted'), json_extract(data, '$.delete_type') from queue_out "
                    "where type = 'sio' and json_extract(data, '$.shk_id') = 2001"),
            (Rows_t{{"7001", "1001", "1", "8"}}));

  // Disposal: 2004 is due, 2005 is not.
  Exec(*s, Cancel(2004, true) + Cancel(2005));
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{
           {"[2004,9999]", "ШК 9999 не найдены в офисе"},
           {"[9998,2005,9999]", "ШК 9998,9999 не найдены в офисе"},
           {"[2005,2004]", "ШК 2005 не подлежат утилизации"},
       }) {
    EXPECT_EQ(ErrorOf(CallOk(*s, "/api/items/utilize", "POST", c.body)), c.error) << c.body;
  }
  EXPECT_FALSE(ErrorOf(CallOk(*s, "/api/items/utilize", "POST", R"({"ids":[2004]})"), 405).empty());
  EXPECT_TRUE(in_stock(2004));
  EXPECT_EQ(CallOk(*s, "/api/items/utilize", "POST", "[2004]").body, "");
  EXPECT_FALSE(in_stock(2004));
  EXPECT_TRUE(in_stock(2005));
  EXPECT_EQ(s->Rows("select delete_type from hist_sio where shk_id = 2004 and delete_type is not null"),
            (Rows_t{{"7"}}));
  EXPECT_EQ(s->Rows("select count(*) from queue_out where type = 'sio' and json_extract(data, '$.shk_id') = 2004"),
            (Rows_t{{"1"}}));

  // The lost report: items that need return on cells and shelves only.
  Exec(*s, Cancel(2002) + Cancel(2006) + Cancel(2003) + Cancel(2012));
  EXPECT_EQ(CallOk(*s, "/api/storage/report-lost").body, "");
  EXPECT_FALSE(in_stock(2002));
  EXPECT_FALSE(in_stock(2006));
  EXPECT_TRUE(in_stock(2003));   // incoming box
  EXPECT_TRUE(in_stock(2012));   // return box
  EXPECT_FALSE(in_stock(2005));  // cancelled above, on cell 2
  EXPECT_EQ(s->Rows("select count(*) from hist_sio where delete_type = 8"), (Rows_t{{"4"}}));
}

TEST(ItemsOffline, FindShowsTheItemAndDefectReportsQueueTheirMessages) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  // The lookup reads what the boxes bring and the item repository, not the stock.
  for (const std::string input : {"2003", "32003", "#QN2003;a1"}) {
    auto r = CallOk(*s, "/api/storage/find?input=" + http::QueryEscape(input));
    models::ShkInOfficeViewModel v;
    ASSERT_TRUE(base::FromJson(r.body, v)) << r.body;
    EXPECT_EQ(v.ShkId.Data, 2003) << input;
    EXPECT_NE(r.body.find(R"("defect_reasons":null,"substitution_reasons":null)"), std::string::npos) << r.body;
  }
  EXPECT_EQ(ErrorOf(CallOk(*s, "/api/storage/find?input=999999")), "Шк не найден");

  const std::string put = "/api/storage/v2/put-defect-shks";
  EXPECT_EQ(ErrorOf(CallOk(*s, put, "POST", "[]")), "Невалидные данные");
  EXPECT_EQ(ErrorOf(CallOk(*s, put, "POST", "null")), "Невалидные данные");
  EXPECT_FALSE(ErrorOf(CallOk(*s, put, "POST", R"({"shkId":2001})"), 405).empty());
  EXPECT_EQ(ErrorOf(CallOk(*s, put, "POST", R"([{"shkId":2001},{"shkId":999}])")), "ШК 999 не найден в офисе.");
  // A report that names no item.
  EXPECT_EQ(ErrorOf(CallOk(*s, put, "POST", R"([{"shkId":2001},{"defectReasonId":3}])")), "Невалидные данные");
  EXPECT_EQ(ErrorOf(CallOk(*s, put, "POST", R"([{"shkId":null,"defectReasonId":3}])")), "Невалидные данные");
  EXPECT_EQ(s->Rows("select count(*) from queue_out"), (Rows_t{{"0"}}));
  auto ok = CallOk(*s, put, "POST", R"([{"shkId":2001,"substitutionId":4,"defectReasonId":3,"defectComment":"скол"}])");
  EXPECT_EQ(ok.body, "");
  EXPECT_EQ(s->Rows("select type from queue_out"), (Rows_t{{"defect_rid"}}));
}

TEST(ItemsOffline, HistoryOfTheDayAndOfOneItem) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  EXPECT_EQ(ErrorOf(CallOk(*s, "/api/history/by-shk")), "Невалидный ШК");
  Exec(*s, "delete from hist_sio");  // the seed's own rows
  EXPECT_EQ(CallOk(*s, "/api/history/by-shk?shkId=2001").body, "[]\n");
  for (const char* place : {R"([{"shkId":2001,"locationId":4,"locationTypeId":6}])",
                            R"([{"shkId":2001,"locationId":12,"locationTypeId":3}])"}) {
    ASSERT_EQ(CallOk(*s, "/api/items/put-shks", "POST", place).body, "");
  }
  // Stored newest first, answered oldest first.
  Exec(*s,
       "update hist_sio set log_dt = '2026-01-02 10:00:00', log_date = '2026-01-02' "
       "where shk_id = 2001 and location_type_id = 6;"
       "update hist_sio set log_dt = '2026-01-01 10:00:00', log_date = '2026-01-01' "
       "where shk_id = 2001 and location_type_id = 3;");
  std::vector<models::ShkHistoryViewModel> rows;
  auto by_shk = CallOk(*s, "/api/history/by-shk?shkId=2001");
  ASSERT_TRUE(base::FromJson(by_shk.body, rows)) << by_shk.body;
  ASSERT_EQ(rows.size(), 2u) << by_shk.body;
  EXPECT_EQ(rows[0].Location_type_id.Data, 3);
  EXPECT_EQ(rows[1].Location_type_id.Data, 6);
  EXPECT_EQ(rows[0].Time.Data.rfind("01.01.26 ", 0), 0u) << rows[0].Time.Data;  // the long form
  auto day = CallOk(*s, "/api/history/shk?dt=2026-01-02");
  rows.clear();
  ASSERT_TRUE(base::FromJson(day.body, rows)) << day.body;
  ASSERT_EQ(rows.size(), 1u) << day.body;
  EXPECT_EQ(rows[0].Time.Data.find('.'), std::string::npos) << rows[0].Time.Data;  // time of day only
  EXPECT_EQ(CallOk(*s, "/api/history/shk").body, "[]\n");                          // no date: no rows, no refusal
}

TEST(ItemsOffline, ReorderAndContentPassTheServiceAnswerOn) {
  auto s = StartOffline();
  ASSERT_TRUE(s);
  s->fake().Set("REORDER_SHK", "", fakeremote::Reply(500, "oops"));
  auto reorder = CallOk(*s, "/api/reorder/create", "POST");
  EXPECT_EQ(reorder.status, 200);
  EXPECT_EQ(reorder.body, "oops");
  s->fake().Set("REORDER_SHK", "", fakeremote::Json(R"({"ok":true})"));
  EXPECT_EQ(CallOk(*s, "/api/reorder/create?oldShkId=0x10&newShkId=17").body, R"({"ok":true})");
  auto sent = s->fake().Calls("REORDER_SHK");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Method, "POST");
  EXPECT_EQ(sent[0].Body, R"({"employee_id":1001,"dst_office_id":7001,"old_shk_id":null,"new_shk_id":null})");
  EXPECT_EQ(sent[1].Body, R"({"employee_id":1001,"dst_office_id":7001,"old_shk_id":16,"new_shk_id":17})");
  EXPECT_EQ(sent[1].Header.Get("Authorization"), "Bearer " + s->token());

  for (const char* bad : {"", "{", "not json"}) {
    EXPECT_EQ(ErrorOf(CallOk(*s, "/api/items/content", "POST", bad)), "not valid json body") << bad;
  }
  EXPECT_TRUE(s->fake().Calls("CONTENT").empty());
  s->fake().Set("CONTENT", "", fakeremote::Reply(418, "teapot"));
  auto content = CallOk(*s, "/api/items/content", "POST", R"({"nm":[1,2]})");
  EXPECT_EQ(content.status, 418);
  EXPECT_EQ(content.body, "teapot");
  auto asked = s->fake().Calls("CONTENT");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Body, R"({"nm":[1,2]})");
  EXPECT_EQ(asked[0].Header.Get("Authorization"), "Bearer " + s->token());
}

// The online edition: the same routes reach the server functions with the office, the employee
// and what the request named; the server's refusals reach the staff as their texts.
TEST(ItemsOnline, RoutesCallTheServerFunctions) {
  auto started = Started::Online();
  if (!started && Started::SkipReason(started.error())) GTEST_SKIP() << started.error().Text();
  ASSERT_TRUE(started) << started.error().Text();
  Started& s = **started;
  auto calls = [&](std::string_view fn) {
    std::vector<std::string> out;
    auto all = s.pg()->Calls();
    EXPECT_TRUE(all) << (all ? "" : all.error().Text());
    if (all) {
      for (const auto& c : *all) {
        if (c.fn == fn) out.push_back(c.args);
      }
    }
    return out;
  };
  auto pg = [&](const std::string& sql) {
    auto st = s.PgExec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  };

  EXPECT_EQ(Sorted(ShkIds(CallOk(s, "/api/items/search?input=анн").body)),
            (std::vector<std::int64_t>{2001, 2002, 2003}));
  EXPECT_EQ(ShkIds(CallOk(s, "/api/items/search?input=SAFP555").body), std::vector<std::int64_t>{2001});
  EXPECT_EQ(CallOk(s, "/api/storage/on-place?locationId=12&locationType=3").body, "[]\n");
  EXPECT_EQ(calls("ulvo.sio_get_by_location"), std::vector<std::string>{"[7001, 12, 3]"});
  EXPECT_EQ(CallOk(s, "/api/items/courier_events").body, "null\n");

  // The earliest of several rows is shown.
  pg("insert into standin.shk_get_v1_rows(create_dt, shk_id, subject_id) values "
     "('2026-01-03T00:00:00Z', 2001, 10), ('2026-01-01T00:00:00Z', 2002, 10), ('2026-01-02T00:00:00Z', 2003, 10)");
  models::ShkInOfficeViewModel found;
  ASSERT_TRUE(base::FromJson(CallOk(s, "/api/storage/find?input=32001").body, found));
  EXPECT_EQ(found.ShkId.Data, 2002);
  EXPECT_EQ(calls("ulvo.shk_get_v1"), std::vector<std::string>{R"([7001, 32001, null, "32001"])"});

  EXPECT_EQ(CallOk(s, "/api/history/by-shk?shkId=0x1F").body, "[]\n");
  EXPECT_EQ(CallOk(s, "/api/history/by-shk?shkId=017").body, "[]\n");
  EXPECT_EQ(CallOk(s, "/api/history/by-shk?shkId=ABC-12").body, "[]\n");
  EXPECT_EQ(CallOk(s, "/api/history/by-shk?shkId=").body, "[]\n");
  EXPECT_EQ(CallOk(s, "/api/history/shk?dt=nonsense").body, "[]\n");
  EXPECT_EQ(calls("ulvo.sio_get_hist"),
            (std::vector<std::string>{R"([7001, 31, "0x1F", null])", R"([7001, 15, "017", null])",
                                      R"([7001, null, "ABC-12", null])", R"([7001, null, "", null])",
                                      "[7001, null, null, null]"}));

  // Write-offs: the store's tags become the staff's texts, the first tag in order winning.
  pg("insert into standin.failures(fn, message) values ('ulvo.sio_not_found', 'x: shknotfound')");
  EXPECT_EQ(ErrorOf(CallOk(s, "/api/items/createActByShk?boxId=-3&reasonId=1")), "Товар не найден");
  pg("update standin.failures set message = 'SurplusNotVerified and EMPLOYEENOTFOUND' where fn = 'ulvo.sio_not_found'");
  EXPECT_EQ(ErrorOf(CallOk(s, "/api/items/createActByShk?boxId=2001&reasonId=1")), "Сотрудник не найден");
  pg("update standin.failures set message = 'some other refusal' where fn = 'ulvo.sio_not_found'");
  EXPECT_NE(ErrorOf(CallOk(s, "/api/items/createActByShk?boxId=2001&reasonId=1")).find("some other refusal"),
            std::string::npos);
  pg("delete from standin.failures");
  EXPECT_EQ(CallOk(s, "/api/items/createActByShk?boxId=2001&reasonId=1").body, "");
  EXPECT_EQ(calls("ulvo.sio_not_found").back(), "[7001, 1001, 2001]");

  pg("update standin.sio_get_all_rows set need_return = true where shk_id in (2002, 2003, 2006);"
     "update standin.sio_get_all_rows set need_utilization = true where shk_id = 2004;");
  EXPECT_EQ(CallOk(s, "/api/storage/report-lost").body, "");
  auto lost = calls("ulvo.sio_not_found");
  EXPECT_EQ(std::vector<std::string>(lost.end() - 2, lost.end()),
            (std::vector<std::string>{"[7001, 1001, 2002]", "[7001, 1001, 2006]"}));
  EXPECT_EQ(calls("ulvo.sio_get_all").back(), "[7001, null, [6, 3], null]");

  EXPECT_EQ(CallOk(s, "/api/items/utilize", "POST", "[2004,2004]").body, "");
  // Both elements, as sent: the id and the deletion flag each time.
  const auto sets = calls("ulvo.sio_set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].rfind("[7001, 1001, ", 0), 0u) << sets[0];
  auto count = [](const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(sets[0], R"(\"shk_id\":2004)") + count(sets[0], R"("shk_id": 2004)"), 2u) << sets[0];
  EXPECT_EQ(count(sets[0], R"(\"is_deleted\":true)") + count(sets[0], R"("is_deleted": true)"), 2u) << sets[0];
  EXPECT_EQ(CallOk(s, "/api/storage/v2/put-defect-shks", "POST", R"([{"shkId":2001,"defectReasonId":3}])").body, "");
  EXPECT_EQ(calls("ulvo.sio_set_defect_v1").size(), 1u);
}

}  // namespace
}  // namespace goods
