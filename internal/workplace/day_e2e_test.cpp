// A day at a pickup point on the offline edition, end to end: one started program with its
// jobs running, spoken to over HTTP only, against the fake operator's services. The store is
// bound by activation, a staff member signs in locally, the server's messages bring the goods,
// the customer and the code, the counter works through the day's steps, and at the end the sync
// service holds what the store had to tell it, in the order it happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/fakeremote/sync_service.h"
#include "internal/frame/goods_testing.h"
#include "internal/models/sale.h"
#include "internal/models/wavebreaker.h"
#include "internal/qxcode/qxcode.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/record.h"

namespace workplace {
namespace {

using namespace std::chrono_literals;
using frame::goods_testing::Rows_t;
using frame::goods_testing::CodeScheme;
using frame::goods_testing::CardPayments;

constexpr std::int64_t kOffice = 7001;
constexpr std::string_view kOfficeShk = "OFFC0007001000";
constexpr std::int64_t kIncomingBox = 123450001;
constexpr std::int64_t kOutgoingBox = 123459999;
constexpr std::string_view kCustomer = "700101";
// The customer's three items: one to pay by card, one prepaid that she refuses at the counter,
// one she leaves for another day.
constexpr std::int64_t kPaid = 3001;
constexpr std::int64_t kRefused = 3002;
constexpr std::int64_t kLeft = 3003;
// The code the customer's application shows; the server sends its digest.
constexpr std::string_view kCustomerCode = "654321";
// The bag she buys with the sale.
constexpr std::int64_t kBagNm = 157080896;

// The code scheme and key material of the deployment.
const std::string kCodeConfig = std::string(frame::goods_testing::kCodeSchemeYaml) + R"(QxSale: ["key-material", "salt-1"]
QxReturn: ["return-key", "return-salt"]
)";

// The earlier purchase the customer brings back, as the refund service lists it.
constexpr std::string_view kPurchases = R"([
  {"shk_id":2900,"rid":29,"srid":"29.1","chrt_id":7,"chrt_info":"Платье","brand_name":"A","nm_id":500,
   "price":10.5,"refundable_mask":1,"sale":{"dt":"2026-01-10T12:00:00Z"},"currency":"643"}
])";

// One value of a message as text: strings bare, other values as written, "null" for a null or
// missing member, and for "name?" only whether it is set.
std::string Member(const base::JsonValue& data, std::string_view name) {
  const bool presence = name.ends_with('?');
  if (presence) name.remove_suffix(1);
  const base::JsonValue* v = data.Find(name);
  const bool set = v != nullptr && !v->IsNull();
  if (presence) return set ? "set" : "null";
  if (!set) return "null";
  return v->IsString() ? std::string(v->AsString()) : std::string(v->Raw());
}

// The key fields of one message the store sent, by its type: "list[a,b]" gives a/b of every
// element of the array member "list". Every message must name the office and the store.
std::string Key(const fakeremote::SyncMessage_t& m) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> kFields = {
      {"tbio", {"transfer_box_id", "tare_sticker", "shk_count"}},
      {"sio", {"shk_id", "location_id", "location_type_id", "cancel_dt?", "is_sold", "is_deleted"}},
      {"tare_unpacking", {"tare_id", "act_content[goods_id]"}},
      {"uio", {"user_id"}},
      {"sal", {"tran_uid", "user_id", "shks[shk_id,cancel_reason_id,payment_type_fact]"}},
      {"tbout", {"transfer_box_id", "close_dt?", "carton_count"}},
      {"tb_rdy_for_shp", {"tare", "tare_content[goods_id]"}},
  };
  const std::string type = m.type.value_or("<none>");
  auto doc = base::ParseJson(m.data);
  if (!doc) return type + " unreadable: " + m.data;
  const base::JsonValue& data = doc->Root();
  std::string out = type;
  if (Member(data, "office_id") != "7001" || Member(data, "db_id") != "9001") out += " (another store)";
  auto fields = kFields.find(type);
  if (fields == kFields.end()) return out + " " + m.data;
  for (const std::string& f : fields->second) {
    const auto open = f.find('[');
    if (open == std::string::npos) {
      out += " " + (f.ends_with('?') ? f.substr(0, f.size() - 1) : f) + "=" + Member(data, f);
      continue;
    }
    out += " " + f.substr(0, open) + "=";
    const base::JsonValue* list = data.Find(f.substr(0, open));
    if (list == nullptr || !list->IsArray()) {
      out += "null";
      continue;
    }
    std::vector<std::string> inner;
    for (std::size_t at = open + 1; at < f.size() - 1;) {
      const auto comma = std::min(f.find(',', at), f.size() - 1);
      inner.push_back(f.substr(at, comma - at));
      at = comma + 1;
    }
    std::string items;
    for (const base::JsonValue& e : list->Items()) {
      std::string one;
      for (const std::string& name : inner) one += (one.empty() ? "" : "/") + Member(e, name);
      items += (items.empty() ? "" : ",") + one;
    }
    out += "[" + items + "]";
  }
  return out;
}

