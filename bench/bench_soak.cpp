// A week of a busy pickup point replayed at speed against the started offline program, with
// every job running, and the fake operator's services: the server's messages bring ITEMS items
// in boxes through the queue; each box is accepted, its items are put on the wavebreaker and
// the box unpacked; each customer then buys her items at the counter (SALES sales, some with a
// card payment, a bag or a refused item), and each day's refused items leave in an outgoing box
// that is closed. Everything the store sends is accepted by the fake sync service.
//
// Every SAMPLE_S seconds the program's resident memory and the local database's files are read.
// The run passes when every step succeeded, the memory after the warm-up (the first third of
// the samples) stays within a tenth of itself, and the database files stay within twice the
// live data they hold (pages in use). It prints items per second (in through the queue and
// imported) and sales per second.
//
// Run bench/bench_soak.sh, which builds the program's test form and this tool.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/fakeremote/sync_service.h"
#include "internal/storage/storage.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kOffice = 7001;
constexpr std::int64_t kFirstShk = 10'000'000;
constexpr std::int64_t kFirstInBox = 200'000'000;
constexpr std::int64_t kFirstOutBox = 300'000'000;
constexpr std::int64_t kBagNm = 157080896;
// The server's queue is fed as the store takes it, as the real one fills through the day: a
// deep backlog would only measure the fake.
constexpr std::size_t kMaxPending = 2000;

