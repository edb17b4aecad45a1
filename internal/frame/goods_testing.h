#pragma once
// Test aids for the goods-flow handler tests: one small office with items in every kind of
// place, bound on the local store of a started program (offline) or loaded into the
// PostgreSQL stand-ins (online), and a staff member of that office to call it as.
//
//   auto office = Started::Offline();        // or Online(), which may skip
//   ASSERT_TRUE(office) << office.error().Text();
//   auto reply = (*office)->Call("/api/storage/move?shk=OPLC12");
//   auto rows = (*office)->Rows("select location_id from sio where shk_id = 2001");
//   auto sent = (*office)->Rows("select type, data from queue_out");
//   auto calls = (*office)->pg()->Calls();                 // online: what the server received
//
// The office (GoodsOffice) holds, by customer:
//   700001 Анна   2001 on shelf 12, 2002 on wavebreaker cell 3, 2003 in incoming box 700
//   700002 Борис  2004 on cell 1, courier items 2005 on cell 2 and 2006 on shelf 14
//   700003 Вера   2007 with a courier (900), 2008 in incoming box 700, 2012 in outgoing box 800
//   700004 Глеб   a stock-cell customer: 2009 on stock cell 1, 2010 on reserve stock shelf 5
//   700005 Дина   2011 on cell 5, courier flag unknown (null)
// Taken wavebreaker cells: 1, 2, 3, 5 (the lowest free one is 4). Анна is in the office.
// Incoming box 700 is in work, not yet accepted; outgoing box 800 is open.
//
// Include only from *_test.cpp files. A Started belongs to the test's thread; Call may be used
// from several threads at once.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/models/sale.h"
#include "internal/qxcode/qxcode.h"
#include "internal/storage/db_pg/pgtest/pgtest.h"
#include "internal/storage/storage.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/sql/sql.h"

namespace frame::goods_testing {

inline constexpr std::int64_t kOffice = 7001;
inline constexpr std::int64_t kEmployee = 1001;
// The office barcode a signed office token carries online ("OFFC" + 7-digit id + 3 digits).
inline constexpr std::string_view kOfficeShk = "OFFC0007001000";
inline constexpr std::int64_t kIncomingBox = 700;
inline constexpr std::int64_t kOutgoingBox = 800;
inline constexpr std::int64_t kCourierLocation = 900;
// The customer whose items go to stock cells (the configuration's StockCellUsers).
inline constexpr std::string_view kStockCustomer = "700004";

struct Customer_t {
  std::string id;
  std::string name;
  std::int64_t phone = 0;
};

// One item in the office. Empty texts and zero numbers are stored as NULL.
struct Item_t {
  std::int64_t shk_id = 0;
  std::int64_t location_id = 0;
  std::int64_t location_type =
      0;  // 1 incoming box, 2 outgoing box, 3 shelf, 4 courier, 6 cell, 10 stock cell, 11 reserve
  std::string user_id;
  std::optional<bool> is_courier;
  std::string barcode;
  std::int64_t qxsticker_id = 0;
  std::int64_t sfpack_id = 0;
  std::string qx_item;
  std::int64_t nm_id = 0;
  std::int64_t chrt_id = 0;
  std::int64_t sm_id = 0;
  std::string rid;  // "R<shk_id>" when empty
};

struct Office_t {
  std::vector<Customer_t> customers;
  std::vector<Item_t> items;
  std::vector<std::string> in_office;  // customers present in the office

