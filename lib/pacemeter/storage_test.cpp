/*
 * Drives a Storage_t through HitBegin and HitEnd with hand-made times and reads the result back
 * through HitGet, Range, RangeSort and Size. HitBegin returns a counter that the matching HitEnd
 * must be given, and each read takes its own "now", so rates, idle times and expiry come out exact
 * without sleeping. Two tests fill the page table to its limit to show which page gives way, and
 * the last one checks the text and JSON forms of gauges and pages.
 */
#include "lib/pacemeter/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pacemeter {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const base::Time kT0 = base::Time::Date(2025, 4, 9, 13, 5, 0, 0);
// Times are offsets from kT0, so At(13s) means 13 seconds after the requests began, whatever the
// real clock says.
base::Time At(base::Duration d) { return kT0.Add(d); }

// name (with the status when there is one) -> integer value.
std::map<std::string, std::int64_t> Values(const Gauges_t& gs) {
  // The status joins the key because gauges may share a name: two results give "processed 200" and
  // "processed 429". Looking up a missing key with [] inserts it with 0, so absence is tested with
  // contains.
  std::map<std::string, std::int64_t> out;
  for (const auto& g : gs) {
    std::string key = g->GetName();
    if (!g->GetStatus().empty()) key += " " + g->GetStatus();
    out[key] = g->GetValueInt64();
  }
  return out;
}

std::vector<std::string> Names(const Gauges_t& gs) {
  // Unlike Values this keeps the order and the repeats, which the ElementsAre check on GaugeLast
  // needs.
  std::vector<std::string> out;
  for (const auto& g : gs) out.push_back(g->GetName());
  return out;
}

TEST(StorageTest, FirstRequestOfANewPage) {
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  Begin_t b = s.HitBegin("", "/api/version", kT0);
  EXPECT_EQ(b.sampling, 1);
  EXPECT_EQ(b.pending, 1);
  EXPECT_EQ(b.rpm, 1);
  ASSERT_TRUE(b.counter);
  {
    auto [r, ok] = s.HitGet(kT0, "", "/api/version");
    ASSERT_TRUE(ok);
    auto v = Values(r.GaugeCurrent);
    EXPECT_EQ(v["hits"], 1);
    EXPECT_EQ(v["pending"], 1);
    EXPECT_EQ(v["latency/size"], 0);
  }
  // The request ran from 0 to 250 ms. Read at 1 s, idle is the full 1 s, counted from the
  // request's begin and not from its end, which would give 750 ms.
  s.HitEnd(b.counter, kT0, At(250ms), 1, "200", "");
  auto [r, ok] = s.HitGet(At(1s), "", "/api/version");
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.BeginTs, kT0);
  EXPECT_EQ(r.EndTs, At(250ms));
  EXPECT_THAT(Names(r.GaugeLast), ElementsAre("rpm", "hits", "pending", "idle", "latency/med", "latency/avg",
                                              "latency/max", "latency/size", "processed"));
  // Both lists must agree here, since the one latency sample is still fresh at 1 s.
  for (const Gauges_t* gs : {&r.GaugeCurrent, &r.GaugeLast}) {
    auto v = Values(*gs);
    EXPECT_EQ(v["rpm"], 1);
    EXPECT_EQ(v["hits"], 1);
    EXPECT_EQ(v["pending"], 0);
    EXPECT_EQ(v["idle"], std::chrono::nanoseconds(1s).count());
    EXPECT_EQ(v["latency/med"], std::chrono::nanoseconds(250ms).count());
    EXPECT_EQ(v["latency/size"], 1);
    EXPECT_EQ(v["processed 200"], 1);
    EXPECT_FALSE(v.contains("errors"));
  }
}

