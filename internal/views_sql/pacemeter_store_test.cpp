/*
 * Drives HitBegin and HitEnd first with no store installed, then with a statistics store that
 * takes one success and one failure, and reads the page's gauges back. The installed store is
 * shared by the whole process, so the test removes it once its hits are closed.
 */
#include "internal/views_sql/pacemeter_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace views_sql {
namespace {

using namespace std::chrono_literals;

const base::Time kT0 = base::Time::Date(2025, 4, 9, 13, 5, 0, 0);

// Flattens the gauges as of one second after kT0; a gauge with a status is keyed by both, as in
// "processed 200".
std::map<std::string, std::int64_t> Gauges(pacemeter::Storage_t& s, const char* entry, const char* name) {
  std::map<std::string, std::int64_t> out;
  for (const auto& g : s.HitGet(kT0.Add(1s), entry, name).first.GaugeCurrent) {
    out[g->GetName() + (g->GetStatus().empty() ? "" : " " + g->GetStatus())] = g->GetValueInt64();
  }
  return out;
}

TEST(PacemeterStoreTest, StatementsCountUnderHostAndName) {
  const base::Context ctx;
  // Before a store is installed nothing is recorded.
  Hit_t none = HitBegin(ctx, "localhost", "sio_get_all", kT0);
  EXPECT_FALSE(none.store);
  HitEnd(ctx, kT0, 1, nullptr, none);

  auto storage = pacemeter::NewStorage(pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit);
  SetStore(NewPacemeterStore(storage));
  Hit_t ok = HitBegin(ctx, "localhost", "sio_get_all", kT0);
  EXPECT_EQ(Gauges(*storage, "localhost", "sio_get_all")["pending"], 1);
  HitEnd(ctx, kT0.Add(5ms), 1, nullptr, ok);
  const base::Error failure("STORAGE: database is locked");
  Hit_t bad = HitBegin(ctx, "localhost", "sio_get_all", kT0);
  HitEnd(ctx, kT0.Add(7ms), 1, &failure, bad);
  SetStore(nullptr);

  auto v = Gauges(*storage, "localhost", "sio_get_all");
  EXPECT_EQ(v["hits"], 2);
  EXPECT_EQ(v["pending"], 0);
  EXPECT_EQ(v["processed 200"], 1);
  EXPECT_EQ(v["processed 400"], 1);
  EXPECT_EQ(v["latency/size"], 2);
  // The hits last 5 ms and 7 ms from the same start, so the longer one is the maximum.
  EXPECT_EQ(v["latency/max"], std::chrono::nanoseconds(7ms).count());
  // Indexing a map adds an absent key, so the lookups above count towards this size too.
  EXPECT_EQ(v.size(), 10u);  // no error texts are kept for statements
  EXPECT_EQ(storage->Size(), 1);
}

}  // namespace
}  // namespace views_sql
