#pragma once
// The operator's sync service as the offline edition's exchange jobs meet it, played on a
// Fake_t (internal/fakeremote/fakeremote.h) under the relay's key: office activation and
// release, the is-active answer, and the two queues per office - the server's messages waiting
// for the store ("/api/v1/queue/in_get", "/api/v1/queue/in_ack") and what the store sent
// ("/api/v1/queue/out_put").
//
// A message leaves the server's queue only when an acknowledgement names its id. What the store
// sends is recorded once per (id, data): a row sent again because its acceptance did not reach
// the store is accepted again and not recorded twice, as the real service does with a message
// it already holds; every arrival is counted apart. Tests only; every member is safe from any
// thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/fakeremote/fakeremote.h"

namespace fakeremote {

// One queue message: the sender's id, its type and its JSON data ("" for none).
struct SyncMessage_t {
  std::int64_t log_id = 0;
  std::optional<std::string> type;
  std::string data;
  std::optional<std::string> err_txt;
};

class SyncService_t {
 public:
  // Installs the answers on `fake` under `service`.
  explicit SyncService_t(Fake_t& fake, std::string service = std::string(kRelayService));

  // What activation answers: the server's record of the office (its JSON text).
  void SetActivation(std::string office_json);
  // What is-active answers: {"active": v} for a value, 204 for nullopt. Starts true.
  void SetActive(std::optional<bool> active);
  // The most messages one in_get gives (default 10).
  void SetBatch(std::size_t n);
  // Each queue answer waits up to this long, at random, before it is given.
  void SetMaxDelay(std::chrono::milliseconds d);
  // Runs on every "/api/v1/queue/out_put" once its messages are recorded and before it is
  // answered (the batch is then on its way for the store), with the ids the answer will accept;
  // it may add ids to them. Runs on the server's worker, outside the service's lock.
  void SetOnOutPut(std::function<void(std::vector<std::int64_t>& accepted)> hook);
  // Runs on every "/api/v1/queue/in_get" before it is answered, on the server's worker,
  // outside the service's lock.
  void SetOnInGet(std::function<void()> hook);

  // Queues a message for the office's store; the server's ids increase from 1 (returned).
  std::int64_t Push(std::int64_t office_id, std::optional<std::string> type, std::string data_json);

  // Messages of the office not acknowledged yet.
  std::size_t Pending(std::int64_t office_id) const;
  // The acknowledgement elements received, in order (every call's).
  std::vector<SyncMessage_t> Acks(std::int64_t office_id) const;
  // The store's messages received, each once, in the order first received.
  std::vector<SyncMessage_t> Received(std::int64_t office_id) const;
  // Every store message that arrived, counting the ones sent again.
  std::size_t Arrivals(std::int64_t office_id) const;

  struct State_t;

 private:
  std::shared_ptr<State_t> state_;
};

// Queues the dictionaries a store needs before its first sale: the status "в пути" (1), the
// payment types given as (id, name), none of them prepaid, and the card kind the payment
// service names ("CRD" as 1).
void PushPaymentDictionaries(SyncService_t& sync, std::int64_t office_id,
                             std::initializer_list<std::pair<int, std::string_view>> payment_types);

}  // namespace fakeremote
