// The metrics and local maintenance jobs against the fake sync service and a real local store,
// each run as its list runs it, and their place and delays in the exchange list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/frame/fake_services_testing.h"
#include "internal/globals/globals.h"
#include "internal/offline/cron_exchange.h"
#include "internal/offline/offline.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/base/json.h"

namespace offline {
namespace {

using frame::testing::FakeServices;
using frame::testing::LocalStore;
using std::chrono::seconds;

// Bind writes this office into the store, and the tests expect it again in the metrics body and in
// the queued messages.
constexpr std::int64_t kOffice = 12;

// The store is unbound until a test calls Bind. It is declared before the services, so it is
// destroyed after them and their entry stays valid for as long as they live.
class Maintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ =
        std::make_unique<FakeServices>(true, [this](config::Config_t& cfg) { cfg.DB["sqlite"] = store_.entry; });
  }
  void Bind() { store_.Bind(kOffice); }
  std::string One(const std::string& q) { return store_.Rows(q); }
  // Picks out the metrics posts, so that other requests to the same service do not upset the
  // counts.
  std::vector<fakeremote::Call_t> MetricsCalls() {
    std::vector<fakeremote::Call_t> out;
    for (auto& c : services_->fake.Calls("EXPRESS_API")) {
      if (c.Path == "/api/v1/metrics/put") out.push_back(std::move(c));
    }
    return out;
  }
  frame::Frame_t& h() { return *services_->h; }

  base::Context ctx_;
  LocalStore store_;
  std::unique_ptr<FakeServices> services_;
};

TEST_F(Maintenance, AStoreBoundToNoOfficeSendsNoMetricsAndNoHealthButStillRequeriesAndPurges) {
  const base::Time now = base::Time::Now();
  // These two rows give the jobs that need no office something to do: one item for which a
  // position can be asked, and one sale old enough to be purged.
  store_.Exec("insert into sio(shk_id, location_id, location_type_id, rid) values (1, 1, 3, 'R1')");
  store_.Exec("insert into hist_saled(shk_id, log_dt) values (9, datetime('now', '-30 days'))");
  // The metrics job stops once it finds no valid office id, before it builds a body or asks for a
  // token, and it reports no error.
  EXPECT_TRUE(CRON_offline_metrics(h(), ctx_, now).Err);
  EXPECT_TRUE(CRON_offline_job_png(h(), ctx_, now).Err);
  EXPECT_TRUE(CRON_offline_job_requery(h(), ctx_, now).Err);
  EXPECT_TRUE(CRON_offline_job_purge_tables(h(), ctx_, now).Err);
  EXPECT_TRUE(MetricsCalls().empty());
  EXPECT_EQ(One("select count(*) from queue_out where type = 'png'"), "0;");
  EXPECT_EQ(One("select count(*) from queue_out where type = 'position_requery'"), "1;");
  EXPECT_EQ(One("select count(*) from hist_saled"), "0;");
}

TEST_F(Maintenance, MetricsGoToTheServerWithTheServiceTokenAndARefusalIsNoError) {
  Bind();
  const base::Time now = base::Time::Now();
  // A 500 is still an answer. HttpRequest returns no error for it, so the job only logs the status
  // and the next run sends fresh metrics.
  services_->fake.Set("EXPRESS_API", "/api/v1/metrics/put", fakeremote::Reply(500, "down"));
  CronOut_t refused = CRON_offline_metrics(h(), ctx_, now);
  EXPECT_TRUE(refused.Err) << refused.Err.error().Text();
  EXPECT_FALSE(refused.RunAgain);
  const auto calls = MetricsCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "POST");
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer svc-token");
  auto body = base::ParseJson(calls[0].Body);
  ASSERT_TRUE(body) << calls[0].Body;
  const base::JsonValue& root = body->Root();
  EXPECT_EQ(root.Find("service")->AsString(), "ketrovan-back");
  EXPECT_EQ(root.Find("office_id")->Raw(), std::to_string(kOffice));
  EXPECT_EQ(root.Find("build")->AsString(), globals::BUILD.Load());
  // The routes must be written as a list even though this test served no requests.
  EXPECT_TRUE(root.Find("routes")->IsArray());
}

TEST_F(Maintenance, MetricsWithoutTokenOrServerAreTheRunsError) {
  Bind();
  const base::Time now = base::Time::Now();
  // The token is fetched before the request goes out, so its failure becomes the run's error and
  // the server sees nothing.
  services_->token->fail = "no token here";
  CronOut_t no_token = CRON_offline_metrics(h(), ctx_, now);
  ASSERT_FALSE(no_token.Err);
  EXPECT_EQ(no_token.Err.error().Text(), "no token here");
  EXPECT_TRUE(MetricsCalls().empty());

  // The token must work again, or the second run would stop at the same place and never try the
  // closed address. Unlike a refusal, a connection that fails is the run's error.
  services_->token->fail.clear();
  h().EXPRESS_API.Urls = {fakeremote::ClosedURL()};
  EXPECT_FALSE(CRON_offline_metrics(h(), ctx_, now).Err);
}