  const Item_t& Item(std::int64_t shk) const {
    for (const Item_t& it : items) {
      if (it.shk_id == shk) return it;
    }
    static const Item_t none;
    return none;
  }
  const Customer_t& Customer(std::string_view id) const {
    for (const Customer_t& c : customers) {
      if (c.id == id) return c;
    }
    static const Customer_t none;
    return none;
  }
};

inline std::string RidOf(const Item_t& it) { return it.rid.empty() ? "R" + std::to_string(it.shk_id) : it.rid; }

inline const Office_t& GoodsOffice() {
  static const Office_t office = [] {
    Office_t o;
    o.customers = {{"700001", "Анна", 79990000001},
                   {"700002", "Борис", 79990000002},
                   {"700003", "Вера", 79990000003},
                   {"700004", "Глеб", 79990000004},
                   {"700005", "Дина", 79990000005}};
    auto item = [](std::int64_t shk, std::int64_t loc, std::int64_t type, std::string user,
                   std::optional<bool> courier) {
      Item_t it;
      it.shk_id = shk;
      it.location_id = loc;
      it.location_type = type;
      it.user_id = std::move(user);
      it.is_courier = courier;
      it.barcode = "46000000" + std::to_string(shk);
      it.qxsticker_id = 30000 + shk;
      it.nm_id = 50000 + shk;
      it.chrt_id = 60000 + shk;
      // Offline a courier delivery is told by its delivery method 5; the local store has no
      // unknown courier flag, so a null flag reads as 0 there.
      it.sm_id = courier.value_or(false) ? 5 : 1;
      return it;
    };
    o.items = {item(2001, 12, 3, "700001", false),
               item(2002, 3, 6, "700001", false),
               item(2003, kIncomingBox, 1, "700001", false),
               item(2004, 1, 6, "700002", false),
               item(2005, 2, 6, "700002", true),
               item(2006, 14, 3, "700002", true),
               item(2007, kCourierLocation, 4, "700003", true),
               item(2008, kIncomingBox, 1, "700003", false),
               item(2009, 1, 10, std::string(kStockCustomer), false),
               item(2010, 5, 11, std::string(kStockCustomer), false),
               item(2011, 5, 6, "700005", std::nullopt),
               item(2012, kOutgoingBox, 2, "700003", false)};
    // Other codes an item can be scanned by: a safe pack and a goods-sticker text.
    o.items[0].sfpack_id = 555;
    o.items[2].qx_item = "#QN2003;a1";
    o.in_office = {"700001"};
    return o;
  }();
  return office;
}

// ---- Seeding ----------------------------------------------------------------------------------

inline std::string SqlText(std::string_view s) {
  if (s.empty()) return "null";
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}
inline std::string SqlInt(std::int64_t v) { return v == 0 ? "null" : std::to_string(v); }
inline std::string SqlFlag(const std::optional<bool>& b, bool pg) {
  if (!b) return "null";
  if (pg) return *b ? "true" : "false";
  return *b ? "1" : "0";
}

// The statements that put `office` into a migrated local database already bound to kOffice.
inline std::string LocalSeedSql(const Office_t& office) {
  std::string sql =
      "insert into status(status_id, status_name, is_final) values (1, 'в пути', 0), (7, 'курьер', 0), "
      "(8, 'отказ', 1), (16, 'продан', 1), (28, 'на полке', 0);"
      "insert or ignore into payment_type_from_cc(payment_type, payment_type_id) values ('CRD', 1);";
  for (const Item_t& it : office.items) {
    const Customer_t& c = office.Customer(it.user_id);
    sql += base::Sprintf(
        "insert into position(rv, rid, dst_office_id, status_id, user_id, user_name, user_phone, nm_id, chrt_id, "
        "price, sm_id, payment_type, currency_iso, photo_count, brand_name, imt_name, tech_size, subject_id, "
        "sale_conditions) values (1, %v, %v, 1, %v, %v, %v, %v, %v, 100000, %v, 'CRD', 'RUB', 1, "
        "'Бренд', 'Товар %v', 'M', 10, 0);",
        SqlText(RidOf(it)), kOffice, SqlText(it.user_id), SqlText(c.name), SqlInt(c.phone), SqlInt(it.nm_id),
        SqlInt(it.chrt_id), SqlInt(it.sm_id), it.shk_id);
    sql += base::Sprintf(
        "insert into sio(shk_id, location_id, location_type_id, user_id, rid, price, chrt_id, nm_id, sm_id, barcode, "
        "sfpack_id, qxsticker_id, qx_item) values (%v, %v, %v, %v, %v, 100000, %v, %v, %v, %v, %v, %v, %v);",
        it.shk_id, it.location_id, it.location_type, SqlText(it.user_id), SqlText(RidOf(it)), SqlInt(it.chrt_id),
        SqlInt(it.nm_id), SqlInt(it.sm_id), SqlText(it.barcode), SqlInt(it.sfpack_id), SqlInt(it.qxsticker_id),
        SqlText(it.qx_item));
    if (it.location_type == 1) {
      sql += base::Sprintf(
          "insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, barcode, qxsticker_id, "
          "sfpack_id, status_id, sm_id, qx_item, nm_id, user_id) values (%v, %v, 1, %v, %v, %v, %v, %v, 1, %v, %v, "
          "%v, %v);",
          SqlText(RidOf(it)), it.shk_id, kOffice, it.location_id, SqlText(it.barcode), SqlInt(it.qxsticker_id),
          SqlInt(it.sfpack_id), SqlInt(it.sm_id), SqlText(it.qx_item), SqlInt(it.nm_id), SqlText(it.user_id));
    }
  }
  sql += base::Sprintf("insert into tb_in_in_work(transfer_box_id) values (%v);", kIncomingBox);
  sql += base::Sprintf("insert into tb_out_in_work(transfer_box_id, create_employee_id) values (%v, %v);", kOutgoingBox,
                       kEmployee);
  for (const std::string& id : office.in_office) {
    sql += base::Sprintf("insert into uio(user_id, user_name) values (%v, %v);", SqlText(id),
                         SqlText(office.Customer(id).name));
  }
  return sql;
}

// Runs `sql` on the local database of a program folder (made and bound by e2e::BindOffice).
inline base::Status ExecLocal(const std::string& folder, const std::string& sql) {
  auto pool =
      storage::Open("sqlite3", "file:" + folder + "/database.sqlite?_journal_mode=WAL&_busy_timeout=5000", 1, 1);
  if (!pool) return std::unexpected(pool.error());
  auto r = (*pool)->Exec(base::Context::Background(), sql);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The stand-in result table `table` (in schema standin) filled with `items`: the item reads
// ("sio_get_all_rows", "sio_get_user_shk_rows", "sio_get_by_location_rows"), the office list
// ("sio_get_all_simple_rows") or the written rows of the central write ("sio_set_v1_rows").
inline std::string StandinSql(std::string_view table, const std::vector<Item_t>& items,
                              const Office_t& office = GoodsOffice()) {
  std::string sql = "delete from standin." + std::string(table) + ";";
  for (const Item_t& it : items) {
    if (table == "sio_get_all_simple_rows") {
      sql += base::Sprintf(
          "insert into standin.sio_get_all_simple_rows(location_id, location_type_id, user_id, is_courier, nm_id) "
          "values (%v, %v, %v, %v, %v);",
          it.location_id, it.location_type, SqlText(it.user_id), SqlFlag(it.is_courier, true), SqlInt(it.nm_id));
    } else if (table == "sio_set_v1_rows") {
      sql += base::Sprintf(
          "insert into standin.sio_set_v1_rows(shk_id, office_id, is_deleted, is_sold, location_type_id, "
          "location_id, qxsticker_id, rid, user_id, chrt_id, nm_id, sm_id) values (%v, %v, false, false, %v, %v, %v, "
          "%v, %v, %v, %v, %v);",
          it.shk_id, kOffice, it.location_type, it.location_id, SqlInt(it.qxsticker_id), SqlText(RidOf(it)),
          SqlText(it.user_id), SqlInt(it.chrt_id), SqlInt(it.nm_id), SqlInt(it.sm_id));
    } else {
      const Customer_t& c = office.Customer(it.user_id);
      sql += base::Sprintf(
          "insert into standin.%v(shk_id, location_id, location_type_id, user_id, barcode, rid, user_name, chrt_id, "
          "nm_id, price, sfpack_id, user_phone, qxsticker_id, is_courier, qx_item) values (%v, %v, %v, %v, %v, %v, "
          "%v, %v, %v, 1000.00, %v, %v, %v, %v, %v);",
          std::string(table), it.shk_id, it.location_id, it.location_type, SqlText(it.user_id), SqlText(it.barcode),
          SqlText(RidOf(it)), SqlText(c.name), SqlInt(it.chrt_id), SqlInt(it.nm_id), SqlInt(it.sfpack_id),
          SqlInt(c.phone), SqlInt(it.qxsticker_id), SqlFlag(it.is_courier, true), SqlText(it.qx_item));
    }
  }
  return sql;
}

// Items of `office` that `keep` accepts.
template <class F>
std::vector<Item_t> Select(F keep, const Office_t& office = GoodsOffice()) {
  std::vector<Item_t> out;
  for (const Item_t& it : office.items) {
    if (keep(it)) out.push_back(it);
  }
  return out;
}

// ---- The started program ----------------------------------------------------------------------

// Every value of a row as text ("<null>" for NULL).
using Rows_t = std::vector<std::vector<std::string>>;

inline std::string AsText(const base::SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return "<null>";
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return base::Sprintf("%v", *d);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<base::SqlBlob>(&v)) return b->bytes;
  if (auto* t = std::get_if<base::Time>(&v)) return t->Format("2006-01-02 15:04:05");
  return "?";
}

inline base::Result<Rows_t> QueryRows(const std::shared_ptr<sql::DB>& db, const std::string& query) {
  auto rows = db->Query(base::Context::Background(), query);
  if (!rows) return std::unexpected(rows.error());
  Rows_t out;
  while (rows->Next()) {
    std::vector<std::string> row;
    for (const base::SqlValue& v : rows->Values()) row.push_back(AsText(v));
    out.push_back(std::move(row));
  }
  if (auto st = rows->Err(); !st) return std::unexpected(st.error());
  return out;
}

struct Options_t {
  std::string extra_yaml;  // more top-level YAML (must not repeat a key the configuration has)
  bool seed = true;        // false: the office is bound (offline) but holds nothing
};

class Started {
 public:
  // The offline program over the bound, seeded local store.
  static base::Result<std::unique_ptr<Started>> Offline(const Options_t& options = {}) {
    std::unique_ptr<Started> s(new Started());
    if (auto st = s->fake_.Start(); !st) return std::unexpected(st.error());
    if (auto st = s->Make(true, options); !st) return std::unexpected(st.error());
    models::OfficeActivateOut_t office = e2e::TestOffice();
    office.Office_id = null::Int64{kOffice, true};
    if (auto st = e2e::BindOffice(s->program_->folder(), office); !st) return base::Fail("bind: " + st.error().Text());
    if (options.seed) {
      if (auto st = ExecLocal(s->program_->folder(), LocalSeedSql(GoodsOffice())); !st) {
        return base::Fail("seed: " + st.error().Text());
      }
    }
    if (auto st = s->program_->Start(); !st) return std::unexpected(st.error());
    auto db =
        storage::Open("sqlite3", "file:" + s->program_->folder() + "/database.sqlite?mode=ro&_busy_timeout=5000", 2, 1);
    if (!db) return std::unexpected(db.error());
    s->local_ = *db;
    return s;
  }

