/*
 * Plays a server that exchanges queued messages with its offices, through answers installed on a
 * Fake_t that work on one shared, mutex-guarded State_t. Push adds to an office's pending queue,
 * in_get shows the front of that queue without removing it, and in_ack removes the named ids and
 * logs each element. In the other direction out_put counts and records what an office sends and
 * answers with the accepted ids. Setters take effect with the next request that reads their value.
 * Hooks, delays and writes run with the lock released, so a hook may call the service's own
 * methods.
 */
#include "internal/fakeremote/sync_service.h"

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace fakeremote {

// The mutex guards all the other fields. next_id is shared by the offices: a Push for office 5 and
// then one for office 7 return 1 and 2.
struct SyncService_t::State_t {
  mutable std::mutex mu;
  std::string activation = R"({"db_id":5,"office_id":12,"office_name":"Test","country":"ru","utc_timezone":3})";
  // Three states: true and false are reported in a body, nullopt turns the answer into a bare 204.
  std::optional<bool> active = true;
  std::size_t batch = 10;
  std::chrono::milliseconds max_delay{0};
  std::int64_t next_id = 1;
  std::function<void(std::vector<std::int64_t>&)> on_out_put;
  std::function<void()> on_in_get;
  // One office's queues. The request handlers and Push create an entry on first use, while the
  // readers look it up with find and report an unknown office as empty.
  struct Office_t {
    std::deque<SyncMessage_t> pending;
    std::vector<SyncMessage_t> acks;
    std::vector<SyncMessage_t> received;
    // The (log_id, data) pairs already recorded. The same id with different data is a new pair and
    // is recorded again.
    std::set<std::pair<std::int64_t, std::string>> seen;
    std::size_t arrivals = 0;
  };
  std::map<std::int64_t, Office_t> offices;

  void Delay() {
    std::chrono::milliseconds d;
    {
      std::lock_guard lock(mu);
      // Copied out so that the sleep below does not hold the lock and stall the other requests.
      d = max_delay;
    }
    if (d.count() <= 0) return;
    // One generator per thread, so the workers draw numbers without sharing state or needing a
    // lock.
    thread_local std::mt19937 gen{std::random_device{}()};
    // Both ends are included: a maximum of 20 sleeps for 0 to 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<long>(0, d.count())(gen)));
  }
};

namespace {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Puts a backslash before a quote or a backslash, so a"b becomes "a\"b". Other characters are
    // copied as they are.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A missing or non-numeric field counts as 0, so a request without office_id works on office 0.
// stoll stops at the first character that does not fit an integer: 12.5 gives 12.
std::int64_t IntOf(const base::JsonValue* v) {
  if (v == nullptr || !v->IsNumber()) return 0;
  return std::stoll(std::string(v->Raw()));
}

// A missing field, a JSON null and a value of another type all become nullopt, which keeps "no
// type" apart from an empty type.
std::optional<std::string> TextOf(const base::JsonValue* v) {
  if (v == nullptr || !v->IsString()) return std::nullopt;
  return std::string(v->AsString());
}

Answer_t Handle(std::function<void(http::ResponseWriter&, const Call_t&)> f) {
  Answer_t a;
  a.Handler = std::move(f);
  return a;
}

// Returns nothing, so a handler can answer and leave with a single "return Bad(...)".
void Bad(http::ResponseWriter& w, std::string_view text) {
  w.WriteHeader(400);
  (void)w.Write(text);
}

}  // namespace

SyncService_t::SyncService_t(Fake_t& fake, std::string service) : state_(std::make_shared<State_t>()) {
  // Each handler captures this pointer by value, so the state lives on in the fake's table even
  // when the SyncService_t object is gone.
  auto s = state_;
  fake.Set(service, "/api/v1/office/activate", Handle([s](http::ResponseWriter& w, const Call_t&) {
             std::string body;
             {
               std::lock_guard lock(s->mu);
               body = s->activation;
             }
             w.Headers().Set("Content-Type", "application/json");
             (void)w.Write(body);
           }));
  // A fixed answer that leaves the state alone: is_active keeps reporting what SetActive last
  // stored.
  fake.Set(service, "/api/v1/office/deactivate", Reply(200));
  fake.Set(service, "/api/v1/office/is_active", Handle([s](http::ResponseWriter& w, const Call_t& c) {
             auto doc = base::ParseJson(c.Body);
             if (!doc) return Bad(w, doc.error().Text());
             std::optional<bool> active;
             {
               std::lock_guard lock(s->mu);
               active = s->active;
             }
             // Decided after parsing, so a malformed body gets 400 even when no active value is
             // set.
             if (!active) return w.WriteHeader(204);
             const base::JsonValue& in = doc->Root();
             w.Headers().Set("Content-Type", "application/json");
             (void)w.Write("{\"office_id\":" + std::to_string(IntOf(in.Find("office_id"))) +
                           ",\"db_id\":" + std::to_string(IntOf(in.Find("db_id"))) +
                           ",\"active\":" + (*active ? "true" : "false") + "}");
           }));
  fake.Set(service, "/api/v1/queue/in_get", Handle([s](http::ResponseWriter& w, const Call_t& c) {
             s->Delay();
             auto doc = base::ParseJson(c.Body);
             if (!doc) return Bad(w, doc.error().Text());
             const std::int64_t office = IntOf(doc->Root().Find("office_id"));
             std::function<void()> hook;
             {
               std::lock_guard lock(s->mu);
               hook = s->on_in_get;
             }
             // Runs before the queue is read, so a message the hook pushes can still be part of
             // this answer.
             if (hook) hook();
             std::string out = "[";
             {
               std::lock_guard lock(s->mu);
               const auto& pending = s->offices[office].pending;
               // Nothing is removed here, so the same messages come again until they are
               // acknowledged. With 12 pending and a batch of 10, the first call gives 10, and
               // once those are acknowledged the next gives 2.
               for (std::size_t i = 0; i < pending.size() && i < s->batch; ++i) {
                 const SyncMessage_t& m = pending[i];
                 if (i > 0) out += ",";
                 // The data goes in as it is, without quotes, so it must be valid JSON text. Empty
                 // data leaves the field out, and a missing type is written as null.
                 out += "{\"log_id\":" + std::to_string(m.log_id) + ",\"err_txt\":null,\"type\":" +
                        (m.type ? Quote(*m.type) : "null") + (m.data.empty() ? "" : ",\"data\":" + m.data) + "}";
               }
             }
             out += "]";
             w.Headers().Set("Content-Type", "application/json");
             (void)w.Write(out);
           }));
  fake.Set(service, "/api/v1/queue/in_ack", Handle([s](http::ResponseWriter& w, const Call_t& c) {
             s->Delay();
             auto doc = base::ParseJson(c.Body);
             if (!doc) return Bad(w, doc.error().Text());
             const base::JsonValue* in = doc->Root().Find("in");
             if (in == nullptr || !in->IsArray()) return Bad(w, "no in");
             {
               std::lock_guard lock(s->mu);
               auto& office = s->offices[IntOf(doc->Root().Find("office_id"))];
               for (const base::JsonValue& e : in->Items()) {
                 SyncMessage_t m{IntOf(e.Find("log_id")), TextOf(e.Find("type")),
                                 e.Find("data") ? std::string(e.Find("data")->Raw()) : std::string(),
                                 TextOf(e.Find("err_txt"))};
                 // An id that is not pending removes nothing, yet its element is still logged
                 // below, so an acknowledgement sent twice appears twice in Acks.
                 std::erase_if(office.pending, [&](const SyncMessage_t& p) { return p.log_id == m.log_id; });
                 office.acks.push_back(std::move(m));
               }
             }
             // The queue has already changed when this wait runs: a caller that gives up now has
             // still had its messages removed.
             s->Delay();
             w.WriteHeader(200);
           }));
  fake.Set(service, "/api/v1/queue/out_put", Handle([s](http::ResponseWriter& w, const Call_t& c) {
             s->Delay();
             auto doc = base::ParseJson(c.Body);
             if (!doc) return Bad(w, doc.error().Text());
             const base::JsonValue* in = doc->Root().Find("in");
             if (in == nullptr || !in->IsArray()) return Bad(w, "no in");
             std::vector<std::int64_t> accepted;
             std::function<void(std::vector<std::int64_t>&)> hook;
             {
               std::lock_guard lock(s->mu);
               // Copied under the lock and called after it is released, since a hook that calls
               // Received or Push would otherwise lock the same mutex twice.
               hook = s->on_out_put;
               auto& office = s->offices[IntOf(doc->Root().Find("office_id"))];
               for (const base::JsonValue& e : in->Items()) {
                 SyncMessage_t m{IntOf(e.Find("log_id")), TextOf(e.Find("type")),
                                 e.Find("data") ? std::string(e.Find("data")->Raw()) : std::string(), std::nullopt};
                 ++office.arrivals;
                 // emplace reports true only for a new pair. Sending (7, "{}") twice gives two
                 // arrivals and one received message, and id 7 is accepted both times.
                 if (office.seen.emplace(m.log_id, m.data).second) office.received.push_back(m);
                 accepted.push_back(m.log_id);
               }
             }
             // The hook edits the list the answer is built from: if it adds 9 to {4, 5}, the
             // answer names three ids. What was recorded above does not change.
             if (hook) hook(accepted);
             std::string out = "[";
             for (std::size_t i = 0; i < accepted.size(); ++i) {
               if (i > 0) out += ",";
               out += "{\"log_id\":" + std::to_string(accepted[i]) + ",\"err_txt\":null}";
             }
             out += "]";
             // A caller that times out during this wait has been recorded but does not know it,
             // which is the case where it sends the same rows again.
             s->Delay();
             w.Headers().Set("Content-Type", "application/json");
             (void)w.Write(out);
           }));
}

void SyncService_t::SetActivation(std::string office_json) {
  std::lock_guard lock(state_->mu);
  state_->activation = std::move(office_json);
}

void SyncService_t::SetActive(std::optional<bool> active) {
  std::lock_guard lock(state_->mu);
  state_->active = active;
}

// With 0, in_get answers an empty list while the messages stay pending.
void SyncService_t::SetBatch(std::size_t n) {
  std::lock_guard lock(state_->mu);
  state_->batch = n;
}

// An empty function removes the hook. A request that has already copied the old one may still run
// it after this returns, so whatever a hook captures must outlive such requests. The same holds
// for SetOnInGet.
void SyncService_t::SetOnOutPut(std::function<void(std::vector<std::int64_t>& accepted)> hook) {
  std::lock_guard lock(state_->mu);
  state_->on_out_put = std::move(hook);
}

void SyncService_t::SetOnInGet(std::function<void()> hook) {
  std::lock_guard lock(state_->mu);
  state_->on_in_get = std::move(hook);
}

// Zero or a negative value turns the waiting off. in_ack and out_put wait twice, so one request
// there can take up to twice this long.
void SyncService_t::SetMaxDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(state_->mu);
  state_->max_delay = d;
}