// The health message counts the outgoing queue before itself; the position requests are not
// repeated while earlier ones still wait to leave.
TEST_F(Maintenance, HealthAndPositionRequestsAreQueuedForTheServer) {
  Bind();
  const base::Time now = base::Time::Now();
  // Both items share one rid, which shows that requests are made for each item and not for each
  // rid: two are expected.
  store_.Exec("insert into sio(shk_id, location_id, location_type_id, rid) values (1, 1, 3, 'R7'), (2, 1, 3, 'R7')");
  ASSERT_TRUE(CRON_offline_job_requery(h(), ctx_, now).Err);
  // The second run finds the first two requests still waiting and adds none, so the queue holds
  // two and not four.
  ASSERT_TRUE(CRON_offline_job_requery(h(), ctx_, now).Err);
  EXPECT_EQ(One("select data ->> 'office_id', data ->> 'db_id', data ->> 'rid' from queue_out "
                "where type = 'position_requery' order by log_id"),
            "12|5|R7;12|5|R7;");
  ASSERT_TRUE(CRON_offline_job_png(h(), ctx_, now).Err);
  // Office 12, database 5, two items, and two waiting messages, which are the position requests
  // queued above.
  EXPECT_EQ(One("select data ->> 'office_id', data ->> 'db_id', data ->> 'sio_count', data ->> 'queue_out_count' "
                "from queue_out where type = 'png'"),
            "12|5|2|2;");
}

TEST_F(Maintenance, PurgeRemovesExactlyTheRowsBeforeTheStartOfTheDayThatManyDaysBack) {
  const base::Time now = base::Time::Now();
  // The limit for sales is the start of the day seven days back. Row 1 lies one second before it
  // and goes; row 2 lies exactly on it and stays. The rows are dated by the store's clock because
  // the purge job ignores the time it is given.
  store_.Exec(
      "insert into hist_saled(shk_id, log_dt) values "
      "(1, datetime('now', 'start of day', '-7 days', '-1 second')),"
      "(2, datetime('now', 'start of day', '-7 days')),"
      "(3, datetime('now'))");
  // Positions are kept far longer than sales: the row just beyond 90 days goes, the one at 89 days
  // stays.
  store_.Exec(
      "insert into position(rv, rid, cr_dt) values "
      "(1, 'old', datetime('now', 'start of day', '-90 days', '-1 second')),"
      "(1, 'kept', datetime('now', 'start of day', '-89 days'))");
  CronOut_t run = CRON_offline_job_purge_tables(h(), ctx_, now);
  ASSERT_TRUE(run.Err) << run.Err.error().Text();
  EXPECT_FALSE(run.RunAgain);
  EXPECT_EQ(One("select shk_id from hist_saled order by shk_id"), "2;3;");
  EXPECT_EQ(One("select rid from position"), "kept;");
}

// The purge is one transaction: when one of its deletes fails, nothing at all is deleted.
TEST_F(Maintenance, AFailedPurgeDeletesNothing) {
  const base::Time now = base::Time::Now();
  store_.Exec("insert into hist_saled(shk_id, log_dt) values (1, datetime('now', '-30 days'))");
  // With this table gone, one of the purge's deletes fails. The sale above is 30 days old and
  // would otherwise be removed, so its survival shows the rollback.
  store_.Exec("drop table shk_repo");
  CronOut_t run = CRON_offline_job_purge_tables(h(), ctx_, now);
  ASSERT_FALSE(run.Err);
  // The error must name the table, since the job passes the store's text on unchanged.
  EXPECT_NE(run.Err.error().Text().find("shk_repo"), std::string::npos) << run.Err.error().Text();
  EXPECT_EQ(One("select count(*) from hist_saled"), "1;");
}

TEST_F(Maintenance, WithoutALocalStoreEveryJobIdles) {
  // These services get no "sqlite" entry, so each job returns at its first check. The local `h`
  // hides the fixture's function of that name, which would lead to the configured store.
  FakeServices bare(true);
  frame::Frame_t& h = *bare.h;
  const base::Time now = base::Time::Now();
  for (auto job :
       {&CRON_offline_metrics, &CRON_offline_job_requery, &CRON_offline_job_png, &CRON_offline_job_purge_tables}) {
    CronOut_t out = job(h, ctx_, now);
    EXPECT_TRUE(out.Err);
    EXPECT_FALSE(out.RunAgain);
  }
  // Without a service name the fake returns the calls to all services, so this covers token and
  // metrics requests alike.
  EXPECT_TRUE(bare.fake.Calls().empty());
}

// The metrics lead the exchange list and the store jobs close it, each with its own rest.
TEST_F(Maintenance, TheExchangeListRunsMetricsFirstAndTheStoreJobsLast) {
  const auto list = ExchangeList(h());
  ASSERT_EQ(list.size(), 8u);
  std::vector<long> idle;
  for (const CronFn_t& f : list) idle.push_back(std::chrono::duration_cast<seconds>(f.IdleDelay).count());
  EXPECT_EQ(idle, (std::vector<long>{30, 60, 30, 30, 30, 900, 300, 21'600}));

  // The binding is made after the list was built, and the jobs still see it: they read the office
  // on each run, not when they are bound.
  Bind();
  // Copied entries keep their link to `h`, so running a copy reaches the same store and the same
  // fake server.
  std::vector<CronFn_t> copy = list;
  const base::Time now = base::Time::Now();
  (void)copy.front().Fn(ctx_, now);
  EXPECT_EQ(MetricsCalls().size(), 1u);
  (void)copy[6].Fn(ctx_, now);
  // Entry 6 is the health message, the one with the 300 s delay.
  EXPECT_EQ(One("select count(*) from queue_out where type = 'png'"), "1;");
}

}  // namespace
}  // namespace offline