TEST(StorageTest, ResultsAndErrorsAreCounted) {
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  struct End {
    const char* result;
    const char* error;
    std::int64_t n;
  };
  // The third number of a row is the count handed to HitEnd: "200" adds up to 1 + 3 = 4 and "400"
  // to 1 + 2 = 3, while hits stays at five, one per HitBegin.
  const End ends[] = {{"200", "", 1}, {"429", "", 1}, {"400", "STORAGE: pq: timeout", 1}, {"200", "", 3}, {"400", "STORAGE: pq: timeout", 2}};
  for (const End& e : ends) {
    Begin_t b = s.HitBegin("db1", "sio_get_all", kT0);
    s.HitEnd(b.counter, kT0, At(1ms), e.n, e.result, e.error);
  }
  auto [r, ok] = s.HitGet(At(1ms), "db1", "sio_get_all");
  ASSERT_TRUE(ok);
  auto v = Values(r.GaugeCurrent);
  EXPECT_EQ(v["processed 200"], 4);
  EXPECT_EQ(v["processed 429"], 1);
  EXPECT_EQ(v["processed 400"], 3);
  EXPECT_EQ(v["errors STORAGE: pq: timeout"], 3);
  EXPECT_EQ(v.size(), 12u);  // eight fixed gauges, three results, one error text
  EXPECT_EQ(v["pending"], 0);
  EXPECT_EQ(v["hits"], 5);
}

TEST(StorageTest, EmptyStoreAndUnknownPage) {
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  int calls = 0;
  s.Range(kT0, [&](auto&&...) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
  auto [r, ok] = s.HitGet(kT0, "", "/none");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(r.GaugeCurrent.empty());
  EXPECT_TRUE(r.GaugeLast.empty());
  EXPECT_FALSE(s.HitRemove("", "/none"));
  s.HitEnd(nullptr, kT0, kT0, 1, "200", "");  // ignored
}

TEST(StorageTest, IdlePageKeepsItsLastLatency) {
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  Begin_t b = s.HitBegin("", "/p", kT0);
  s.HitEnd(b.counter, kT0, At(2s), 1, "200", "");
  auto [r, ok] = s.HitGet(At(13s), "", "/p");  // the sample expired at 12 s
  ASSERT_TRUE(ok);
  // At 13 s the current list has no sample left and reports 0 for the median; the last list still
  // holds the one of 2 s.
  EXPECT_EQ(Values(r.GaugeCurrent)["latency/size"], 0);
  EXPECT_EQ(Values(r.GaugeCurrent)["latency/med"], 0);
  EXPECT_EQ(Values(r.GaugeLast)["latency/size"], 1);
  EXPECT_EQ(Values(r.GaugeLast)["latency/med"], std::chrono::nanoseconds(2s).count());
  // A minute after its start the page's rate is gone too.
  EXPECT_EQ(Values(s.HitGet(At(61s), "", "/p").first.GaugeCurrent)["rpm"], 0);
}

std::string PageName(int i) { return "/p/" + std::to_string(i); }

TEST(StorageTest, NewPageDropsTheFrontPageOfAFullTable) {
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  // One hit each leaves every page at sampling 1, so the next new name takes the place of
  // PageName(0) and the size stays the same.
  for (int i = 0; i < kPageLimit; ++i) ASSERT_EQ(s.HitBegin("", PageName(i), kT0).sampling, 1);
  Begin_t b = s.HitBegin("", "/new", kT0);
  EXPECT_EQ(b.sampling, 1);
  EXPECT_EQ(s.Size(), kPageLimit);
  EXPECT_FALSE(s.HitGet(kT0, "", PageName(0)).second);
  EXPECT_TRUE(s.HitGet(kT0, "", PageName(1)).second);
  EXPECT_TRUE(s.HitGet(kT0, "", "/new").second);
}

TEST(StorageTest, NewPageOfATableOfFrequentPagesIsNotAdmitted) {
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  // Two rounds lift every page to 2. The refused page's walk takes one point from each, leaving 1,
  // so the HitBegin on page 7 below answers 1 + 1 = 2; without the loss it would be 3.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kPageLimit; ++i) s.HitBegin("", PageName(i), kT0);
  }
  Begin_t b = s.HitBegin("", "/new", kT0);
  EXPECT_EQ(b.sampling, 0);
  ASSERT_TRUE(b.counter);  // still usable for HitEnd
  // Ending the request on the refused page's counter must not bring the page into the table.
  s.HitEnd(b.counter, kT0, kT0, 1, "429", "");
  EXPECT_FALSE(s.HitGet(kT0, "", "/new").second);
  EXPECT_EQ(s.Size(), kPageLimit);
  // Every page lost one point on the walk.
  EXPECT_EQ(s.HitBegin("", PageName(7), kT0).sampling, 2);
}