// What the server has for the office before the day starts: the dictionaries, the customer's
// order positions, her items and their box on the way, and the digest of her code.
void ServerMorning(fakeremote::SyncService_t& sync, const std::string& code_digest) {
  // The card gateway the payment service reports, and the till's own kind for bags.
  fakeremote::PushPaymentDictionaries(sync, kOffice, {{15, "WPG"}, {22, "CSP"}});
  sync.Push(kOffice, "tb_in", base::Sprintf(R"({"transfer_box_id":%v,"rv":1,"shipping_id":51,"driver_id":"drv-7"})",
                                            kIncomingBox));
  for (const std::int64_t shk : {kPaid, kRefused, kLeft}) {
    const std::string rid = "R" + std::to_string(shk);
    const int is_paid = shk == kRefused ? 1 : 0;
    sync.Push(kOffice, "position",
              base::Sprintf(R"({"rv":1,"rid":"%v","dst_office_id":%v,"status_id":1,"user_id":"%v",)"
                            R"("user_name":"Анна","user_phone":79990000101,"nm_id":%v,"chrt_id":%v,"price":150000,)"
                            R"("sm_id":1,"payment_type":"CRD","currency_iso":"RUB","photo_count":1,)"
                            R"("brand_name":"Бренд","imt_name":"Товар %v","tech_size":"M","subject_id":10,)"
                            R"("sale_conditions":0,"is_paid":%v})",
                            rid, kOffice, std::string(kCustomer), 50000 + shk, 60000 + shk, shk, is_paid));
    sync.Push(kOffice, "sio",
              base::Sprintf(R"({"office_id":%v,"shk_id":%v,"rv":1,"location_id":%v,"location_type_id":1,)"
                            R"("user_id":"%v","rid":"%v","price":150000,"nm_id":%v,"chrt_id":%v,"sm_id":1,)"
                            R"("barcode":"46000000%v"})",
                            kOffice, shk, kIncomingBox, std::string(kCustomer), rid, 50000 + shk, 60000 + shk, shk));
    sync.Push(kOffice, "stb",
              base::Sprintf(R"({"rid":"%v","shk_id":%v,"shk_type_id":1,"dst_office_id":%v,"transfer_box_id":%v,)"
                            R"("barcode":"46000000%v","status_id":1,"sm_id":1,"nm_id":%v,"user_id":"%v"})",
                            rid, shk, kOffice, kIncomingBox, shk, 50000 + shk, std::string(kCustomer)));
  }
  sync.Push(kOffice, "user_codes",
            base::Sprintf(R"({"user_id":"%v","date":"%v","hash_code":%q})", std::string(kCustomer),
                          base::Time::Now().Format("2006-01-02"),
                          std::string(R"({"code_v1":[")") + code_digest + "\"]}"));
}

struct Day_t {
  Day_t() {
    EXPECT_TRUE(fake.Start());
    fake.Set("EXPRESS_API", "/api/v1/velmar/offline_settings", fakeremote::Json("[]"));
    sync.SetActivation(
        R"({"db_id":9001,"office_id":7001,"office_name":"Тестовый ПВЗ","country":"ru","utc_timezone":3})");
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.services_url = fake.Base();
    a.no_cron = false;
    a.extra = std::string(kCodeConfig);
    e2e::Options_t o;
    o.config = e2e::OfflineConfig(a);
    o.api_port = a.api_port;
    program = std::make_unique<e2e::Program>(std::move(o));
  }
  ~Day_t() {
    if (program->Running()) program->Stop();
  }

  // Rows of the program's local database, read beside the running program.
  Rows_t Rows(const std::string& query) {
    if (!local) {
      auto db = storage::Open("sqlite3", "file:" + program->folder() + "/database.sqlite?mode=ro&_busy_timeout=5000",
                              2, 1);
      EXPECT_TRUE(db) << db.error().Text();
      if (!db) return {};
      local = *db;
    }
    auto rows = frame::goods_testing::QueryRows(local, query);
    EXPECT_TRUE(rows) << query << ": " << (rows ? "" : rows.error().Text());
    return rows ? *rows : Rows_t{};
  }
  std::string One(const std::string& query) {
    const Rows_t rows = Rows(query);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }

