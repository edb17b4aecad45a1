// The browser application's bulk routes on the started program: the stock and box documents
// it downloads, and the operations it hands in, appended to the queue tables of the online
// database all or none per request, in array order, however long the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/store_goods.h"
#include "internal/models/views.h"

namespace goods {
namespace {

using frame::goods_testing::CallOk;
using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

// The error object of a reply, or an empty one (code 0) when the reply is none.
frame::Error_t ErrorOf(const e2e::Reply_t& r) {
  frame::ErrorModel_t e;
  if (!base::FromJson(r.body, e)) return {};
  return e.Error;
}

// A failed query is recorded as a failure and gives no rows, so the caller's comparison still runs
// without dereferencing an error.
Rows_t PgRows(const Started& s, const std::string& query) {
  auto rows = s.PgRows(query);
  EXPECT_TRUE(rows) << query << ": " << (rows ? "" : rows.error().Text());
  return rows ? *rows : Rows_t{};
}

// The assertion leaves only this helper: the calling test goes on after a failed statement, though
// it is marked as failed.
void PgExec(const Started& s, const std::string& sql) {
  auto st = s.PgExec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().Text();
}

constexpr std::string_view kEmptyQueues =
    "truncate pwa.queue_in_sio, pwa.queue_in_tb_in_finish_unpacking, pwa.queue_in_tbio;";

// Empties the three queue tables before each test, so that the counts and the reads in `seq` order
// see only the rows the test itself handed in.
class PwaOnline : public frame::goods_testing::OnlineSuite<PwaOnline> {
 protected:
  void SetUp() override {
    OnlineSuite::SetUp();
    // A skip or a fatal failure in the base `SetUp` returns from that function only. Without this
    // check the next line would use `started_` even though the start was skipped or failed.
    if (IsSkipped() || HasFatalFailure()) return;
    PgExec(*started_, std::string(kEmptyQueues));
  }
};

// The columns are the caller's office and employee, then those of `kSioColumns` in the same order.
// Reading the time at UTC keeps the expected text independent of the session's time zone, and
// `seq` gives the order of insertion.
constexpr std::string_view kSioSelect =
    "select office_id, employee_id, offline_dt at time zone 'UTC', shk_id, barcode, location_id, location_type_id, "
    "user_id, rid, price, currency_id, chrt_id, nm_id, sm_id, sfpack_id, qxsticker_id, goods_sticker, qx_item "
    "from pwa.queue_in_sio order by seq";

TEST_F(PwaOnline, PlacementsLandAsSentWithTheCallersIds) {
  // Holds both kinds of quotes, a semicolon and a comment mark. It must come back unchanged
  // because `InsertText` puts only parameter numbers into the statement, never a value. The body
  // below carries the same text with its double quote escaped for JSON.
  const std::string nasty = R"(a'b"; drop table pwa.queue_in_sio; --)";
  const std::string body =
      R"([{"shk_id":5},)"
      R"({"offline_dt":"2026-03-01T10:20:30Z","shk_id":6,"barcode":"a'b\"; drop table pwa.queue_in_sio; --",)"
      R"("location_id":12,"location_type_id":3,"bagId":77,"user_id":"700001","rid":"R6","price":12.5,)"
      R"("currency_id":643,"chrt_id":60006,"nm_id":50006,"sm_id":1,"sfpack_id":555,"qxsticker_id":30006,)"
      R"("goods_sticker":"#QN6;a1","qx_item":"#QN6;a1","office_id":1,"employee_id":2}])";
  auto r = CallOk(s(), "/api/pwa/put-shk", "POST", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // Both entries go into one statement with one column list, so the fields the first entry lacks
  // are written as NULL. The 77 sent as `bagId` turns up in no column.
  const Rows_t want = {
      {"7001", "1001", "<null>", "5", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>",
       "<null>", "<null>", "<null>", "<null>", "<null>", "<null>"},
      // The body's own office and employee ids are not fields of a placement and change nothing.
      {"7001", "1001", "2026-03-01 10:20:30", "6", nasty, "12", "3", "700001", "R6", "12.5", "643", "60006", "50006",
       "1", "555", "30006", "#QN6;a1", "#QN6;a1"},
  };
  EXPECT_EQ(PgRows(s(), std::string(kSioSelect)), want);
}

TEST_F(PwaOnline, EmptyOrBadListsWriteNothing) {
  struct Case {
    std::string body;
    bool refused;
  };
  // An empty list is no error: `PwaWrite` returns before it looks for a database. The others fail
  // while the body is parsed; the last one breaks off after a valid entry, and that entry must not
  // be written either.
  for (const Case& c :
       std::vector<Case>{{"[]", false}, {R"({"shk_id":5})", true}, {"[5]", true}, {R"([{"shk_id":5},)", true}}) {
    for (const char* route : {"/api/pwa/put-shk", "/api/pwa/finish-unpacking", "/api/pwa/accept-boxes"}) {
      auto r = CallOk(s(), route, "POST", c.body);
      // Refusals also travel as HTTP 200, so only the error object tells them from success, whose
      // body is empty.
      EXPECT_EQ(r.status, 200) << route << " " << c.body;
      if (c.refused) {
        EXPECT_EQ(ErrorOf(r).Code, 400) << route << " " << c.body << ": " << r.body;
      } else {
        EXPECT_EQ(r.body, "") << route;
      }
    }
  }
  EXPECT_EQ(PgRows(s(),
                   "select (select count(*) from pwa.queue_in_sio) + (select count(*) from "
                   "pwa.queue_in_tb_in_finish_unpacking) + (select count(*) from pwa.queue_in_tbio)"),
            Rows_t{{"0"}});
}

// Entry i gets number i + 1 and barcode "b" with the same number, so that a query can check each
// row against itself and its position. The entry at `bad_index` gets the number 0, which the
// table's check constraint refuses; the default -1 matches no entry.
std::string Placements(int count, int bad_index = -1) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ",";
    const int shk = i == bad_index ? 0 : i + 1;
    body += R"({"shk_id":)" + std::to_string(shk) + R"(,"barcode":"b)" + std::to_string(i + 1) + R"("})";
  }
  return body + "]";
}