  // The online program over a database of the PostgreSQL stand-ins. The stand-ins' item reads
  // answer the whole office (sio_get_all, sio_get_all_simple); the location read and the
  // written rows start empty. Fails with "no PostgreSQL" when the test server is not set:
  // call GTEST_SKIP() then (see SkipReason).
  static base::Result<std::unique_ptr<Started>> Online(const Options_t& options = {}) {
    if (pgtest::ServerDsn().empty()) return base::Fail("no PostgreSQL: ULVO_TEST_PG_DSN is not set");
    std::unique_ptr<Started> s(new Started());
    auto pg = pgtest::Db_t::Create("goods");
    if (!pg) return std::unexpected(pg.error());
    s->pg_ = std::move(*pg);
    if (options.seed) {
      if (auto st = s->PgExec(StandinSql("sio_get_all_rows", GoodsOffice().items) +
                              StandinSql("sio_get_all_simple_rows", GoodsOffice().items));
          !st) {
        return std::unexpected(st.error());
      }
    }
    if (auto st = s->fake_.Start(); !st) return std::unexpected(st.error());
    if (auto st = s->Make(false, options); !st) return std::unexpected(st.error());
    if (auto st = s->program_->Start(); !st) return std::unexpected(st.error());
    return s;
  }
  // True when an Online failure means the test server is missing (skip, do not fail).
  static bool SkipReason(const base::Error& e) { return e.Text().starts_with("no PostgreSQL"); }