std::int64_t SyncService_t::Push(std::int64_t office_id, std::optional<std::string> type, std::string data_json) {
  std::lock_guard lock(state_->mu);
  // The id is drawn and the message queued under one lock, so ids rise along each queue even when
  // several threads push.
  const std::int64_t id = state_->next_id++;
  state_->offices[office_id].pending.push_back(SyncMessage_t{id, std::move(type), std::move(data_json), std::nullopt});
  return id;
}

std::size_t SyncService_t::Pending(std::int64_t office_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->offices.find(office_id);
  return it == state_->offices.end() ? 0 : it->second.pending.size();
}

std::vector<SyncMessage_t> SyncService_t::Acks(std::int64_t office_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->offices.find(office_id);
  return it == state_->offices.end() ? std::vector<SyncMessage_t>{} : it->second.acks;
}

std::vector<SyncMessage_t> SyncService_t::Received(std::int64_t office_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->offices.find(office_id);
  return it == state_->offices.end() ? std::vector<SyncMessage_t>{} : it->second.received;
}

std::size_t SyncService_t::Arrivals(std::int64_t office_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->offices.find(office_id);
  return it == state_->offices.end() ? 0 : it->second.arrivals;
}

void PushPaymentDictionaries(SyncService_t& sync, std::int64_t office_id,
                             std::initializer_list<std::pair<int, std::string_view>> payment_types) {
  // The status goes first, then the payment types in the given order, then the card kind. That
  // makes two messages more than there are payment types: eight types fill exactly one default
  // batch of 10, and more need a further in_get after an acknowledgement.
  sync.Push(office_id, "status", R"({"status_id":1,"status_name":"в пути","is_final":0})");
  for (const auto& [id, name] : payment_types) {
    // The name is placed between the quotes unescaped, so it must not contain a quote or a
    // backslash.
    sync.Push(office_id, "payment_type",
              base::Sprintf(R"({"payment_type_id":%v,"payment_type_name":"%v",)"
                            R"("when_detail_status_is_final_then_set_payment_type_0":0,)"
                            R"("when_detail_status_16_then_set_payment_type_0":0,"is_prepayed":0,)"
                            R"("can_be_grouped_to_one_transaction":1})",
                            id, name));
  }
  // The id here is fixed at 1, whatever ids payment_types lists.
  sync.Push(office_id, "payment_type_from_cc", R"({"payment_type":"CRD","payment_type_id":1})");
}

}  // namespace fakeremote
