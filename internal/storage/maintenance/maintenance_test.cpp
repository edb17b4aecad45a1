// The local maintenance jobs on the real schema: the health message, the position requests and
// the purge, with rows on both sides of every age limit.
#include "internal/storage/maintenance/maintenance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/storage/db_sqlite/handout_testing.h"
#include "localdb/localdb.h"

namespace maintenance {
namespace {

// Adds to the local database fixture the rows that tie a store to an office. Tests that expect
// outgoing messages call Bind first; the purge tests do without it.
class MaintenanceTest : public db_sqlite::handout_testing::LocalDbTest {
 protected:
  // Office 100, database 5 and version build-42 are the values the message tests look for again in
  // the queued JSON.
  void Bind() {
    Exec("insert into office(office_id, office_name, country, utc_time_zone) values (100, 'Пункт', 'RU', 3);"
         "insert into db_param(db_id) values (5);"
         "insert into app_param(app_ver) values ('build-42')");
  }
};

// ---- Health message ----

TEST_F(MaintenanceTest, HealthMessageCountsTheStoreWithoutItself) {
  Bind();
  // Three items, two incoming rows of which one has an error, and two outgoing rows of which one
  // has an error. The health message becomes a third outgoing row itself, yet the expected count
  // stays 2.
  Exec("insert into sio(shk_id, location_id, location_type_id) values (1, 1, 3), (2, 1, 3), (3, 1, 6);"
       "insert into queue_in(type, data, err_txt) values ('sio', '{}', null), ('stb', '{}', 'bad');"
       "insert into queue_out(type, data, err_txt) values ('sio', '{}', null), ('sio', '{}', 'refused')");
  ASSERT_TRUE(Png(ctx_, *db_));
  // The parentheses make this a scalar subquery, so it can stand as the argument of json_each.
  const std::string png = "(select data from queue_out where type = 'png')";
  // The comparison covers the order of the keys as well as their names; the values below are
  // listed in the same order.
  EXPECT_EQ(Column("select key from json_each(" + png + ")"),
            (std::vector<std::string>{"office_id", "db_id", "app_ver", "sio_count", "queue_in_count",
                                      "queue_in_count_errors", "queue_out_count", "queue_out_count_errors", "db_ver",
                                      "db_dirty"}));
  // The expected schema version is the number of embedded up migrations, so adding a migration
  // needs no change here. The closing 0 is db_dirty.
  EXPECT_EQ(Rows("select value from json_each(" + png + ")"),
            (std::vector<std::vector<std::string>>{
                {"100"}, {"5"}, {"build-42"}, {"3"}, {"2"}, {"1"}, {"2"}, {"1"},
                {std::to_string(localdb::Glob("migrate", "*.up.sql").size())}, {"0"}}));
}

// Having nothing to send is a success, not an error: the job passes and the queue stays empty.
TEST_F(MaintenanceTest, AStoreBoundToNoOfficeSendsNoHealthMessage) {
  ASSERT_TRUE(Png(ctx_, *db_));
  EXPECT_EQ(One("select count(*) from queue_out"), "0");
}

// ---- Position requests ----

TEST_F(MaintenanceTest, PositionsMissingLocallyAreAskedForOnceUntilTheRequestsAreSent) {
  Bind();
  // Items 1 and 2 share R1, which has no position, and item 3 has its position stored. The empty
  // text, '0', '-' and null of items 4 to 7 do not count as positions to ask for.
  Exec("insert into position(rv, rid) values (1, 'R2');"
       "insert into sio(shk_id, location_id, location_type_id, rid) values "
       "(1, 1, 3, 'R1'), (2, 1, 3, 'R1'), (3, 1, 3, 'R2'), (4, 1, 3, ''), (5, 1, 3, '0'), (6, 1, 3, '-'), "
       "(7, 1, 3, null)");
  ASSERT_TRUE(PositionRequery(ctx_, *db_));
  EXPECT_EQ(Column("select key from json_each((select data from queue_out limit 1))"),
            (std::vector<std::string>{"office_id", "db_id", "rid"}));
  // One message goes out per item, not per rid, so R1 appears twice.
  EXPECT_EQ(Rows("select type, data ->> 'office_id', data ->> 'db_id', data ->> 'rid' from queue_out order by log_id"),
            (std::vector<std::vector<std::string>>{{"position_requery", "100", "5", "R1"},
                                                   {"position_requery", "100", "5", "R1"}}));

  // While they wait, a new item without its position is not asked for.
  Exec("insert into sio(shk_id, location_id, location_type_id, rid) values (8, 1, 3, 'R8')");
  // The two waiting R1 requests hold back the whole run, including R8, which has never been asked
  // for.
  ASSERT_TRUE(PositionRequery(ctx_, *db_));
  EXPECT_EQ(One("select count(*) from queue_out"), "2");

  // Emptying the queue stands for the requests having been sent. The positions are still missing,
  // so R1 is asked for twice again, now along with R8.
  Exec("delete from queue_out");
  ASSERT_TRUE(PositionRequery(ctx_, *db_));
  EXPECT_EQ(Column("select data ->> 'rid' from queue_out order by log_id"),
            (std::vector<std::string>{"R1", "R1", "R8"}));
}

// ---- Purge ----

struct AgedTable {
  // Joined into the count query, and printed when a check fails so that the entry at fault can be
  // told.
  std::string table;
  // Whole days kept, counted back from the start of the current UTC day.
  int days;
  // An insert of one row; {id} is a distinct number, {t} the row's time (or date) expression.
  std::string insert;
};

// Replaces each occurrence of both marks: 'R{id}' with id "2" becomes 'R2'. The search goes on
// behind the inserted text, so a value containing its own mark could not loop forever. A plain
// '{}' in an insert matches neither mark and stays.
std::string Fill(std::string text, const std::string& id, const std::string& t) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{id}", id}, {"{t}", t}}) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

TEST_F(MaintenanceTest, PurgeKeepsEveryRowWrittenSinceTheStartOfTheDayThatManyDaysBack) {
  // Tables that store a bare date wrap the time in date(), so the row from one second before the
  // limit lands on the previous date and still falls outside.
  const std::vector<AgedTable> tables = {
      {"stb", 90, "insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, cr_dt) "
                  "values ('R{id}', {id}, 1, 100, 700, {t})"},
      {"position", 90, "insert into position(rv, rid, cr_dt) values (1, 'R{id}', {t})"},
      {"rid_canceled", 90, "insert into rid_canceled(rid, cr_dt) values ('R{id}', {t})"},
      {"shipping", 30, "insert into shipping(transfer_box_id, dst_office_id, ttn_id, shipping_id, cr_dt) "
                       "values ({id}, 1, 1, 1, {t})"},
      {"tb_io", 90, "insert into tb_io(employee_id, transfer_box_id, cr_dt) values (1, {id}, {t})"},
      {"tb_out", 90, "insert into tb_out(transfer_box_id, office_id, create_employee_id, date) "
                     "values ({id}, 100, 1, date({t}))"},
      {"hist_sio", 90, "insert into hist_sio(shk_id, log_dt) values ({id}, {t})"},
      {"hist_sale_tran_create", 90, "insert into hist_sale_tran_create(data, log_dt) values ('{}', {t})"},
      {"hist_saled", 7, "insert into hist_saled(shk_id, log_dt) values ({id}, {t})"},
      {"hist_shk_on_place_cnt", 2, "insert into hist_shk_on_place_cnt(dt, shk_id, cnt) values (date({t}), {id}, 1)"},
      {"hist_sale_by_user", 2, "insert into hist_sale_by_user(date, user_id, log_dt) values ({id}, 'U', {t})"},
      {"user_codes", 1, "insert into user_codes(user_id, date) values ({id}, date({t}))"},
      {"shk_repo", 30, "insert into shk_repo(shk_id, cr_dt) values ({id}, {t})"},
  };
  for (const AgedTable& t : tables) {
    // SQLite's 'now' is UTC. With 7 days on the 20th the limit is the 13th at 00:00:00: row 1 is
    // dated the 12th at 23:59:59, row 2 sits exactly on the limit and row 3 is from the current
    // moment.
    const std::string day = "'now', 'start of day', '-" + std::to_string(t.days) + " days'";
    Exec(Fill(t.insert, "1", "datetime(" + day + ", '-1 second')"));  // the day before: goes
    Exec(Fill(t.insert, "2", "datetime(" + day + ")"));                // the day itself: stays
    Exec(Fill(t.insert, "3", "datetime('now')"));                      // today: stays
  }
  // One run after all the tables are filled, so the limits are tested side by side and not each in
  // a purge of its own.
  ASSERT_TRUE(PurgeTables(ctx_, *db_));
  for (const AgedTable& t : tables) {
    EXPECT_EQ(One("select count(*) from " + t.table), "2") << t.table;
  }
}

TEST_F(MaintenanceTest, PurgeCountsWholeUtcDaysWhateverTheTimeForm) {
  // Row 2 tells whole days from a sliding window: 7 times 24 hours would drop it in a run later
  // than 00:30 UTC. Row 4 tells times from text: compared as text, its 01:00 would sort after
  // midnight of the limit day and stay.
  Exec("insert into hist_saled(shk_id, log_dt) values "
       "(1, datetime('now', 'start of day', '-8 days', '+23 hours')),"       // 23:00 eight days back: goes
       "(2, datetime('now', 'start of day', '-7 days', '+30 minutes')),"     // 00:30 seven days back: stays
       "(3, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'start of day', '-7 days', '-1 second')),"  // goes
       // 01:00 at +03:00 seven days back is 22:00 UTC the day before: goes
       "(4, strftime('%Y-%m-%d 01:00:00+03:00', 'now', 'start of day', '-7 days'))");
  ASSERT_TRUE(PurgeTables(ctx_, *db_));
  EXPECT_EQ(Column("select shk_id from hist_saled"), (std::vector<std::string>{"2"}));
}

TEST_F(MaintenanceTest, ClosedBoxesLeaveTheWorkListWhenDoneWithFromTheDayBeforeYesterday) {
  // The last second of yesterday, which is still too recent for a closed box to leave the list.
  const std::string late_yesterday = "datetime('now', 'start of day', '-1 second')";
  // The last second of the day before yesterday, so the two values lie on either side of the
  // limit, the start of yesterday.
  const std::string before_yesterday = "datetime('now', 'start of day', '-1 days', '-1 second')";
  Exec("insert into tb_out_in_work(transfer_box_id, create_employee_id, close_dt) values "
       "(701, 1, " + late_yesterday + "),"      // carton only, closed late yesterday: stays
       "(702, 1, " + before_yesterday + "),"    // carton only: goes
       "(703, 1, " + before_yesterday + "),"    // empty: goes
       "(704, 1, " + before_yesterday + "),"    // an item still in it: stays
       "(705, 1, " + before_yesterday + "),"    // a document still in it: stays
       "(706, 1, null),"                        // open: stays
       "(707, 1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-3 days'))");  // empty, another time form: goes
  // The type -11 documents are the cartons named above and do not hold a box back, while the type
  // 1 document keeps 705. Item 1 keeps 704 through location type 2; item 2 carries the number 703
  // under type 3, so box 703 still counts as empty.
  Exec("insert into tb_out_doc(employee_id, shk_id, shk_type_id, transfer_box_id) values "
       "(1, 9001, -11, 701), (1, 9002, -11, 702), (1, 9003, 1, 705);"
       "insert into sio(shk_id, location_id, location_type_id) values (1, 704, 2), (2, 703, 3)");
  ASSERT_TRUE(PurgeTables(ctx_, *db_));
  EXPECT_EQ(Column("select transfer_box_id from tb_out_in_work order by transfer_box_id"),
            (std::vector<std::string>{"701", "704", "705", "706"}));
}

TEST_F(MaintenanceTest, AFailingPurgeDeletesNothing) {
  // The stb row is far past its 90 days and would go in a purge that succeeds. Dropping a table
  // that the purge also covers makes the run fail.
  Exec("insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, cr_dt) "
       "values ('R', 1, 1, 100, 700, '2000-01-01 00:00:00');"
       "drop table shk_repo");
  EXPECT_FALSE(PurgeTables(ctx_, *db_));
  // The old row must be there whether its delete was undone or never reached.
  EXPECT_EQ(One("select count(*) from stb"), "1");
}

}  // namespace
}  // namespace maintenance