  ~Started() {
    if (program_) program_->Stop();
  }

  bool online() const { return pg_ != nullptr; }
  e2e::Program& program() { return *program_; }
  fakeremote::Fake_t& fake() { return fake_; }
  pgtest::Db_t* pg() const { return pg_.get(); }
  const std::string& token() const { return token_; }

  // A request as the office's staff member (online also with the office's signed token).
  base::Result<e2e::Reply_t> Call(std::string_view path_and_query, std::string_view method = "GET",
                                  std::string_view body = {}) const {
    http::Header h;
    h.Set("Authorization", "Bearer " + token_);
    if (!office_sign_.empty()) h.Set("X-Office-Sign", office_sign_);
    return program_->Call(method, path_and_query, body, h);
  }

  // Rows of a query on the program's local database, opened read-only.
  Rows_t Rows(const std::string& query) const {
    if (!local_) {
      ADD_FAILURE() << "no local store in this edition";
      return {};
    }
    auto out = QueryRows(local_, query);
    EXPECT_TRUE(out) << query << ": " << (out ? "" : out.error().Text());
    return out ? *out : Rows_t{};
  }
  // A change of the local store while the program runs (a case's own rows).
  base::Status Exec(const std::string& sql) const { return ExecLocal(program_->folder(), sql); }