TEST(StorageTest, SortedRangesAndRemoval) {
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  const std::pair<const char*, int> hits[] = {{"/a", 1}, {"/b", 3}, {"/c", 2}};
  // Hits and times give different orders: /a has 1 hit of 900 ms, /b 3 of 30 ms, /c 2 of 20 ms.
  for (auto [name, n] : hits) {
    for (int i = 0; i < n; ++i) {
      Begin_t b = s.HitBegin("", name, kT0);
      // /a is the slowest page.
      s.HitEnd(b.counter, kT0, At(std::string_view(name) == "/a" ? 900ms : 10ms * n), 1, "200", "");
    }
  }
  // Despite their names both Less functions put the largest first: hits 3, 2, 1 and then times
  // 900, 30, 20 ms.
  auto order = [&](Less_t less) {
    std::vector<std::string> out;
    s.RangeSort(At(1s), less, [&](const std::string&, const std::string& name, auto&&...) {
      out.push_back(name);
      return true;
    });
    return out;
  };
  EXPECT_THAT(order(LessHits), ElementsAre("/b", "/c", "/a"));
  EXPECT_THAT(order(LessDuration), ElementsAre("/a", "/b", "/c"));

  std::vector<std::string> first;
  s.Range(At(1s), [&](const std::string&, const std::string& name, auto&&...) {
    first.push_back(name);
    return false;  // stops the walk
  });
  EXPECT_THAT(first, ElementsAre("/a"));

  EXPECT_TRUE(s.HitRemove("", "/b"));
  s.HitRemoveRange([](const std::string&, const std::string& name) { return name == "/a"; });
  EXPECT_EQ(s.Size(), 1);
  EXPECT_TRUE(s.HitGet(kT0, "", "/c").second);
}

TEST(GaugeTest, TextAndJsonForms) {
  struct Case {
    std::shared_ptr<const Gauge> g;
    const char* text;
    const char* json;
  };
  // A duration prints with units but goes into JSON as nanoseconds, so 1500ms is 1.5s in text and
  // 1500000000 in JSON. The text form leaves out an empty status, while the JSON rows show the
  // field even then. A null json skips that check.
  const Case cases[] = {
      {std::make_shared<Gauge_t<std::int64_t>>("hits", "", 12), "{hits:12}", R"({"name":"hits","status":"","value":12})"},
      {std::make_shared<Gauge_t<std::int64_t>>("processed", "200", 3), R"({processed:3 "200"})",
       R"({"name":"processed","status":"200","value":3})"},
      {std::make_shared<Gauge_t<base::Duration>>("idle", "", 1500ms), "{idle:1.5s}",
       R"({"name":"idle","status":"","value":1500000000})"},
      {std::make_shared<Gauge_t<base::Duration>>("latency/max", "", 123250ms), "{latency/max:2m3.25s}", nullptr},
      {std::make_shared<Gauge_t<base::Duration>>("latency/med", "", 250ms), "{latency/med:250ms}", nullptr},
      {std::make_shared<Gauge_t<base::Duration>>("latency/avg", "", 800us), "{latency/avg:800µs}", nullptr},
      {std::make_shared<Gauge_t<base::Duration>>("latency/avg", "", 0ns), "{latency/avg:0s}", nullptr},
      {std::make_shared<Gauge_t<std::int64_t>>("errors", "say \"x\"\n", 1), R"({errors:1 "say \"x\"\n"})", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.g->String(), c.text);
    if (c.json != nullptr) {
      base::JsonWriter w;
      c.g->WriteJson(w);
      EXPECT_EQ(w.Text(), c.json);
    }
  }
  EXPECT_EQ(std::make_shared<Gauge_t<base::Duration>>("idle", "", 2s)->GetValueFloat64(), 2e9);
  Gauges_t two = {cases[0].g, cases[1].g};
  EXPECT_EQ(base::Sprintf("%v", two), R"([{hits:12} {processed:3 "200"}])");
  EXPECT_EQ(base::Sprintf("%v", Page_t{"localhost", "sio_get_all"}), "{localhost sio_get_all}");
  base::JsonWriter w;
  Page_t{"", "/api"}.WriteJson(w);
  EXPECT_EQ(w.Text(), R"({"entry":"","name":"/api"})");
}

}  // namespace
}  // namespace pacemeter
