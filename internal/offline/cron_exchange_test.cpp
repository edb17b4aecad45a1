// The exchange jobs against the fake sync service and a real local store, run one at a time
// as their list runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/fakeremote/sync_service.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/offline/cron_exchange.h"
#include "internal/offline/offline.h"
#include "internal/storage/db_sqlite/local_office.h"

namespace offline {
namespace {

using frame::testing::FakeServices;
using frame::testing::LocalStore;

// The office that Bind writes into the store. The tests expect it back from the local office table
// and in the request bodies, and the sync service keeps its messages under the same number.
constexpr std::int64_t kOffice = 12;

// The fixture starts with an unbound store, and a test calls Bind when its jobs need an office.
// The order of the fields matters: `sync_` is destroyed first, then the services holding the fake
// it was built on, then the store whose entry they were given.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first argument selects the offline edition. The store's entry goes in under "sqlite", so
    // the jobs and the test's own SQL work on the same database.
    services_ =
        std::make_unique<FakeServices>(true, [this](config::Config_t& cfg) { cfg.DB["sqlite"] = store_.entry; });
    sync_ = std::make_unique<fakeremote::SyncService_t>(services_->fake);
  }
  void Bind() { store_.Bind(kOffice); }
  std::string One(const std::string& q) { return store_.Rows(q); }
  // Counting by path keeps acknowledgements apart from the other requests to the same service.
  std::size_t Calls(const std::string& path) {
    std::size_t n = 0;
    for (const auto& c : services_->fake.Calls("EXPRESS_API")) n += c.Path == path;
    return n;
  }
  frame::Frame_t& h() { return *services_->h; }

  base::Context ctx_;
  LocalStore store_;
  std::unique_ptr<FakeServices> services_;
  std::unique_ptr<fakeremote::SyncService_t> sync_;
};

// Having no office is an idle state and not a failure, so the three server jobs end without an
// error. Import needs no binding, because it only works through rows already in the store.
TEST_F(Exchange, AnUnboundStoreAsksTheServerNothingButStillImports) {
  const base::Time now = base::Time::Now();
  EXPECT_TRUE(CRON_http_offline_queue_in(h(), ctx_, now).Err);
  EXPECT_TRUE(CRON_http_offline_queue_out(h(), ctx_, now).Err);
  EXPECT_TRUE(CRON_http_offline_check_is_active(h(), ctx_, now).Err);
  store_.Exec("insert into queue_in(type, data) values ('rid_canceled', '{\"rid\":\"1\"}')");
  EXPECT_TRUE(CRON_offline_job_import(h(), ctx_, now).Err);
  EXPECT_EQ(One("select count(*) from queue_in"), "0;");
  EXPECT_TRUE(services_->fake.Calls("EXPRESS_API").empty());
}

// A message is stored before it is acknowledged, one the table refuses goes back with the
// refusal, and one the server sends again (its acknowledgement was lost) is not stored twice.
TEST_F(Exchange, QueueInStoresOnceAndAcknowledgesEveryMessage) {
  Bind();
  sync_->Push(kOffice, "rid_canceled", R"({"rid":"1"})");
  sync_->Push(kOffice, std::nullopt, R"({"x":1})");
  sync_->Push(kOffice, "rid_canceled", R"({"rid":"3"})");
  const base::Time now = base::Time::Now();
  // The acknowledgement fails after the messages were fetched and stored. The run reports the
  // error and does not ask to run again, so the next attempt waits for the idle delay.
  services_->fake.Set("EXPRESS_API", "/api/v1/queue/in_ack", fakeremote::Reply(500, "down"));
  CronOut_t lost = CRON_http_offline_queue_in(h(), ctx_, now);
  EXPECT_FALSE(lost.Err);
  EXPECT_FALSE(lost.RunAgain);
  // The message without a type is missing, while those before and after it are kept: one refused
  // row does not undo its neighbours.
  EXPECT_EQ(One("select type, data from queue_in order by log_id"),
            "rid_canceled|{\"rid\":\"1\"};rid_canceled|{\"rid\":\"3\"};");

  sync_ = std::make_unique<fakeremote::SyncService_t>(services_->fake);  // acknowledgements work again
  // The same three messages in the same order, the first again under log_id 1, which is how a
  // resend looks to a store that already holds two of them.
  sync_->Push(kOffice, "rid_canceled", R"({"rid":"1"})");
  sync_->Push(kOffice, std::nullopt, R"({"x":1})");
  sync_->Push(kOffice, "rid_canceled", R"({"rid":"3"})");
  CronOut_t again = CRON_http_offline_queue_in(h(), ctx_, now);
  EXPECT_TRUE(again.Err) << again.Err.error().Text();
  EXPECT_TRUE(again.RunAgain);
  // Still two rows: messages 1 and 3 were recognised as already stored, and message 2 was refused
  // once more.
  EXPECT_EQ(One("select count(*) from queue_in"), "2;");
  const auto acks = sync_->Acks(kOffice);
  // Three acknowledgements for two stored rows. A repeated message is confirmed like a new one,
  // and the refused one carries the store's error text, so the server is told about each of the
  // three.
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[0].log_id, 1);
  EXPECT_FALSE(acks[0].err_txt);
  EXPECT_EQ(acks[1].err_txt.value_or(""), "NOT NULL constraint failed: queue_in.type");
  EXPECT_FALSE(acks[2].err_txt);
  // An acknowledgement carries no type and no data. The check on the raw body below is stricter
  // than the one here: the "data" key must be absent, not merely empty.
  for (const auto& a : acks) {
    EXPECT_FALSE(a.type);
    EXPECT_TRUE(a.data.empty());
  }
  const auto ack_call = services_->fake.Calls("EXPRESS_API").back();
  EXPECT_EQ(ack_call.Header.Get("Authorization"), "Bearer svc-token");
  EXPECT_EQ(ack_call.Body.find("\"data\""), std::string::npos) << ack_call.Body;

  // Nothing more: no acknowledgement is sent.
  const std::size_t acks_before = Calls("/api/v1/queue/in_ack");
  CronOut_t idle = CRON_http_offline_queue_in(h(), ctx_, now);
  EXPECT_TRUE(idle.Err);
  EXPECT_FALSE(idle.RunAgain);
  EXPECT_EQ(Calls("/api/v1/queue/in_ack"), acks_before);
}