  // Statements on the stand-in database (online): a case's own result rows, failures.
  base::Status PgExec(const std::string& sql) const {
    auto r = pg_->Pool()->Exec(base::Context::Background(), sql);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  base::Result<Rows_t> PgRows(const std::string& query) const { return QueryRows(pg_->Pool(), query); }

 private:
  Started() = default;

  // The stand-in database as a configuration entry: "key=value" words to the URL parts.
  static std::string PgEntryYaml(const std::string& dsn) {
    std::map<std::string, std::string> kv;
    std::size_t i = 0;
    while (i < dsn.size()) {
      while (i < dsn.size() && dsn[i] == ' ') ++i;
      const std::size_t eq = dsn.find('=', i);
      if (eq == std::string::npos) break;
      std::size_t end = dsn.find(' ', eq);
      if (end == std::string::npos) end = dsn.size();
      kv[dsn.substr(i, eq - i)] = dsn.substr(eq + 1, end - eq - 1);
      i = end;
    }
    const std::string host = kv.contains("host") ? kv["host"] : "127.0.0.1";
    const std::string port = kv.contains("port") ? ":" + kv["port"] : "";
    return base::Sprintf(
        "{Driver: postgres, Scheme: postgres, Host: \"%v%v\", User: \"%v\", Path: \"%v\", "
        "RawQuery: \"sslmode=disable&connect_timeout=5\", MaxOpen: 4, MaxIdle: 2}",
        host, port, kv.contains("user") ? kv["user"] : "postgres", kv["dbname"]);
  }

  base::Status Make(bool offline, const Options_t& options) {
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.services_url = fake_.Base();
    YAML::Node root = YAML::Load(e2e::OfflineConfig(a));
    YAML::Node users(YAML::NodeType::Sequence);
    users.push_back(std::string(kStockCustomer));
    root["StockCellUsers"] = users;
    if (!offline) {
      root["Offline"] = false;
      root["Origin"]["NoShards"] = true;
      root["Origin"]["RW"] = "pg";
      root["Origin"]["RO"] = "pg";
      root["DB"]["pg"] = YAML::Load(PgEntryYaml(pg_->Dsn()));
    }
    YAML::Emitter out;
    out << root;
    e2e::Options_t o;
    o.config = std::string(out.c_str()) + "\n" + options.extra_yaml + "\n";
    o.api_port = a.api_port;
    program_ = std::make_unique<e2e::Program>(std::move(o));
    e2e::Staff_t staff;
    staff.employee_id = kEmployee;
    if (!offline) staff.office_id = kOffice;
    token_ = e2e::StaffToken(staff);
    if (!offline) {
      office_sign_ = e2e::SignToken(base::Sprintf(R"({"office_shk":"%v","exp":%v})", std::string(kOfficeShk),
                                                  base::Time::Now().UnixSec() + 3600));
    }
    return {};
  }

  fakeremote::Fake_t fake_;
  std::unique_ptr<pgtest::Db_t> pg_;
  std::unique_ptr<e2e::Program> program_;
  std::shared_ptr<sql::DB> local_;
  std::string token_;
  std::string office_sign_;
};

// A call that must be answered: a transport failure fails the test and gives an empty reply.
inline e2e::Reply_t CallOk(const Started& s, std::string_view target, std::string_view method = "GET",
                           std::string_view body = {}) {
  auto r = s.Call(target, method, body);
  EXPECT_TRUE(r) << target << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

// A suite whose tests share one online office, started once for the suite; each test skips
// when the test PostgreSQL is missing. `Suite` is the deriving suite, so each has its own.
template <class Suite>
class OnlineSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = Started::Online();
    if (!s) {
      skip_ = Started::SkipReason(s.error());
      if (!skip_) ADD_FAILURE() << s.error().Text();
      return;
    }
    started_ = std::move(*s);
  }
  static void TearDownTestSuite() { started_.reset(); }
  void SetUp() override {
    if (skip_) GTEST_SKIP() << "no PostgreSQL";
    ASSERT_TRUE(started_);
  }
  const Started& s() const { return *started_; }