// Far more rows than one statement may carry parameters for: several statements, one request.
constexpr int kLongList = 30'000;

// A placement takes 18 parameters, its 16 columns and the two ids, so one statement holds 65535 /
// 18 = 3640 rows. The 30000 entries need nine statements: eight full ones with 29120 rows and a
// last one with 880.
TEST_F(PwaOnline, ALongListIsWrittenWholeAndInOrder) {
  auto r = CallOk(s(), "/api/pwa/put-shk", "POST", Placements(kLongList));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // Every row, each once, in the order of the list, with the caller's ids.
  EXPECT_EQ(PgRows(s(),
                   "select count(*), count(distinct shk_id), "
                   "count(*) filter (where office_id = 7001 and employee_id = 1001 and barcode = 'b' || shk_id), "
                   "count(*) filter (where shk_id <> rn) "
                   "from (select *, row_number() over (order by seq) as rn from pwa.queue_in_sio) t"),
            (Rows_t{{"30000", "30000", "30000", "0"}}));
}

TEST_F(PwaOnline, ARefusedRowInTheMiddleLeavesNoRowOfTheRequest) {
  // The refused row lies several statements into the list, after rows already inserted.
  auto r = CallOk(s(), "/api/pwa/put-shk", "POST", Placements(kLongList, 15'000));
  // Index 15000 falls into the fifth statement, which starts at index 14560. The four before it
  // have already inserted 14560 rows, and these must vanish with the rollback.
  const frame::Error_t e = ErrorOf(r);
  EXPECT_EQ(e.Code, 400) << r.body;
  // The constraint's name shows that the database refused the row, not the parsing of the body,
  // which would have stopped the request before any insert.
  EXPECT_NE(e.Debug.find("queue_in_sio_shk_id_check"), std::string::npos) << r.body;
  EXPECT_EQ(PgRows(s(), "select count(*) from pwa.queue_in_sio"), Rows_t{{"0"}});
}

TEST_F(PwaOnline, UnpackingsKeepTheBoxDataAsJsonAndAcceptancesTheirBoxes) {
  auto r = CallOk(s(), "/api/pwa/finish-unpacking", "POST",
                  R"([{"offline_dt":"2026-03-01T10:00:00+03:00","transfer_box_id":700,"tare_scan":"TRBX700",)"
                  R"("transfer_box_data":{"items":[2003,2008],"note":"it's \"done\""}},)"
                  R"({"transfer_box_id":701},)"
                  R"({"transfer_box_id":702,"transfer_box_data":null}])");
  EXPECT_EQ(r.body, "");
  // The cast and `coalesce` keep two cases apart: an absent `transfer_box_data` is an SQL NULL and
  // reads "<null>", while a JSON null is stored as a value and reads "null". The object returns
  // with "note" before "items" because jsonb keeps its own key order, not the sender's. The time
  // sent as 10:00 at +03:00 reads 07:00 in UTC.
  EXPECT_EQ(PgRows(s(),
                   "select office_id, employee_id, offline_dt at time zone 'UTC', transfer_box_id, tare_scan, "
                   "coalesce(transfer_box_data::text, '<null>') from pwa.queue_in_tb_in_finish_unpacking order by seq"),
            (Rows_t{{"7001", "1001", "2026-03-01 07:00:00", "700", "TRBX700",
                     R"({"note": "it's \"done\"", "items": [2003, 2008]})"},
                    {"7001", "1001", "<null>", "701", "<null>", "<null>"},
                    {"7001", "1001", "<null>", "702", "<null>", "null"}}));

  // The empty object is still an entry: it becomes a row with the caller's ids and NULL everywhere
  // else.
  r = CallOk(s(), "/api/pwa/accept-boxes", "POST",
             R"([{"offline_dt":"2026-03-01T10:00:00Z","transfer_box_id":700,"tare_scan":"TRBX700"},{}])");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(PgRows(s(),
                   "select office_id, employee_id, offline_dt at time zone 'UTC', transfer_box_id, tare_scan "
                   "from pwa.queue_in_tbio order by seq"),
            (Rows_t{{"7001", "1001", "2026-03-01 10:00:00", "700", "TRBX700"},
                    {"7001", "1001", "<null>", "<null>", "<null>"}}));
}

TEST_F(PwaOnline, ReadsTheStockWithMaskedPhonesAndTheBoxDocuments) {
  // Old rows are deleted first because the list sizes are checked below. One phone is set and one
  // is null, to cover both paths of the masking.
  PgExec(s(),
         "delete from standin.pwa_sio_get_all_rows;"
         "insert into standin.pwa_sio_get_all_rows(shk_id, user_name, user_phone) values "
         "(2001, 'Анна', '+79991234567'), (2002, 'Борис', null);"
         "delete from standin.tb_out_doc_get_all_rows;"
         "insert into standin.tb_out_doc_get_all_rows(transfer_box_id, shk_id, shk_type_id, employee_id) values "
         "(800, 2012, 1, 1001);");
  auto r = CallOk(s(), "/api/items/get-all-shk");
  models::ShkInOfficePWAList items;
  ASSERT_TRUE(base::FromJson(r.body, items)) << r.body;
  ASSERT_EQ(items.size(), 2u) << r.body;
  EXPECT_EQ(items[0].ShkId.Data, 2001);
  // The names stay: the application shows them, only the phone is masked.
  EXPECT_EQ(items[0].UserName.Data, "Анна");
  // The first character and the last four stay and the rest become stars: 12 characters in, 12
  // out.
  EXPECT_EQ(items[0].UserPhone.Data, "+*******4567");
  // A missing phone stays null and does not turn into a masked text.
  EXPECT_FALSE(items[1].UserPhone.Valid);

  r = CallOk(s(), "/api/items/get-all-docs");
  std::vector<models::Tb_doc_t> docs;
  ASSERT_TRUE(base::FromJson(r.body, docs)) << r.body;
  ASSERT_EQ(docs.size(), 1u) << r.body;
  EXPECT_EQ(docs[0].Transfer_box_id.Data, 800);
  EXPECT_EQ(docs[0].Shk_id.Data, 2012);

  // With no rows left both routes must answer an empty array, not null, so the application can
  // always read a list.
  PgExec(s(), "delete from standin.pwa_sio_get_all_rows; delete from standin.tb_out_doc_get_all_rows;");
  EXPECT_EQ(CallOk(s(), "/api/items/get-all-shk").body, "[]\n");
  EXPECT_EQ(CallOk(s(), "/api/items/get-all-docs").body, "[]\n");
}

TEST(PwaOffline, WritesAnswerTheLocalStoresErrorAndReadsTheLocalLists) {
  auto started = Started::Offline();
  ASSERT_TRUE(started) << started.error().Text();
  const Started& s = **started;
  struct Case {
    std::string route;
    std::string table;
  };
  // One entry serves all three routes. It must not be an empty list, which would be answered as
  // success before the database is reached. The table's name in `Debug` shows that each route went
  // to its own queue.
  for (const Case& c : std::vector<Case>{{"/api/pwa/put-shk", "pwa.queue_in_sio"},
                                         {"/api/pwa/finish-unpacking", "pwa.queue_in_tb_in_finish_unpacking"},
                                         {"/api/pwa/accept-boxes", "pwa.queue_in_tbio"}}) {
    auto r = CallOk(s, c.route, "POST", R"([{"transfer_box_id":700,"shk_id":5}])");
    const frame::Error_t e = ErrorOf(r);
    EXPECT_EQ(e.Code, 400) << c.route << ": " << r.body;
    EXPECT_NE(e.Debug.find(c.table), std::string::npos) << c.route << ": " << r.body;
  }

  auto r = CallOk(s, "/api/items/get-all-shk");
  models::ShkInOfficePWAList items;
  ASSERT_TRUE(base::FromJson(r.body, items)) << r.body;
  EXPECT_FALSE(items.empty()) << r.body;
  for (const auto& it : items) {
    if (it.ShkId.Data == 2001) {
      // `GetAllShkPwa` masks the list after reading it, so the local store's phones are covered
      // like those of the online database.
      EXPECT_EQ(it.UserPhone.Data, "7******0001") << r.body;
    }
  }
  r = CallOk(s, "/api/items/get-all-docs");
  EXPECT_EQ(r.status, 200);
  // A list does not parse as an error object, so `ErrorOf` gives code 0 for it; a refusal would
  // give 400, even under HTTP 200.
  EXPECT_EQ(ErrorOf(r).Code, 0) << r.body;
}

}  // namespace
}  // namespace goods