// 250 waiting rows leave in batches of 100, 100 and 50; a refused row stays with its reason.
TEST_F(Exchange, QueueOutSendsOldestBatchesAndDeletesOnlyWhatTheServerAccepted) {
  Bind();
  for (int i = 0; i < 250; ++i) {
    // The blanks inside the JSON are deliberate: the check on the first received message depends
    // on them.
    store_.Exec("insert into queue_out(type, data) values ('sio', '{ \"n\" : " + std::to_string(i) + " }')");
  }
  const base::Time now = base::Time::Now();
  std::vector<std::size_t> sent;
  // RunAgain follows whether a run sent something, not whether its batch was full. The third run
  // sends only 50 rows and still asks for another, and the fourth finds nothing and lets the list
  // rest.
  for (int run = 0; run < 4; ++run) {
    // Arrivals is a running total, so the difference around the call is the size of this run's
    // batch.
    const std::size_t before = sync_->Arrivals(kOffice);
    CronOut_t out = CRON_http_offline_queue_out(h(), ctx_, now);
    EXPECT_TRUE(out.Err) << out.Err.error().Text();
    EXPECT_EQ(out.RunAgain, run < 3);
    sent.push_back(sync_->Arrivals(kOffice) - before);
  }
  EXPECT_EQ(sent, (std::vector<std::size_t>{100, 100, 50, 0}));
  const auto got = sync_->Received(kOffice);
  ASSERT_EQ(got.size(), 250u);
  EXPECT_EQ(got[0].type.value_or(""), "sio");
  EXPECT_EQ(got[0].data, "{\"n\":0}");  // sent without its blanks
  EXPECT_EQ(One("select count(*) from queue_out"), "0;");

  store_.Exec("insert into queue_out(type, data) values ('sio', '{\"n\":1}')");
  fakeremote::Answer_t refuse;
  // The row's log_id is taken from the request itself, as the raw text of the first element of
  // "in", and spliced into the refusal. The answer therefore matches the row whatever number the
  // store gave it.
  refuse.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t& c) {
    auto doc = base::ParseJson(c.Body);
    const std::string id(doc->Root().Find("in")->Items()[0].Find("log_id")->Raw());
    (void)w.Write("[{\"log_id\":" + id + ",\"err_txt\":\"bad\"}]");
  };
  services_->fake.Set("EXPRESS_API", "/api/v1/queue/out_put", refuse);
  // A refusal is a completed exchange: the run still asks to run again, and the row stays with the
  // server's reason in err_txt.
  EXPECT_TRUE(CRON_http_offline_queue_out(h(), ctx_, now).RunAgain);
  EXPECT_EQ(One("select err_txt from queue_out"), "bad;");
  // A 204 brings no list of results, so no row is confirmed and none is deleted, although the
  // request itself succeeded.
  services_->fake.Set("EXPRESS_API", "/api/v1/queue/out_put", fakeremote::Reply(204));
  EXPECT_TRUE(CRON_http_offline_queue_out(h(), ctx_, now).RunAgain);
  EXPECT_EQ(One("select count(*) from queue_out"), "1;");
  // A 500 is the run's error. The row is kept for a later run, and RunAgain stays false so that
  // the job does not press a failing server at the short delay.
  services_->fake.Set("EXPRESS_API", "/api/v1/queue/out_put", fakeremote::Reply(500));
  CronOut_t failed = CRON_http_offline_queue_out(h(), ctx_, now);
  EXPECT_FALSE(failed.Err);
  EXPECT_FALSE(failed.RunAgain);
  EXPECT_EQ(One("select count(*) from queue_out"), "1;");
}

