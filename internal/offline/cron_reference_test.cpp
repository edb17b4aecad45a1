/*
 * Runs the settings job and the two reason jobs against fake services and checks what they leave
 * in the frame's caches. Time is passed into jobs and lookups, so expiry is tested with a later
 * time instead of a wait. Settings come through the fake relay, reasons from a local store or from
 * configured shards. The failure tests fill a cache first and then check that a failed run left it
 * alone. The last test builds the start-up lists and follows the order of the requests their jobs
 * make.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/models/staff.h"
#include "internal/models/store_handout.h"
#include "internal/offline/cron_lists.h"
#include "internal/offline/offline.h"
#include "lib/base/record.h"

namespace offline {
namespace {

using frame::testing::FakeServices;

// Used both to set the fake's answer and to check the request, so the two cannot drift apart.
constexpr const char* kSettingsPath = "/api/v1/velmar/offline_settings";

// All settings live in one entry under key 1. The found flag is dropped, because a missing or
// expired entry is meant to be read as settings with nothing switched on.
models::OfflineSettings_t Cached(frame::Frame_t& h, const base::Time& now) {
  return h.caches->offline_settings_cache->Find(now, 1).first;
}

// Comparing the JSON text covers all the maps at once, and a failed check prints both sides in
// full.
std::string Json(const models::OfflineSettings_t& s) { return base::ToJson(s).value_or("unwritable"); }

// Each case is a reply and the settings it must lead to. The cases share one frame, so each also
// has to displace what was cached before it.
TEST(OfflineSettingsJob, KeepsEachCountrysSwitchesFromTheRelay) {
  struct Case {
    std::string name;
    fakeremote::Answer_t answer;
    // Fills in a fresh settings object. A case that leaves it unset expects empty maps.
    std::function<void(models::OfflineSettings_t&)> want;
  };
  const std::vector<Case> cases = {
      {"switch and hexadecimal limit; a lower-case key is not a setting",
       fakeremote::Json(R"([{"key":"SALE22","value":"true","country":"RU"},)"
                        R"({"key":"SALE22LIMIT","value":"0x10","country":"RU"},)"
                        R"({"key":"sale22","value":"true","country":"KZ"}])"),
       [](models::OfflineSettings_t& s) {
         s.Sale22["RU"] = true;
         // The limit is parsed with base 0, which lets the prefix choose the base: 0x10 is 16.
         s.Sale22Limit["RU"] = 16;
       }},
      {"unreadable values are present and false or 0, the later duplicate wins",
       fakeremote::Json(R"([{"key":"SALEBYCODE","value":"yes","country":"KZ"},)"
                        R"({"key":"BAGSALE","value":"1","country":"RU"},)"
                        R"({"key":"BAGSALE","value":"0","country":"RU"},)"
                        R"({"key":"TOKEN_NO_EXP","value":null,"country":"BY"},)"
                        R"({"key":"HIDE_NAMES","value":"T","country":null,"extra":5},)"
                        R"({"key":null,"value":"1","country":"RU"},)"
                        R"({"key":"SALE22LIMIT","value":"lots","country":"AM"},)"
                        R"({"key":"SALE22LIMIT","value":"-99999999999999999999","country":"KG"},)"
                        R"({"key":"SALE22UNREFUSABLE","value":"True","country":"RU"},)"
                        R"({"key":"OFFICECHECK","value":"TRUE","country":"RU"}])"),
       [](models::OfflineSettings_t& s) {
         // "yes" is not among the texts that mean true, so the country gets an entry holding
         // false. It is not left out.
         s.SaleByCode["KZ"] = false;
         // Both elements write to the same place in reply order: "1" sets true, then "0" sets
         // false.
         s.BagSale["RU"] = false;
         // A null value carries no text that means true, so it too becomes a present false.
         s.TokenNoExp["BY"] = false;
         // A null country does not drop the setting, and the unknown "extra" field does not break
         // the element. A null key does: the element after this one leaves no trace.
         s.HideNames[""] = true;
         // A text that is no integer gives 0, whereas a number too large for 64 bits keeps its
         // direction, as the next line shows.
         s.Sale22Limit["AM"] = 0;
         // The value lies below the 64-bit range, which ends near -9.22e18, so it becomes the
         // lowest bound instead of 0.
         s.Sale22Limit["KG"] = std::numeric_limits<std::int64_t>::min();
         s.Sale22Unrefusable["RU"] = true;
         s.OfficeCheck["RU"] = true;
       }},
      {"an empty list replaces everything with empty maps", fakeremote::Json("[]"), {}},
      {"so does a reply of null", fakeremote::Json("null"), {}},
      {"and a 204", fakeremote::Reply(204), {}},
  };
  FakeServices f;
  base::Time now = base::Time::Now();
  for (const auto& c : cases) {
    // Something to replace first, so that an empty answer is seen to replace it.
    models::OfflineSettings_t old;
    old.Sale22["PL"] = true;
    // Both callbacks assign `old`, so the entry is put in place whether or not an earlier case
    // left one under the key.
    f.h->caches->offline_settings_cache->Push(
        now, 1, [&](auto& v) { v = old; }, [&](auto& v) { v = old; });
    f.fake.Set("EXPRESS_API", kSettingsPath, c.answer);
    const CronOut_t out = CRON_http_offline_settings(*f.h, base::Context(), now);
    EXPECT_TRUE(out.Err) << c.name << ": " << out.Err.error().Text();
    EXPECT_FALSE(out.RunAgain);
    // Starts empty, without the "PL" switch: a job that merged the reply into the old settings
    // would fail here.
    models::OfflineSettings_t want;
    if (c.want) c.want(want);
    EXPECT_EQ(Json(Cached(*f.h, now)), Json(want)) << c.name;
  }
  const auto calls = f.fake.Calls("EXPRESS_API");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].Method, "GET");
  EXPECT_EQ(calls[0].Path, kSettingsPath);
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer svc-token");
  // The number logged is the size of the cache, which holds one entry however many settings the
  // reply had.
  EXPECT_TRUE(f.Logged("DEBUG CRON offline_settings: 1"));
}

TEST(OfflineSettingsJob, AFailedRunKeepsTheSettingsInForce) {
  FakeServices f;
  const base::Time now = base::Time::Now();
  f.fake.Set("EXPRESS_API", kSettingsPath, fakeremote::Json(R"([{"key":"SALE22","value":"1","country":"RU"}])"));
  ASSERT_TRUE(CRON_http_offline_settings(*f.h, base::Context(), now).Err);
  // The settings in force, with SALE22 on for "RU". Each failed run below must leave exactly this.
  const std::string good = Json(Cached(*f.h, now));

  struct Case {
    std::string name;
    // The changes add up, because the cases share one frame: what one case sets stays until a
    // later one resets it.
    std::function<void()> arrange;
    std::string err;   // the run's error begins with it
    std::string also;  // ... and holds this
  };
  const std::vector<Case> cases = {
      {"an element whose value is a number, after a good one",
       [&] {
         // The first element is readable and turns SALE22 off for "RU". Had the job written
         // elements straight into the cache, that change would remain after the second element
         // fails.
         f.fake.Set("EXPRESS_API", kSettingsPath,
                    fakeremote::Json(R"([{"key":"SALE22","value":"0","country":"RU"},)"
                                     R"({"key":"SALE22","value":1,"country":"KZ"}])"));
       },
       "-200 ", "cannot unmarshal number"},
      {"a reply cut inside an element",
       [&] { f.fake.Set("EXPRESS_API", kSettingsPath, fakeremote::Json(R"([{"key":"SALE22","value":"0",)")); }, "-200 ",
       "unexpected EOF"},
      {"a refusal", [&] { f.fake.Set("EXPRESS_API", kSettingsPath, fakeremote::Reply(500, "down")); }, "500 ",
       "/api/v1/velmar/offline_settings down"},
      {"no service token", [&] { f.token->fail = "no token"; }, "no token", ""},
      {"no address answers",
       [&] {
         // The failure set by the case before must be cleared, or the run would end at the token
         // and never try the address.
         f.token->fail.clear();
         f.h->EXPRESS_API.Urls = {fakeremote::ClosedURL()};
       },
       "", ""},
  };
  for (const auto& c : cases) {
    c.arrange();
    const CronOut_t out = CRON_http_offline_settings(*f.h, base::Context(), now);
    ASSERT_FALSE(out.Err) << c.name;
    const std::string text = out.Err.error().Text();
    // Searching backwards from position 0 can only match at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(text.rfind(c.err, 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.also), std::string::npos) << c.name << ": " << text;
    // The job logs the same text it returns, at ERROR level.
    EXPECT_TRUE(f.Logged("ERROR CRON offline_settings: " + text)) << c.name;
    EXPECT_EQ(Json(Cached(*f.h, now)), good) << c.name;
  }
}

TEST(OfflineSettingsJob, UntilARunSucceedsEverySwitchReadsFalse) {
  // The state with NoCron, and a day after the last successful run.
  FakeServices f;
  const base::Time now = base::Time::Now();
  f.fake.Set("EXPRESS_API", kSettingsPath, fakeremote::Json(R"([{"key":"HIDE_NAMES","value":"1","country":"RU"}])"));
  const null::String ru{"RU", true};
  // No run has happened yet, so the lookup finds no country in the map and answers false.
  EXPECT_FALSE(models::OfflineSettings_t::Lookup(Cached(*f.h, now).HideNames, ru));
  ASSERT_TRUE(CRON_http_offline_settings(*f.h, base::Context(), now).Err);
  EXPECT_TRUE(models::OfflineSettings_t::Lookup(Cached(*f.h, now).HideNames, ru));
  // One second past a day after the push the entry is no longer found. Passing the later time to
  // the lookup is enough; no job has to run in between to clear it.
  const base::Time day_later = now.Add(std::chrono::hours(24) + std::chrono::seconds(1));
  EXPECT_FALSE(models::OfflineSettings_t::Lookup(Cached(*f.h, day_later).HideNames, ru));
}

// ---- Reason catalogues ----

std::set<std::int64_t> Reasons(frame::Cache<std::int64_t, std::shared_ptr<frame::ReasonSet_t>>& by_subject,
                               const base::Time& now, std::int64_t subject) {
  // Stays empty both for a subject that was never listed and for one whose set has expired.
  std::set<std::int64_t> out;
  auto [set, found] = by_subject.Find(now, subject);
  if (!found || !set) return out;
  // Range is given the time as well, so reasons that have expired inside a living set are skipped.
  // This is what lets the test see one reason leave a subject while another stays.
  set->Range(now, [&](const std::int64_t& id, const frame::Empty_t&) {
    out.insert(id);
    // True keeps the walk going to the next reason.
    return true;
  });
  return out;
}

TEST(ReasonJobs, KeepReasonsByIdAndBySubjectForAnHourAfterTheLastListing) {
  frame::testing::LocalStore store;
  // Null and 0 in is_deleted both mean a live reason. Subject 2 is shared by reasons 7 and 9,
  // subject 3 belongs only to the deleted one, and reason 12 lists no subjects.
  store.Exec(
      "insert into defect_reason (defect_reason_id, defect_reason_name, subject_ids, is_deleted) values "
      "(7, 'A', '[1,2]', null), (9, 'B', '[2]', 0), (11, 'gone', '[3]', 1), (12, 'none', null, null)");
  store.Exec(
      "insert into substitution_reason (substitution_reason_id, substitution_reason_name, subject_ids) values "
      "(4, 'S', '[2]')");
  // With a "sqlite" entry present the job reads this store and does not pick a shard.
  FakeServices f(true, [&](config::Config_t& cfg) { cfg.DB["sqlite"] = store.entry; });
  const base::Time t0 = base::Time::Now();

  ASSERT_TRUE(CRON_defect_reason(*f.h, base::Context(), t0).Err);
  EXPECT_EQ(f.h->caches->defect_by_reason_cache->Size(t0), 3);  // the deleted reason is left out
  EXPECT_EQ(f.h->caches->defect_by_reason_cache->Find(t0, 9).first.Defect_reason_name.Data, "B");
  EXPECT_TRUE(f.h->caches->defect_by_reason_cache->Find(t0, 12).second);  // listed by id, in no set
  EXPECT_EQ(Reasons(*f.h->caches->defect_by_subject_cache, t0, 1), (std::set<std::int64_t>{7}));
  // Reason 7 creates the set for subject 2 and reason 9 joins it, since a push on a subject that
  // has a set adds to it and does not replace it.
  EXPECT_EQ(Reasons(*f.h->caches->defect_by_subject_cache, t0, 2), (std::set<std::int64_t>{7, 9}));
  EXPECT_TRUE(Reasons(*f.h->caches->defect_by_subject_cache, t0, 3).empty());
  EXPECT_TRUE(f.Logged("DEBUG CRON defect_reason: 3"));

  ASSERT_TRUE(CRON_substitution_reason(*f.h, base::Context(), t0).Err);
  // Reason 4 uses the same subject number as the defects but lands in a separate cache, so the
  // sets do not mix.
  EXPECT_EQ(Reasons(*f.h->caches->substitution_by_subject_cache, t0, 2), (std::set<std::int64_t>{4}));
  EXPECT_TRUE(f.h->caches->defect_by_reason_cache->Find(t0, 7).second);  // the twin writes only its own caches
  EXPECT_EQ(f.h->caches->substitution_by_reason_cache->Size(t0), 1);

  // Reason 9 stops listing subject 2 and reason 7 is renamed.
  store.Exec("update defect_reason set subject_ids = '[5]' where defect_reason_id = 9");
  store.Exec("update defect_reason set defect_reason_name = 'A2' where defect_reason_id = 7");
  const base::Time t1 = t0.Add(std::chrono::minutes(10));
  // This run renews reason 7 under subjects 1 and 2, and puts reason 9 under subject 5 only.
  ASSERT_TRUE(CRON_defect_reason(*f.h, base::Context(), t1).Err);
  EXPECT_EQ(f.h->caches->defect_by_reason_cache->Find(t1, 7).first.Defect_reason_name.Data, "A2");
  // Reason 9 is still under subject 2 although it no longer lists it, because a run removes
  // nothing. Its place there dates from t0.
  EXPECT_EQ(Reasons(*f.h->caches->defect_by_subject_cache, t1, 2), (std::set<std::int64_t>{7, 9}));
  // Entries live 60 minutes from their last push. Reason 7 was pushed again at minute 10 and lasts
  // until 70, so it is still there at 65. Reason 9 was last pushed under subject 2 at minute 0 and
  // is gone, while its push under subject 5 at minute 10 still holds.
  const base::Time t2 = t0.Add(std::chrono::minutes(65));
  EXPECT_EQ(Reasons(*f.h->caches->defect_by_subject_cache, t2, 2), (std::set<std::int64_t>{7}));
  EXPECT_EQ(Reasons(*f.h->caches->defect_by_subject_cache, t2, 5), (std::set<std::int64_t>{9}));
}

TEST(ReasonJobs, AFailedRunTouchesNoCache) {
  struct Case {
    std::string name;
    bool offline;
    std::function<void(config::Config_t&)> configure;
    std::string err;  // empty: the run succeeds with an empty catalogue
  };
  frame::testing::LocalStore bare;  // a store without the reason tables
  bare.Exec("drop table defect_reason");
  const std::vector<Case> cases = {
      {"online without an entry of the read-write origin", false,
       [](config::Config_t& cfg) {
         // Sharding is off here, so the job asks for the origin "rw" itself, for which no entry is
         // configured.
         cfg.Origin = {"rw", "ro", true};
       },
       "no origin: \"rw\""},
      {"a store without the table", true, [&](config::Config_t& cfg) { cfg.DB["sqlite"] = bare.entry; },
       "no such table"},
      {"a driver outside the table reads nothing", true,
       [&](config::Config_t& cfg) {
         // The table is missing from this store too, so a run that succeeds shows that no query
         // reached it. The read returns no value, and the job treats that as an empty catalogue.
         cfg.DB["sqlite"] = bare.entry;
         cfg.DB["sqlite"].Driver = "mysql";
       },
       ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own services, because the configuration is fixed when they are built.
    FakeServices f(c.offline, c.configure);
    const base::Time now = base::Time::Now();
    models::DefectReason_t kept;
    kept.Defect_reason_id = {1, true};
    // One known entry to guard: a run that added or removed reasons would change the size checked
    // at the end.
    f.h->caches->defect_by_reason_cache->Push(
        now, 1, [&](auto& v) { v = kept; }, [&](auto& v) { v = kept; });
    const CronOut_t out = CRON_defect_reason(*f.h, base::Context(), now);
    if (c.err.empty()) {
      EXPECT_TRUE(out.Err) << c.name;
      EXPECT_TRUE(f.Logged("DEBUG CRON defect_reason: 0")) << c.name;
    } else {
      ASSERT_FALSE(out.Err) << c.name;
      EXPECT_NE(out.Err.error().Text().find(c.err), std::string::npos) << c.name << ": " << out.Err.error().Text();
      EXPECT_TRUE(f.Logged("ERROR CRON defect_reason: " + out.Err.error().Text())) << c.name;
    }
    // Holds for the successful case as well, since an empty catalogue takes nothing out of the
    // cache.
    EXPECT_EQ(f.h->caches->defect_by_reason_cache->Size(now), 1) << c.name;
  }
}

TEST(ReasonJobs, OnlineRunsReadRandomShards) {
  FakeServices f(false, [](config::Config_t& cfg) {
    // With sharding on, "rw" serves as a template: the job draws a shard number and the connection
    // is made from this entry, with the number taking the place of %d in the host.
    cfg.Origin = {"rw", "ro", false};
    config::DB_t tmpl = frame::testing::NoDbEntry();
    tmpl.Host = "shard%d";
    cfg.DB["rw"] = tmpl;
  });
  // The results are dropped because only the choice of shard matters. With 35 equally likely
  // shards, 40 draws all landing on one has a chance of 1 in 35 to the power 39, so the check for
  // more than one shard is steady in practice.
  for (int i = 0; i < 40; ++i) (void)CRON_defect_reason(*f.h, base::Context(), base::Time::Now());
  std::set<std::string> shards;
  f.cfg.DbRange([&](const std::string& name, const config::DB_t&) {
    // Shards used so far appear in the configuration as "rw" followed by their number. The
    // template itself is left out.
    if (name.rfind("rw", 0) == 0 && name != "rw") shards.insert(name);
  });
  EXPECT_GT(shards.size(), 1u);
  for (const auto& name : shards) {
    // Drops the two letters of "rw", so "rw17" gives 17, which must lie between the bounds of the
    // draw, both included.
    const int id = std::stoi(name.substr(2));
    EXPECT_TRUE(id >= 1 && id <= 35) << name;
  }
}

// ---- The lists start-up runs ----

TEST(JobLists, CarryTheJobsInTableOrderWithTheirDelays) {
  FakeServices online;
  auto reference = ReferenceList(*online.h);
  ASSERT_EQ(reference.size(), 3u);
  EXPECT_EQ(reference[0].IdleDelay, std::chrono::seconds(60));
  EXPECT_EQ(reference[1].IdleDelay, std::chrono::seconds(300));
  EXPECT_EQ(reference[2].IdleDelay, std::chrono::seconds(300));
  auto directory = DirectoryList(*online.h);
  ASSERT_EQ(directory.size(), 3u);
  // The jobs run in list order and their results are ignored; what counts is the request each one
  // makes.
  for (auto& job : directory) {
    EXPECT_EQ(job.IdleDelay, std::chrono::seconds(300));
    EXPECT_EQ(job.RunAgainDelay, base::Duration(0));
    (void)job.Fn(base::Context(), base::Time::Now());
  }
  (void)reference[0].Fn(base::Context(), base::Time::Now());
  std::vector<std::string> order;
  for (const auto& c : online.fake.Calls()) order.push_back(c.Service + c.Path);
  // The fake records calls across services in the order they arrive. The directory jobs ran first,
  // so the settings request comes last although its list was built first.
  EXPECT_EQ(order, (std::vector<std::string>{"FRANCHISE/api/v1/bff/franchise/short/all", "MANAGER_OFFICES",
                                             "EXPRESS_API/api/v1/velmar/office_get_all",
                                             "EXPRESS_API/api/v1/velmar/offline_settings"}));

  FakeServices offline(true);
  // Offline drops the directory list but keeps all three reference jobs.
  EXPECT_TRUE(DirectoryList(*offline.h).empty());
  EXPECT_EQ(ReferenceList(*offline.h).size(), 3u);
}

}  // namespace
}  // namespace offline