  e2e::Reply_t As(const std::string& token, std::string_view method, const std::string& path,
                  std::string_view body = {}) {
    auto r = program->CallAs(token, method, path, body);
    EXPECT_TRUE(r) << method << " " << path << ": " << (r ? "" : r.error().Text());
    return r ? *r : e2e::Reply_t{};
  }

  fakeremote::Fake_t fake;
  fakeremote::SyncService_t sync{fake};
  std::unique_ptr<e2e::Program> program;
  std::shared_ptr<sql::DB> local;
};

TEST(PickupPointDay, FromActivationToTheQueueDelivered) {
  Day_t d;
  CardPayments(d.fake);
  d.fake.Set("BOX_RESERV", "/srv/reservation/shk_reservation/api/trbx_ids_reserve",
             fakeremote::Json(base::Sprintf(R"({"data":[%v,%v]})", kOutgoingBox, kOutgoingBox + 1)));
  d.fake.Set("REFUND", "/api/v2/items/" + std::string(kCustomer), fakeremote::Json(std::string(kPurchases)));
  d.fake.Set("REFUND", "/api/v2/return/create", fakeremote::Reply(200));
  auto digest = qxcode::HashCode(kCustomerCode);
  ASSERT_TRUE(digest) << digest.error().Text();
  ServerMorning(d.sync, *digest);
  // One fetch brings the whole morning, so the import takes it in one go.
  d.sync.SetBatch(50);
  const std::size_t morning = d.sync.Pending(kOffice);
  ASSERT_TRUE(d.program->Start()) << d.program->Output();

  // Morning: the staff member, signed in at the operator, hands the jobs their token and binds
  // the new store to the office.
  e2e::Staff_t member;
  const std::string online = e2e::StaffToken(member);
  EXPECT_EQ(d.As(online, "POST", "/api/login/put_token").status, 200);
  auto activated = d.As(online, "POST", "/api/v1/office/activate",
                        base::Sprintf(R"({"office_shk":"%v"})", std::string(kOfficeShk)));
  EXPECT_EQ(activated.status, 200) << activated.body;
  EXPECT_EQ(activated.body, "");
  EXPECT_EQ(d.As(online, "GET", "/api/v1/office/check").body,
            "{\"office_id\":7001,\"office_name\":\"Тестовый ПВЗ\",\"db_id\":9001}\n");

  // The local sign-in: a code stored once, then the store's own token for the rest of the day.
  const std::string login = base::Sprintf(R"({"phone":"%v","code":"4321"})", member.phone);
  EXPECT_EQ(d.As(online, "POST", "/api/login/put_code", login).status, 200);
  auto signed_in = d.program->Call("POST", "/api/login/local", login);
  ASSERT_TRUE(signed_in) << signed_in.error().Text();
  auto doc = base::ParseJson(signed_in->body);
  ASSERT_TRUE(doc) << signed_in->body;
  ASSERT_NE(doc->Root().Find("access_token"), nullptr) << signed_in->body;
  const std::string staff(doc->Root().Find("access_token")->AsString());
  EXPECT_EQ(d.As(staff, "GET", "/api/v1/office/check").status, 200);

  // The server's messages arrive through the queue, are acknowledged and imported: the items
  // lie in their box on its way in.
  ASSERT_TRUE(e2e::Until(
      [&] {
        return d.sync.Pending(kOffice) == 0 && d.One("select count(*) from queue_in") == "0" &&
               d.One("select count(*) from sio") == "3";
      },
      120s))
      << "pending " << d.sync.Pending(kOffice) << "\n"
      << d.program->Output();
  const auto acks = d.sync.Acks(kOffice);
  ASSERT_EQ(acks.size(), morning);
  for (std::size_t i = 0; i < acks.size(); ++i) {
    EXPECT_EQ(acks[i].log_id, static_cast<std::int64_t>(i + 1));
    EXPECT_FALSE(acks[i].err_txt.has_value()) << acks[i].log_id << ": " << *acks[i].err_txt;
  }
  const std::string box = std::to_string(kIncomingBox);
  EXPECT_EQ(d.Rows("select shk_id, location_id, location_type_id, user_id from sio order by shk_id"),
            (Rows_t{{"3001", box, "1", "700101"}, {"3002", box, "1", "700101"}, {"3003", box, "1", "700101"}}));
  EXPECT_EQ(d.Rows("select transfer_box_id, driver_id from tb_in_in_work"), (Rows_t{{box, "drv-7"}}));

  // The box is accepted and its items go onto the wavebreaker: the customer's first item takes
  // the lowest free cell, the others join it; then the box is unpacked.
  auto accepted = d.As(staff, "GET", "/api/boxes/accept?boxShk=TRBX" + box);
  EXPECT_NE(accepted.body.find(R"("boxId":)" + box), std::string::npos) << accepted.body;
  for (const std::int64_t shk : {kPaid, kRefused, kLeft}) {
    models::WavebreakerScanResult put;
    const auto reply = d.As(staff, "GET", "/api/wavebreaker/put?shk=" + std::to_string(shk));
    ASSERT_TRUE(base::FromJson(reply.body, put)) << reply.body;
    EXPECT_EQ(put.Result, (null::Int64{0, true})) << shk << ": " << reply.body;
    EXPECT_EQ(put.CellId, (null::Int64{1, true})) << shk;
    EXPECT_EQ(put.Shk_id, (null::Int64{shk, true}));
    EXPECT_EQ(put.UserId, (null::String{std::string(kCustomer), true}));
  }
  EXPECT_EQ(d.As(staff, "GET", "/api/boxes/finish-unpacking?boxId=" + box).body, "");

  // The customer comes for her items: her code is checked, the screen lists them, and she pays
  // for one by card, takes a bag and refuses the prepaid one.
  const std::string code_check = "/api/sale/validate-code?userId=" + std::string(kCustomer) + "&code=";
  EXPECT_EQ(d.As(staff, "GET", code_check + "111111").body,
            "{\"valid\":false,\"code\":\"\",\"name\":\"\",\"country\":\"RU\"}\n");
  EXPECT_EQ(d.As(staff, "GET", code_check + std::string(kCustomerCode)).body,
            "{\"valid\":true,\"code\":\"654321\",\"name\":\"code03\",\"country\":\"RU\"}\n");
  auto screen = d.As(staff, "GET", "/api/sale/v2/get?userId=" + std::string(kCustomer));
  EXPECT_EQ(screen.status, 200) << screen.body;
  for (const std::int64_t shk : {kPaid, kRefused, kLeft}) {
    EXPECT_NE(screen.body.find(std::to_string(shk)), std::string::npos) << shk << ": " << screen.body;
  }
  auto sold = d.As(staff, "POST", "/api/sale/v4/create",
                   base::Sprintf(R"({"userId":"%v","code":"%v","uuid":"day-sale-1","saleItems":[{"shkId":%v},)"
                                 R"({"shkId":%v,"returnReasonId":2,"returnComment":"не подошёл"}],)"
                                 R"("bags":[{"nmId":%v,"count":1}]})",
                                 std::string(kCustomer), std::string(kCustomerCode), kPaid, kRefused, kBagNm));
  models::SaleResp_t sale;
  ASSERT_TRUE(base::FromJson(sold.body, sale)) << sold.body;
  EXPECT_TRUE(sale.Success_.Data) << sold.body;
  ASSERT_TRUE(sale.Shks.has_value()) << sold.body;
  ASSERT_EQ(sale.Shks->size(), 2u) << sold.body;
  EXPECT_EQ((*sale.Shks)[0].ShkId.Data, kRefused);  // the refusal is settled without a charge
  EXPECT_TRUE((*sale.Shks)[0].IsCancel.Data);
  EXPECT_EQ((*sale.Shks)[1].ShkId.Data, kPaid);
  EXPECT_TRUE((*sale.Shks)[1].IsPayed.Data);
  ASSERT_TRUE(sale.Bags.has_value() && sale.Bags->size() == 1u) << sold.body;
  // Only the item to pay for was charged, at its stored price.
  const auto charges = d.fake.Calls("MPM_PAY");
  ASSERT_FALSE(charges.empty());
  EXPECT_EQ(charges[0].Path, "/api/pay");
  EXPECT_TRUE(charges[0].Body.starts_with(R"([{"rid":"R3001","sum":150000,"currency":"RUB","user_id":"700101")"))
      << charges[0].Body;

  // She brings back an earlier purchase: the return QR is checked and the return filed.
  auto return_code = qxcode::QxCodeV2(base::Time::Now(), std::string(kCustomer), 5, CodeScheme());
  ASSERT_TRUE(return_code) << return_code.error().Text();
  auto goods = d.As(staff, "POST", "/api/return/goods_by_qr",
                    base::Sprintf(R"({"return_qr":"#CR%v;29.1;5;6;%v"})", std::string(kCustomer), *return_code));
  EXPECT_NE(goods.body.find(R"("srid":"29.1")"), std::string::npos) << goods.body;
  auto filed = d.As(staff, "POST", "/api/return/v2/create",
                    base::Sprintf(R"({"userId":"%v","rids":[{"rid":29,"srid":"29.1","reason_id":5,"comment":"x"}]})",
                                  std::string(kCustomer)));
  EXPECT_EQ(filed.status, 200) << filed.body;
  EXPECT_EQ(filed.body, "");
  const auto refund = d.fake.Calls("REFUND");
  ASSERT_EQ(refund.size(), 2u);
  EXPECT_EQ(refund[1].Path, "/api/v2/return/create");
  EXPECT_EQ(refund[1].Body,
            R"({"user_id":"700101","office_id":7001,"need_to_place_goods":true,"orders":[)"
            R"({"rid":29,"srid":"29.1","pretentionId":null,"reason_id":2,"comment":"Не подошел товар"}]})");

  // The refused item goes back in an outgoing box, which is closed.
  EXPECT_EQ(d.As(staff, "GET", "/api/boxes/generate?count=100").body,
            base::Sprintf("[\"TRBX%v\",\"TRBX%v\"]\n", kOutgoingBox, kOutgoingBox + 1));
  EXPECT_EQ(d.As(staff, "GET", base::Sprintf("/api/boxes/create?boxShk=TRBX%v", kOutgoingBox)).body,
            base::Sprintf("{\"boxId\":%v}\n", kOutgoingBox));
  EXPECT_EQ(d.As(staff, "POST", "/api/storage/move-to-box",
                 base::Sprintf(R"({"boxId":%v,"itemShk":"%v"})", kOutgoingBox, kRefused))
                .body,
            base::Sprintf("{\"shkId\":%v}\n", kRefused));
  EXPECT_EQ(d.As(staff, "GET", base::Sprintf("/api/boxes/close/%v", kOutgoingBox)).body, "");

  // Evening: everything the store wrote has reached the server, once each, in the order of the
  // day. (The health message of its own job may come at any moment and is left out.)
  ASSERT_TRUE(e2e::Until([&] { return d.One("select count(*) from queue_out") == "0"; }, 120s))
      << d.One("select count(*) from queue_out") << " left\n"
      << d.program->Output();
  std::vector<std::string> received;
  for (const auto& m : d.sync.Received(kOffice)) {
    if (m.type != "png") received.push_back(Key(m));
  }
  const std::string out_box = std::to_string(kOutgoingBox);
  const std::vector<std::string> want = {
      "tbio transfer_box_id=" + box + " tare_sticker=TRBX" + box + " shk_count=3",
      "sio shk_id=3001 location_id=1 location_type_id=6 cancel_dt=null is_sold=null is_deleted=0",
      "sio shk_id=3002 location_id=1 location_type_id=6 cancel_dt=null is_sold=null is_deleted=0",
      "sio shk_id=3003 location_id=1 location_type_id=6 cancel_dt=null is_sold=null is_deleted=0",
      "tare_unpacking tare_id=" + box + " act_content=[3001,3002,3003]",
      "tbio transfer_box_id=-" + box + " tare_sticker=null shk_count=null",
      "uio user_id=700101",
      "sal tran_uid=day-sale-1 user_id=700101 shks=[3002/2/CRD,3001/null/WPG,-1/null/CSP]",
      "sio shk_id=3002 location_id=1 location_type_id=6 cancel_dt=set is_sold=null is_deleted=null",
      "sio shk_id=3001 location_id=1 location_type_id=6 cancel_dt=null is_sold=1 is_deleted=1",
      "sio shk_id=-1 location_id=null location_type_id=null cancel_dt=null is_sold=1 is_deleted=1",
      "tbout transfer_box_id=" + out_box + " close_dt=null carton_count=null",
      "sio shk_id=3002 location_id=" + out_box + " location_type_id=2 cancel_dt=set is_sold=null is_deleted=0",
      "tbout transfer_box_id=" + out_box + " close_dt=set carton_count=0",
      "tb_rdy_for_shp tare=" + out_box + " tare_content=[3002]",
  };
  EXPECT_EQ(received, want);

  // What the day left in the store: the sold item gone, the refused one in the closed box, the
  // third still on the customer's cell; no box expected any more.
  EXPECT_EQ(d.Rows("select shk_id, location_id, location_type_id, cancel_dt is not null from sio order by shk_id"),
            (Rows_t{{"3002", out_box, "2", "1"}, {"3003", "1", "6", "0"}}));
  EXPECT_EQ(d.Rows("select transfer_box_id, close_dt is not null from tb_out"), (Rows_t{{out_box, "1"}}));
  EXPECT_EQ(d.One("select count(*) from tb_in_in_work"), "0");
  EXPECT_EQ(d.One("select count(*) from queue_in"), "0");
  EXPECT_EQ(d.program->Stop(), 0);
}

}  // namespace
}  // namespace workplace
