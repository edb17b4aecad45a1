#include "cmd/ulvo-fake/demo.h"

#include <charconv>
#include <string>

#include "internal/globals/globals.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace ulvo_fake {
namespace {

// One customer's order position and the item that fulfils it.
struct Item_t {
  std::int64_t shk;
  std::string_view customer;
  std::string_view customer_name;
  std::string_view name;
  std::int64_t price;  // in kopecks
  bool paid;           // prepaid: handed out without a charge
};

constexpr Item_t kItems[] = {
    {3001, "700101", "Анна", "Платье", 150000, false},
    {3002, "700101", "Анна", "Шарф", 49900, true},
    {3003, "700102", "Борис", "Кроссовки", 520000, false},
    {3004, "700102", "Борис", "Носки", 19900, true},
};

// What the build name carries beyond the version.
constexpr std::string_view kPlatformSuffix = "-win";
// The most labels one reservation hands out, as the program asks for at most.
constexpr int kMaxLabels = 1000;

// Answers the box reservation with `qty` labels counted up from kFirstBoxLabel.
fakeremote::Answer_t Reservation() {
  fakeremote::Answer_t a;
  a.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t& call) {
    const std::string text = call.Query.Get("qty");
    int qty = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), qty);
    if (ec != std::errc() || end != text.data() + text.size() || qty < 1 || qty > kMaxLabels) {
      w.WriteHeader(400);
      (void)w.Write(R"({"error":"qty"})");
      return;
    }
    std::string body = R"({"data":[)";
    for (int i = 0; i < qty; ++i) {
      if (i > 0) body += ',';
      body += std::to_string(kFirstBoxLabel + i);
    }
    body += "]}";
    w.Headers().Set("Content-Type", "application/json");
    (void)w.Write(body);
  };
  return a;
}

// The staff directory: every employee asked for (a list of ids) by the name scripts/token gives
// them.
fakeremote::Answer_t Employees() {
  fakeremote::Answer_t a;
  a.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t& call) {
    auto ids = base::ParseJson(call.Body);
    if (!ids || !ids->Root().IsArray()) {
      w.WriteHeader(400);
      return;
    }
    std::string body = "[";
    for (const base::JsonValue& id : ids->Root().Items()) {
      const std::string text = id.IsString() ? std::string(id.AsString()) : std::string(id.Raw());
      std::int64_t n = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || end != text.data() + text.size()) continue;
      if (body.size() > 1) body += ',';
      body += base::Sprintf(R"({"employee_id":%v,"employee_name":"Демо Сотрудник %v"})", n, n);
    }
    body += ']';
    w.Headers().Set("Content-Type", "application/json");
    (void)w.Write(body);
  };
  return a;
}

// The release notes of any version; the file host has no other file.
fakeremote::Answer_t ReleaseNotes() {
  fakeremote::Answer_t a;
  a.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t& call) {
    if (!call.Path.ends_with(".release-notes.html")) {
      w.WriteHeader(404);
      return;
    }
    w.Headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write("<!doctype html><meta charset=\"utf-8\"><p>Демонстрация: обновлений нет.</p>\n");
  };
  return a;
}

// What the server holds for the store before the office opens: the dictionaries a sale needs,
// the box on its way in and, for each item, its order position, the item in the box and its
// box content row.
void Morning(fakeremote::SyncService_t& sync) {
  fakeremote::PushPaymentDictionaries(sync, kOffice, {{15, "WPG"}, {22, "CSP"}});
  sync.Push(kOffice, "tb_in",
            base::Sprintf(R"({"transfer_box_id":%v,"rv":1,"shipping_id":51,"driver_id":"drv-7"})", kIncomingBox));
  for (const Item_t& item : kItems) {
    const std::string rid = base::Sprintf("R%v", item.shk);
    const std::string customer(item.customer);
    sync.Push(kOffice, "position",
              base::Sprintf(R"({"rv":1,"rid":"%v","dst_office_id":%v,"status_id":1,"user_id":"%v",)"
                            R"("user_name":"%v","user_phone":7999%v,"nm_id":%v,"chrt_id":%v,"price":%v,)"
                            R"("sm_id":1,"payment_type":"CRD","currency_iso":"RUB","photo_count":1,)"
                            R"("brand_name":"Бренд","imt_name":"%v","tech_size":"M","subject_id":10,)"
                            R"("sale_conditions":0,"is_paid":%v})",
                            rid, kOffice, customer, std::string(item.customer_name), customer, 50000 + item.shk,
                            60000 + item.shk, item.price, std::string(item.name), item.paid ? 1 : 0));
    sync.Push(kOffice, "sio",
              base::Sprintf(R"({"office_id":%v,"shk_id":%v,"rv":1,"location_id":%v,"location_type_id":1,)"
                            R"("user_id":"%v","rid":"%v","price":%v,"nm_id":%v,"chrt_id":%v,"sm_id":1,)"
                            R"("barcode":"46000000%v"})",
                            kOffice, item.shk, kIncomingBox, customer, rid, item.price, 50000 + item.shk,
                            60000 + item.shk, item.shk));
    sync.Push(kOffice, "stb",
              base::Sprintf(R"({"rid":"%v","shk_id":%v,"shk_type_id":1,"dst_office_id":%v,"transfer_box_id":%v,)"
                            R"("barcode":"46000000%v","status_id":1,"sm_id":1,"nm_id":%v,"user_id":"%v"})",
                            rid, item.shk, kOffice, kIncomingBox, item.shk, 50000 + item.shk, customer));
  }
}

}  // namespace

void Install(fakeremote::Fake_t& fake, fakeremote::SyncService_t& sync) {
  sync.SetActivation(base::Sprintf(
      R"({"db_id":%v,"office_id":%v,"office_name":"Демо ПВЗ","country":"ru","utc_timezone":3})", kDbId, kOffice));
  // The whole morning in one fetch, so the import takes it in a few turns.
  sync.SetBatch(50);
  Morning(sync);
  const std::string relay(fakeremote::kRelayService);
  fake.Set(relay, "/api/v1/velmar/offline_settings", fakeremote::Json("[]"));
  fake.Set(relay, "/api/v1/metrics/put", fakeremote::Reply(200));
  fake.Set(relay, "/api/v1/motiv/employee_get_all", Employees());
  // The version the server names is the program's own (its build name without the platform),
  // so no update waits; the file host has the release notes of every version and nothing else.
  std::string version = globals::BUILD.Load();
  if (version.ends_with(kPlatformSuffix)) version.resize(version.size() - kPlatformSuffix.size());
  fake.Set(relay, "/api/v1/velmar/offline_version_get", fakeremote::Json(base::Sprintf(R"({"app_ver":%q})", version)));
  fake.Set("QX_BASKET", "*", ReleaseNotes());
  fake.Set("BOX_RESERV", "/srv/reservation/shk_reservation/api/trbx_ids_reserve", Reservation());
  // The log collector takes every batch.
  fake.Set("KIBANA", "*", fakeremote::Json(R"({"errors":false,"items":[]})"));
}

}  // namespace ulvo_fake