// Import takes ten messages a run, so 25 leave 15, then 5, then 0. Unlike the outgoing job, the
// run that empties the queue does not ask for another.
TEST_F(Exchange, ImportRunsAgainOnlyWhileMessagesWait) {
  for (int i = 0; i < 25; ++i) {
    store_.Exec("insert into queue_in(type, data) values ('rid_canceled', '{\"rid\":\"r" + std::to_string(i) + "\"}')");
  }
  Bind();
  const base::Time now = base::Time::Now();
  std::vector<std::string> left;
  for (int run = 0; run < 3; ++run) {
    CronOut_t out = CRON_offline_job_import(h(), ctx_, now);
    EXPECT_TRUE(out.Err);
    EXPECT_EQ(out.RunAgain, run < 2);
    left.push_back(One("select count(*) from queue_in"));
  }
  EXPECT_EQ(left, (std::vector<std::string>{"15;", "5;", "0;"}));
  // The 25 messages have distinct rids, so each gives a row of its own.
  EXPECT_EQ(One("select count(*) from rid_canceled"), "25;");

  // A message set aside is counted but no longer waits: the job does not spin on it.
  store_.Exec("insert into queue_in(type, data) values ('sio', '{\"office_id\":12,\"rv\":1}')");
  // A message that cannot be applied is not the run's error. It stays in the queue with err_cnt
  // raised to 1, and RunAgain is false although a row is left.
  CronOut_t bad = CRON_offline_job_import(h(), ctx_, now);
  EXPECT_TRUE(bad.Err);
  EXPECT_FALSE(bad.RunAgain);
  EXPECT_EQ(One("select err_cnt from queue_in"), "1;");
}

TEST_F(Exchange, IsActiveReleasesTheBindingOnlyWithAnEmptyOutgoingQueue) {
  Bind();
  const base::Time now = base::Time::Now();
  EXPECT_TRUE(CRON_http_offline_check_is_active(h(), ctx_, now).Err);
  // The request names the office and the database and leaves "active" null for the server to fill
  // in.
  EXPECT_EQ(services_->fake.Calls("EXPRESS_API").back().Body, R"({"office_id":12,"db_id":5,"active":null})");
  EXPECT_EQ(One("select office_id from office"), "12;");

  // The server says the database is not active while a message still waits to leave. Releasing the
  // binding now would strand that message, so the run fails and the office row stays.
  sync_->SetActive(false);
  store_.Exec("insert into queue_out(type, data) values ('sio', '{}')");
  CronOut_t kept = CRON_http_offline_check_is_active(h(), ctx_, now);
  ASSERT_FALSE(kept.Err);
  EXPECT_EQ(kept.Err.error().Text(), "База не может быть сброшена, в исходящей очереди есть сообщение(я)");
  EXPECT_EQ(One("select office_id from office"), "12;");

  store_.Exec("delete from queue_out");
  sync_->SetActive(std::nullopt);  // 204: no word that it is active
  // With the outgoing queue empty the same kind of answer releases the binding, and the office
  // table becomes empty.
  EXPECT_TRUE(CRON_http_offline_check_is_active(h(), ctx_, now).Err);
  EXPECT_EQ(One("select count(*) from office"), "0;");
  // After the release the queue job is back in the unbound state and must not reach the server, so
  // the total number of calls stays the same.
  const std::size_t calls = services_->fake.Calls("EXPRESS_API").size();
  EXPECT_TRUE(CRON_http_offline_queue_in(h(), ctx_, now).Err);
  EXPECT_EQ(services_->fake.Calls("EXPRESS_API").size(), calls);
}

TEST(ExchangeList, HoldsTheExchangeJobsWithTheirDelays) {
  FakeServices online;
  EXPECT_TRUE(ExchangeList(*online.h).empty());
  FakeServices offline(true);
  const auto list = ExchangeList(*offline.h);
  // The metrics come before the exchange jobs and the store's maintenance after them.
  ASSERT_EQ(list.size(), 8u);
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The activity check has no short delay of its own, while the three queue jobs after it use 300
  // ms to drain a backlog quickly.
  EXPECT_EQ(list[1].IdleDelay, seconds(60));
  EXPECT_EQ(list[1].RunAgainDelay, base::Duration(0));
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(list[i].IdleDelay, seconds(30));
    EXPECT_EQ(list[i].RunAgainDelay, milliseconds(300));
  }
}

}  // namespace
}  // namespace offline