std::int64_t EnvInt(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::int64_t RssKiB(pid_t pid) {
  std::ifstream status(base::Sprintf("/proc/%v/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::string Member(const base::JsonValue& v, std::string_view name) {
  const base::JsonValue* m = v.Find(name);
  if (m == nullptr || m->IsNull()) return "null";
  return m->IsString() ? std::string(m->AsString()) : std::string(m->Raw());
}

// The services the counter calls: card payments always succeed, box numbers are handed out.
void Services(fakeremote::Fake_t& fake) {
  fake.Set("EXPRESS_API", "/api/v1/velmar/offline_settings", fakeremote::Json("[]"));
  fake.Set("MPM_PAY", "/api/pay", fakeremote::Reply(200));
  fakeremote::Answer_t status;
  status.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t& c) {
    std::string out = "[";
    if (auto doc = base::ParseJson(c.Body); doc) {
      if (const base::JsonValue* rids = doc->Root().Find("rids"); rids && rids->IsArray()) {
        for (const base::JsonValue& rid : rids->Items()) {
          if (out.size() > 1) out += ',';
          out += base::Sprintf(R"({"rid":"%v","status":"succeeded","payment_system":"WPG","transaction_id":"T"})",
                               std::string(rid.AsString()));
        }
      }
    }
    w.Headers().Set("Content-Type", "application/json");
    (void)w.Write(out + "]");
  };
  fake.Set("MPM_PAY", "/api/pay_status", status);
  fakeremote::Answer_t numbers;
  numbers.Handler = [next = std::make_shared<std::atomic<std::int64_t>>(kFirstOutBox)](
                        http::ResponseWriter& w, const fakeremote::Call_t&) {
    std::string out = R"({"data":[)";
    for (int i = 0; i < 100; ++i) {
      if (i > 0) out += ',';
      out += std::to_string((*next)++);
    }
    w.Headers().Set("Content-Type", "application/json");
    (void)w.Write(out + "]}");
  };
  fake.Set("BOX_RESERV", "/srv/reservation/shk_reservation/api/trbx_ids_reserve", numbers);
}

// What the store sent, counted by type; every message is accepted. Replaces the sync service's
// own record, which would keep every message of the week in memory.
struct Outbox_t {
  std::mutex mu;
  std::map<std::string, std::int64_t> by_type;
  std::int64_t total = 0;

  void Install(fakeremote::Fake_t& fake) {
    fakeremote::Answer_t a;
    a.Handler = [this](http::ResponseWriter& w, const fakeremote::Call_t& c) {
      auto doc = base::ParseJson(c.Body);
      const base::JsonValue* in = doc ? doc->Root().Find("in") : nullptr;
      if (in == nullptr || !in->IsArray()) {
        w.WriteHeader(400);
        return;
      }
      std::string out = "[";
      {
        std::lock_guard lock(mu);
        for (const base::JsonValue& m : in->Items()) {
          ++by_type[Member(m, "type")];
          ++total;
          if (out.size() > 1) out += ',';
          out += base::Sprintf(R"({"log_id":%v,"err_txt":null})", Member(m, "log_id"));
        }
      }
      w.Headers().Set("Content-Type", "application/json");
      (void)w.Write(out + "]");
    };
    fake.Set(std::string(fakeremote::kRelayService), "/api/v1/queue/out_put", a);
  }
};

struct Plan_t {
  std::int64_t items = 0, per_customer = 0, per_box = 0, boxes = 0, days = 0;

  std::int64_t Shk(std::int64_t i) const { return kFirstShk + i; }
  std::int64_t Box(std::int64_t b) const { return kFirstInBox + b; }
  // Items [first, last) of box b; customer of item i.
  std::int64_t First(std::int64_t b) const { return b * per_box; }
  std::int64_t Last(std::int64_t b) const { return std::min(items, (b + 1) * per_box); }
  bool ByCard(std::int64_t i) const { return (i / per_customer) % 10 == 5 && i % per_customer == 0; }
  std::string Customer(std::int64_t i) const { return base::Sprintf("S%v", i / per_customer); }
};

// The server's messages of one box: the box on its way, then each item's order position and
// the item in the box. Most orders are paid online beforehand; one customer in ten pays for her
// first item by card at the counter, which waits for the payment service's answer.
void PushBox(fakeremote::SyncService_t& sync, const Plan_t& p, std::int64_t b) {
  sync.Push(kOffice, "tb_in", base::Sprintf(R"({"transfer_box_id":%v,"rv":1})", p.Box(b)));
  for (std::int64_t i = p.First(b); i < p.Last(b); ++i) {
    const std::string rid = base::Sprintf("R%v", i);
    sync.Push(kOffice, "position",
              base::Sprintf(R"({"rv":1,"rid":"%v","dst_office_id":%v,"status_id":1,"user_id":"%v",)"
                            R"("user_name":"Покупатель","user_phone":79990000000,"nm_id":%v,"chrt_id":%v,)"
                            R"("price":%v,"sm_id":1,"payment_type":"CRD","currency_iso":"RUB","photo_count":1,)"
                            R"("brand_name":"Бренд","imt_name":"Товар","tech_size":"M","subject_id":10,)"
                            R"("sale_conditions":0,"is_paid":%v})",
                            rid, kOffice, p.Customer(i), 100000 + i % 5000, 200000 + i % 5000, 10000 + i % 900,
                            p.ByCard(i) ? 0 : 1));
    sync.Push(kOffice, "sio",
              base::Sprintf(R"({"office_id":%v,"shk_id":%v,"rv":1,"location_id":%v,"location_type_id":1,)"
                            R"("user_id":"%v","rid":"%v","price":%v,"nm_id":%v,"chrt_id":%v,"sm_id":1,)"
                            R"("barcode":"20%v"})",
                            kOffice, p.Shk(i), p.Box(b), p.Customer(i), rid, 10000 + i % 900, 100000 + i % 5000,
                            200000 + i % 5000, i));
  }
}

struct Sample_t {
  double t = 0;
  std::int64_t rss_kib = 0, file_bytes = 0, wal_bytes = 0, live_bytes = 0, imported = 0, sales = 0;
};

}  // namespace

int main() {
  Plan_t plan;
  plan.items = EnvInt("ITEMS", 100'000);
  const std::int64_t sales_wanted = std::max<std::int64_t>(1, EnvInt("SALES", 10'000));
  plan.days = std::max<std::int64_t>(1, EnvInt("DAYS", 7));
  const std::int64_t sample_s = std::max<std::int64_t>(1, EnvInt("SAMPLE_S", 10));
  plan.per_customer = std::max<std::int64_t>(1, plan.items / sales_wanted);
  plan.per_box = plan.per_customer * std::max<std::int64_t>(1, 50 / plan.per_customer);
  plan.boxes = (plan.items + plan.per_box - 1) / plan.per_box;
  const std::int64_t boxes_per_day = (plan.boxes + plan.days - 1) / plan.days;

  fakeremote::Fake_t fake;
  if (auto st = fake.Start(); !st) {
    std::fprintf(stderr, "fake: %s\n", st.error().Text().c_str());
    return 1;
  }
  fakeremote::SyncService_t sync(fake);
  sync.SetActivation(R"({"db_id":9001,"office_id":7001,"office_name":"Soak","country":"ru","utc_timezone":3})");
  sync.SetBatch(100);
  Outbox_t outbox;
  outbox.Install(fake);
  Services(fake);
  fakeremote::PushPaymentDictionaries(sync, kOffice, {{15, "WPG"}, {22, "CSP"}, {3, "CRD"}});

  e2e::ConfigArgs_t a;
  a.api_port = e2e::FreePort();
  a.services_url = fake.Base();
  a.no_cron = false;
  a.log_level = "3";
  a.extra = "QxSaleAppend: [\"777\"]\n";
  e2e::Options_t o;
  o.config = e2e::OfflineConfig(a);
  o.api_port = a.api_port;
  e2e::Program program(std::move(o));
  if (auto st = program.Start(); !st) {
    std::fprintf(stderr, "start: %s\n", st.error().Text().c_str());
    return 1;
  }
  const pid_t pid = program.pid();
  std::printf("soak: %lld items in %lld boxes over %lld days, %lld per customer (%lld sales), sampled every %llds\n",
              static_cast<long long>(plan.items), static_cast<long long>(plan.boxes),
              static_cast<long long>(plan.days), static_cast<long long>(plan.per_customer),
              static_cast<long long>((plan.items + plan.per_customer - 1) / plan.per_customer),
              static_cast<long long>(sample_s));
  std::fflush(stdout);

  std::int64_t failures = 0;
  std::string first_failure;
  auto fail = [&](const std::string& what) {
    if (failures++ == 0) first_failure = what;
  };
  auto call = [&](const std::string& token, std::string_view method, const std::string& path,
                  std::string_view body = {}) -> e2e::Reply_t {
    auto r = program.CallAs(token, method, path, body);
    if (!r) {
      fail(path + ": " + r.error().Text());
      return {};
    }
    if (r->status != 200) fail(path + ": " + std::to_string(r->status) + " " + r->body.substr(0, 300));
    return *r;
  };

  // The morning of the first day: the jobs get their token, the store its office, the staff
  // member a local sign-in.
  e2e::Staff_t member;
  const std::string online = e2e::StaffToken(member);
  call(online, "POST", "/api/login/put_token");
  call(online, "POST", "/api/v1/office/activate", R"({"office_shk":"OFFC0007001000"})");
  const std::string login = base::Sprintf(R"({"phone":"%v","code":"4321"})", member.phone);
  call(online, "POST", "/api/login/put_code", login);
  std::string staff;
  if (auto signed_in = program.Call("POST", "/api/login/local", login); signed_in) {
    if (auto doc = base::ParseJson(signed_in->body); doc && doc->Root().Find("access_token")) {
      staff = std::string(doc->Root().Find("access_token")->AsString());
    }
  }
  if (staff.empty()) {
    std::fprintf(stderr, "no local sign-in; first failure: %s\n", first_failure.c_str());
    return 1;
  }

  auto pool = storage::Open("sqlite3", "file:" + program.folder() + "/database.sqlite?mode=ro&_busy_timeout=5000", 2, 1);
  if (!pool) {
    std::fprintf(stderr, "local store: %s\n", pool.error().Text().c_str());
    return 1;
  }
  std::shared_ptr<sql::DB> db = *pool;
  auto number = [&](const std::string& q) -> std::int64_t {
    auto rows = db->Query(base::Context::Background(), q);
    if (!rows || !rows->Next()) return -1;
    const auto* v = std::get_if<std::int64_t>(&rows->Values().at(0));
    return v ? *v : -1;
  };

  const auto t0 = Clock::now();
  std::atomic<std::int64_t> imported{0}, sales{0};
  std::atomic<bool> done{false};
  // The import's pace is timed from the first box complete, past the jobs' first idle delay.
  std::atomic<Clock::time_point::rep> first_import{0}, last_import{0};
  std::int64_t first_box_items = 0;

  // The server fills the office's queue box by box, never far ahead of the store.
  std::thread producer([&] {
    for (std::int64_t b = 0; b < plan.boxes && !done; ++b) {
      while (sync.Pending(kOffice) > kMaxPending && !done) std::this_thread::sleep_for(20ms);
      PushBox(sync, plan, b);
    }
  });

  std::mutex samples_mu;
  std::vector<Sample_t> samples;
  auto sample = [&] {
    Sample_t s;
    s.t = Seconds(Clock::now() - t0);
    s.rss_kib = RssKiB(pid);
    const std::string file = program.folder() + "/database.sqlite";
    s.file_bytes = FileSize(file);
    s.wal_bytes = FileSize(file + "-wal");
    s.live_bytes = (number("pragma page_count") - number("pragma freelist_count")) * number("pragma page_size");
    s.imported = imported;
    s.sales = sales;
    std::printf("  %7.0fs  RSS %7.1f MiB  db file %7.1f MiB  live %7.1f MiB  wal %5.1f MiB  items %8lld  sales %7lld\n",
                s.t, s.rss_kib / 1024.0, s.file_bytes / 1048576.0, s.live_bytes / 1048576.0, s.wal_bytes / 1048576.0,
                static_cast<long long>(s.imported), static_cast<long long>(s.sales));
    std::fflush(stdout);
    std::lock_guard lock(samples_mu);
    samples.push_back(s);
  };
  std::thread sampler([&] {
    auto next = Clock::now() + std::chrono::seconds(sample_s);
    while (!done) {
      std::this_thread::sleep_for(100ms);
      if (Clock::now() < next) continue;
      next += std::chrono::seconds(sample_s);
      fake.ClearCalls();  // the fake keeps every call; a week of them is not the program's memory
      sample();
    }
  });

  Clock::duration selling{};
  std::int64_t sale_no = 0;
  for (std::int64_t day = 0; day < plan.days && failures == 0; ++day) {
    std::vector<std::int64_t> refused;
    for (std::int64_t b = day * boxes_per_day; b < std::min(plan.boxes, (day + 1) * boxes_per_day); ++b) {
      const std::int64_t n = plan.Last(b) - plan.First(b);
      const std::string in_box = base::Sprintf(
          "select count(*) from sio where location_id = %v and location_type_id = 1", plan.Box(b));
      // The box's items arrive through the queue; the import's pace sets the day's.
      auto waited = Clock::now();
      while (number(in_box) < n) {
        if (Clock::now() - waited > 120s) {
          fail(base::Sprintf("box %v: its items did not arrive", plan.Box(b)));
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
      if (failures) break;
      imported += n;
      last_import = (Clock::now() - t0).count();
      if (b == 0) {
        first_import = last_import.load();
        first_box_items = n;
      }

      const std::string box = std::to_string(plan.Box(b));
      call(staff, "GET", "/api/boxes/accept?boxShk=TRBX" + box);
      for (std::int64_t i = plan.First(b); i < plan.Last(b); ++i) {
        auto put = call(staff, "GET", "/api/wavebreaker/put?shk=" + std::to_string(plan.Shk(i)));
        auto doc = base::ParseJson(put.body);
        if (!doc || Member(doc->Root(), "result") != "0") fail("put " + std::to_string(plan.Shk(i)) + ": " + put.body);
      }
      call(staff, "GET", "/api/boxes/finish-unpacking?boxId=" + box);

      for (std::int64_t first = plan.First(b); first < plan.Last(b); first += plan.per_customer) {
        const std::int64_t last = std::min(plan.Last(b), first + plan.per_customer);
        const std::string customer = plan.Customer(first);
        const auto started = Clock::now();
        call(staff, "GET", "/api/sale/v2/get?userId=" + customer);
        ++sale_no;
        std::string items;
        for (std::int64_t i = first; i < last; ++i) {
          if (!items.empty()) items += ',';
          items += base::Sprintf(R"({"shkId":%v)", plan.Shk(i));
          // Every twentieth customer refuses her last item.
          if (sale_no % 20 == 0 && i == last - 1 && last - first > 1) {
            items += R"(,"returnReasonId":2,"returnComment":"не подошёл")";
            refused.push_back(plan.Shk(i));
          }
          items += "}";
        }
        const std::string bags = sale_no % 10 == 0 ? base::Sprintf(R"(,"bags":[{"nmId":%v,"count":1}])", kBagNm) : "";
        auto sold = call(staff, "POST", "/api/sale/v4/create",
                         base::Sprintf(R"({"userId":"%v","code":"777","uuid":"soak-%v","saleItems":[%v]%v})", customer,
                                       sale_no, items, bags));
        selling += Clock::now() - started;
        auto doc = base::ParseJson(sold.body);
        if (!doc || Member(doc->Root(), "success") != "true") fail("sale " + customer + ": " + sold.body.substr(0, 300));
        ++sales;
      }
      if (failures) break;
    }
    // The day's refused items go back in one outgoing box.
    if (!refused.empty() && failures == 0) {
      auto numbers = base::ParseJson(call(staff, "GET", "/api/boxes/generate?count=100").body);
      if (!numbers || !numbers->Root().IsArray() || numbers->Root().Items().empty()) {
        fail("no box numbers");
        break;
      }
      const std::string label(numbers->Root().Items()[0].AsString());
      auto made = base::ParseJson(call(staff, "GET", "/api/boxes/create?boxShk=" + label).body);
      const std::string out_box = made ? Member(made->Root(), "boxId") : "null";
      for (const std::int64_t shk : refused) {
        call(staff, "POST", "/api/storage/move-to-box", base::Sprintf(R"({"boxId":%v,"itemShk":"%v"})", out_box, shk));
      }
      call(staff, "GET", "/api/boxes/close/" + out_box);
    }
    std::printf("day %lld done at %.0fs: %lld items, %lld sales\n", static_cast<long long>(day + 1),
                Seconds(Clock::now() - t0), static_cast<long long>(imported.load()),
                static_cast<long long>(sales.load()));
    std::fflush(stdout);
  }

  // The evening of the last day: the store's messages drain to the server.
  const auto drain = Clock::now();
  while (failures == 0 && number("select count(*) from queue_out") != 0) {
    if (Clock::now() - drain > 300s) {
      fail("queue_out did not drain");
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  done = true;
  producer.join();
  sampler.join();
  sample();
  const bool running = program.Running();
  program.Stop();

  const double import_s = Seconds(Clock::duration(last_import.load() - first_import.load()));
  const std::int64_t timed_items = imported - first_box_items;
  std::printf("\nitems in through the queue: %lld, after the first box %lld in %.0f s = %.1f items/s\n",
              static_cast<long long>(imported.load()), static_cast<long long>(timed_items), import_s,
              import_s > 0 ? timed_items / import_s : 0.0);
  std::printf("sales at the counter: %lld in %.1f s of sale requests = %.1f sales/s (%.2f sales/s over the whole run)\n",
              static_cast<long long>(sales.load()), Seconds(selling),
              Seconds(selling) > 0 ? sales / Seconds(selling) : 0.0, sales / Seconds(Clock::now() - t0));
  {
    std::lock_guard lock(outbox.mu);
    std::printf("messages the server received: %lld:", static_cast<long long>(outbox.total));
    for (const auto& [type, n] : outbox.by_type) std::printf(" %s×%lld", type.c_str(), static_cast<long long>(n));
    std::printf("\n");
  }

  bool ok = failures == 0 && running;
  if (failures) std::printf("%lld failed steps; the first: %s\n", static_cast<long long>(failures), first_failure.c_str());
  if (!running) std::printf("the program ended during the run\n");
  // Memory: after the warm-up (the first third of the samples), the highest reading of the last
  // third against the highest of the middle third.
  if (samples.size() >= 6) {
    const std::size_t third = samples.size() / 3;
    std::int64_t middle = 0, end = 0;
    for (std::size_t i = third; i < 2 * third; ++i) middle = std::max(middle, samples[i].rss_kib);
    for (std::size_t i = 2 * third; i < samples.size(); ++i) end = std::max(end, samples[i].rss_kib);
    const double growth = middle > 0 ? static_cast<double>(end) / static_cast<double>(middle) : 0;
    std::printf("RSS after warm-up: %.1f MiB, at the end %.1f MiB, ratio %.2f (aim: at most 1.10)\n", middle / 1024.0,
                end / 1024.0, growth);
    if (growth > 1.10) ok = false;
  } else {
    std::printf("too few memory samples (%zu) to judge the memory; run longer or lower SAMPLE_S\n", samples.size());
  }
  // The write-ahead log is bounded by SQLite's checkpoint (about 4 MiB) whatever the data, so it
  // is shown beside the database file rather than counted in it.
  double worst = 0;
  std::int64_t wal = 0;
  for (const Sample_t& s : samples) {
    if (s.live_bytes > 0) worst = std::max(worst, static_cast<double>(s.file_bytes) / static_cast<double>(s.live_bytes));
    wal = std::max(wal, s.wal_bytes);
  }
  std::printf("database file / live data: at most %.2f (aim: at most 2.00); write-ahead log at most %.1f MiB\n", worst,
              wal / 1048576.0);
  if (worst > 2.0) ok = false;
  std::printf("%s\n", ok ? "soak: passed" : "soak: FAILED");
  return ok ? 0 : 1;
}