  static inline std::unique_ptr<Started> started_;
  static inline bool skip_ = false;
};

// The customer-code scheme of the test deployments, as configuration text (followed in a
// test by its own key material) and as the record the code functions take.
inline constexpr std::string_view kCodeSchemeYaml = R"(QxCodeScheme:
  Code01Epoch: "2020-01-01"
  Code01Divisor: 7
  Code01Decimals: 3
  Code02DateOrder: "YYYYMMDD"
  Code02Multiplier: 31
  Code03TimeOfDay: "03:00:00"
)";
inline qxcode::QxCodeScheme CodeScheme() {
  qxcode::QxCodeScheme s;
  s.Code01Epoch = "2020-01-01";
  s.Code01Divisor = 7;
  s.Code01Decimals = 3;
  s.Code02DateOrder = "YYYYMMDD";
  s.Code02Multiplier = 31;
  s.Code03TimeOfDay = "03:00:00";
  return s;
}

// The payment service of the fake: every charge accepted and every rid asked about paid by
// card.
inline void CardPayments(fakeremote::Fake_t& fake) {
  fake.Set("MPM_PAY", "/api/pay", fakeremote::Reply(200));
  fakeremote::Answer_t status;
  status.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t& c) {
    models::MpmCheckReq_t req;
    EXPECT_TRUE(base::FromJson(c.Body, req)) << c.Body;
    std::string out = "[";
    for (const std::string& rid : req.Rids.value_or(std::vector<std::string>{})) {
      out += (out.size() > 1 ? "," : "") + std::string(R"({"rid":")") + rid +
             R"(","status":"succeeded","payment_system":"WPG","transaction_id":"T1"})";
    }
    w.Headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(out + "]");
  };
  fake.Set("MPM_PAY", "/api/pay_status", status);
}

}  // namespace frame::goods_testing
