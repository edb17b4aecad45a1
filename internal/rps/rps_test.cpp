/*
 * Checks the limiter and the client address choice. One list of timed call sequences is played
 * against both implementations, so a difference in their answers shows up as a failing step: the
 * local table is handed made-up times, while the cluster run sleeps until each step is due. Other
 * cluster tests read the logged script replies, the stored keys and the behaviour when Redis does
 * not answer. Tests on the shared cluster skip themselves when no nodes are configured.
 */
#include "internal/rps/rps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "lib/log/testing.h"
#include "lib/rediscluster/client.h"
#include "lib/rediscluster/testing.h"

namespace rps {
namespace {

using namespace std::chrono_literals;
using rediscluster::testing::SharedNodes;

// Process id, a counter and a random number together keep keys apart between threads, between test
// processes and between runs, since the shared cluster may still hold keys of earlier ones.
std::string Unique(std::string_view what) {
  static std::atomic<int> n{0};
  return std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "-" +
         std::to_string(std::random_device{}());
}

null::Int64 Id(std::int64_t v) { return null::Int64{v, true}; }

std::shared_ptr<rediscluster::Client> SharedClient() {
  rediscluster::Options o;
  o.Hosts = SharedNodes();
  return std::make_shared<rediscluster::Client>(o);
}

// Matches a whole captured line, level word included, not a part of one.
bool HasLine(const logger::testing::CaptureLog& log, const std::string& line) {
  auto lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Keys, AreBuiltAroundOneHashTag) {
  EXPECT_EQ(BanKey("ulvo:auth_code", "1.2.3.4"), "ulvo:auth_code:ban:{1.2.3.4}");
  EXPECT_EQ(ReqKey("ulvo:auth_code", "1.2.3.4"), "ulvo:auth_code:req:{1.2.3.4}");
  EXPECT_EQ(SetKey("ulvo:office_hset", Id(42)), "ulvo:office_hset:{42}");
  EXPECT_EQ(SetKey("ulvo:office_hset", null::Int64{}), "ulvo:office_hset:{null}");
  // The two keys differ as text but share the tag {77}, and only the tag is hashed; a script
  // touching both needs them in one slot.
  EXPECT_EQ(rediscluster::KeySlot(BanKey("p", "77")), rediscluster::KeySlot(ReqKey("p", "77")));
}

// One call of a sequence, `at` seconds after its start.
struct Step {
  double at;
  bool map;            // Map, else Rps
  std::string member;  // Map: the member; Rps: "check" for a check-only call
  bool want;
};

// Steps must be listed in rising order of `at`, because the real-time run can only wait forwards.
struct Sequence {
  std::string name;
  std::int64_t ban_time, window, limit;  // Rps; Map takes window as ttl
  null::Int64 id;                        // Map
  std::vector<Step> steps;
};

std::vector<Sequence> Sequences() {
  std::vector<Sequence> out;
  {
    // Calls one to ten count up to the limit. The eleventh makes 11, is refused and sets the ban;
    // the twelfth and the check-only call are refused by that ban.
    Sequence s{"ten pass in a window, the eleventh bans", 60, 60, 10, Id(1), {}};
    for (int i = 1; i <= 10; ++i) s.steps.push_back({0, false, "", true});
    s.steps.push_back({0, false, "", false});
    s.steps.push_back({0, false, "", false});
    s.steps.push_back({0, false, "check", false});
    out.push_back(s);
  }
  // The third call makes 3 against a limit of 2 and bans until second 4. At 3 the window of 2
  // seconds is over but the ban still refuses, without counting. At 4.8 both keys are gone, so the
  // count runs 1, 2, 3 again; the extra 0.8 seconds leave room for real expiry.
  out.push_back({"a ban outlasts the window and counting then starts afresh", 4, 2, 2, Id(1),
                 {{0, false, "", true},
                  {0, false, "", true},
                  {0, false, "", false},
                  {3, false, "", false},
                  {4.8, false, "", true},
                  {4.8, false, "", true},
                  {4.8, false, "", false}}});
  // Three checks leave the count at 0, so two counted calls still pass. A check at count 2 is
  // allowed, as the limit is reached but not passed; the next counted call makes 3 and bans, which
  // the last check then sees.
  out.push_back({"check-only calls never count", 60, 60, 2, Id(1),
                 {{0, false, "check", true},
                  {0, false, "check", true},
                  {0, false, "check", true},
                  {0, false, "", true},
                  {0, false, "", true},
                  {0, false, "check", true},
                  {0, false, "", false},
                  {0, false, "check", false}}});
  // The refused office-3 is not stored, and the two held members stay allowed while the set is
  // full. By 2.8 the set of 2 seconds has expired, so office-3 and office-1 fill a new one and
  // office-2, once a member, is refused.
  out.push_back({"a set holds two members until its time runs out", 0, 2, 2, Id(7),
                 {{0, true, "office-1", true},
                  {0, true, "office-2", true},
                  {0, true, "office-3", false},
                  {0, true, "office-1", true},
                  {0, true, "office-2", true},
                  {2.8, true, "office-3", true},
                  {2.8, true, "office-1", true},
                  {2.8, true, "office-2", false}}});
  out.push_back({"a null id has a set of its own", 0, 60, 1, null::Int64{},
                 {{0, true, "office-1", true}, {0, true, "office-2", false}, {0, true, "office-1", true}}});
  // An empty set already has 0 members, which is not below a limit of 0.
  out.push_back({"a limit of zero admits no member", 0, 60, 0, Id(3), {{0, true, "office-1", false}}});
  return out;
}

// Runs the sequence under a fresh prefix; the local table is told the time, the cluster is
// waited for.
void Play(Ban& ban, const Sequence& s, bool real_time) {
  const std::string prefix = "ulvo:test:" + Unique("seq");
  // One value serves as ban id and request id, which puts both keys in one cluster slot.
  const std::string key = "k";
  const base::Time t0 = base::Time::FromUnix(1'700'000'000);
  const auto start = std::chrono::steady_clock::now();
  base::Context ctx;
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& st = s.steps[i];
    auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(st.at));
    // Waits for a point counted from the common start rather than for a pause between steps, so
    // the time the calls take does not add up.
    if (real_time) std::this_thread::sleep_until(start + at);
    base::Time now = t0.Add(at);
    bool got = st.map ? ban.Map(ctx, now, prefix, s.id, st.member, s.window, s.limit)
                      : ban.Rps(ctx, now, prefix, key, key, s.ban_time, s.window, s.limit, st.member == "check");
    EXPECT_EQ(got, st.want) << s.name << ", step " << i + 1;
  }
}

TEST(BanLocal, Sequences) {
  for (const auto& s : Sequences()) {
    // A new table for each sequence, so no entries carry over from the one before.
    auto ban = NewBanLocal(kLocalBound);
    Play(*ban, s, false);
  }
}

TEST(BanRedis, TheSameSequencesOnTheCluster) {
  if (SharedNodes().empty()) GTEST_SKIP() << "ULVO_TEST_REDIS_NODES is not set";
  auto ban = NewBanRedis(SharedClient());
  // The sequences wait for real expiries; run them side by side.
  std::vector<std::thread> runs;
  // Each thread takes its own copy of the sequence: the list is a temporary that is destroyed when
  // this loop ends, while the threads may still be running.
  for (const auto& s : Sequences()) runs.emplace_back([&ban, s] { Play(*ban, s, true); });
  for (auto& t : runs) t.join();
}

TEST(BanRedis, RepliesAndKeysInTheCluster) {
  if (SharedNodes().empty()) GTEST_SKIP() << "ULVO_TEST_REDIS_NODES is not set";
  auto rdb = SharedClient();
  auto ban = NewBanRedis(rdb);
  logger::testing::CaptureLog log;
  base::Context ctx;
  base::Time now = base::Time::Now();
  const std::string prefix = "ulvo:test:" + Unique("replies");
  const std::string ip = "1.2.3.4";
  // The eleventh call logs "ERROR 11" and writes the ban, so the twelfth, below, gets "ERROR
  // BANNED".
  for (int i = 1; i <= 11; ++i) ban->Rps(ctx, now, prefix, ip, ip, 60, 60, 10, false);
  EXPECT_FALSE(ban->Rps(ctx, now, prefix, ip, ip, 60, 60, 10, false));
  EXPECT_TRUE(HasLine(log, "DEBUG RPSBAN: " + prefix + " \"OK 10\""));
  EXPECT_TRUE(HasLine(log, "DEBUG RPSBAN: " + prefix + " \"ERROR 11\""));
  EXPECT_TRUE(HasLine(log, "DEBUG RPSBAN: " + prefix + " \"ERROR BANNED\""));

  auto banned = rdb->Do(ctx, BanKey(prefix, ip), {"GET", BanKey(prefix, ip)});
  ASSERT_TRUE(banned) << banned.error().Text();
  EXPECT_EQ(banned->str, "1");
  auto ttl = rdb->Do(ctx, BanKey(prefix, ip), {"TTL", BanKey(prefix, ip)});
  ASSERT_TRUE(ttl);
  // Redis answers TTL with a negative number for a missing key or one without expiry, so a
  // positive value proves that the ban will end.
  EXPECT_GT(ttl->integer, 0);
  EXPECT_LE(ttl->integer, 60);

  // A check-only call leaves no counter behind.
  const std::string other = Unique("check");
  // With a limit of 0 a counted call would be refused, so being allowed shows that the script
  // returned before counting.
  EXPECT_TRUE(ban->Rps(ctx, now, prefix, other, other, 60, 60, 0, true));
  EXPECT_TRUE(HasLine(log, "DEBUG RPSBAN: " + prefix + " \"OK NO BAN\""));
  auto exists = rdb->Do(ctx, ReqKey(prefix, other), {"EXISTS", ReqKey(prefix, other)});
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->integer, 0);

  const std::string hset = "ulvo:test:" + Unique("hset");
  // Against a limit of 2, a and b are added at sizes 0 and 1, c is refused at size 2, and the
  // second a is found as a member.
  for (const char* m : {"a", "b", "c", "a"}) ban->Map(ctx, now, hset, Id(5), m, 43200, 2);
  for (const char* reply : {"OK 0", "OK 1", "ERROR 2", "OK EXISTS"}) {
    EXPECT_TRUE(HasLine(log, "DEBUG HSETBAN: " + hset + " \"" + reply + "\"")) << reply;
  }
  auto set_ttl = rdb->Do(ctx, SetKey(hset, Id(5)), {"TTL", SetKey(hset, Id(5))});
  ASSERT_TRUE(set_ttl);
  // The 200 seconds of slack below 43200 allow for a slow run.
  EXPECT_GT(set_ttl->integer, 43000);
  // Clears the keys at once; the set would otherwise stay in the shared cluster for twelve hours.
  for (const auto& k : {BanKey(prefix, ip), ReqKey(prefix, ip), SetKey(hset, Id(5))}) (void)rdb->Do(ctx, k, {"DEL", k});
}

TEST(BanRedis, AStoppedNodeAllowsAndTheNextCallAfterItReturnsCounts) {
  if (SharedNodes().empty()) GTEST_SKIP() << "ULVO_TEST_REDIS_NODES is not set";
  // A node of its own, because this test stops and restarts it.
  rediscluster::testing::Throwaway node;
  ASSERT_TRUE(node.Start());
  rediscluster::Options o;
  o.Hosts = {node.Addr()};
  // The same client is used before, during and after the stop, so the last calls also show that it
  // recovers without being rebuilt.
  auto ban = NewBanRedis(std::make_shared<rediscluster::Client>(o));
  base::Context ctx;
  base::Time now = base::Time::Now();
  // Limit 0 refuses the first counted call: a refusal shows the script ran.
  EXPECT_FALSE(ban->Rps(ctx, now, "ulvo:auth_code", "a", "a", 60, 60, 0, false));

  ASSERT_TRUE(node.Stop());
  {
    logger::testing::CaptureLog log;
    // Limit 0 would refuse if the script ran, so an allowed call can only come from the error
    // path. The Map call below relies on the same reasoning.
    EXPECT_TRUE(ban->Rps(ctx, now, "ulvo:auth_code", "b", "b", 60, 60, 0, false));
    EXPECT_TRUE(ban->Map(ctx, now, "ulvo:office_hset", Id(1), "x", 60, 0));
    auto lines = log.Lines();
    auto warned = [&](std::string_view start) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    EXPECT_TRUE(warned("WARN RPSBAN: ulvo:auth_code redis ")) << testing::PrintToString(lines);
    EXPECT_TRUE(warned("WARN HSETBAN: ulvo:office_hset redis ")) << testing::PrintToString(lines);
  }
  ASSERT_TRUE(node.Start());
  // An id not used before, so the refusal comes from a fresh count of 1 against 0 and not from a
  // ban left by an earlier call.
  EXPECT_FALSE(ban->Rps(ctx, now, "ulvo:auth_code", "c", "c", 60, 60, 0, false));
  EXPECT_FALSE(ban->Map(ctx, now, "ulvo:office_hset", Id(1), "x", 60, 0));
}

TEST(BanRedis, ATimeLimitAllows) {
  rediscluster::testing::Silent peer;
  rediscluster::Options o;
  o.Hosts = {peer.Addr()};
  // Kept short so that the test does not wait long for the reply to time out.
  o.ReadTimeout = 200ms;
  auto ban = NewBanRedis(std::make_shared<rediscluster::Client>(o));
  logger::testing::CaptureLog log;
  // Limit 0 again tells the two outcomes apart: a script that ran would have refused.
  EXPECT_TRUE(ban->Rps(base::Context(), base::Time::Now(), "ulvo:sale_code", "9", "9", 600, 10, 0, false));
  auto lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("WARN RPSBAN: ulvo:sale_code "); }));
}

TEST(NewBan, TakesTheClusterWhenThereIsOne) {
  // The returned pointer lives until the end of the full expression, so the raw pointer is still
  // valid for the cast.
  EXPECT_NE(dynamic_cast<BanLocal_t*>(NewBan(nullptr).get()), nullptr);
  rediscluster::Options o;
  // Only the type of the result is checked; no call is made through this client.
  o.Hosts = {"127.0.0.1:1"};
  EXPECT_NE(dynamic_cast<BanRedis_t*>(NewBan(std::make_shared<rediscluster::Client>(o)).get()), nullptr);
}

TEST(BanLocal, ConcurrentCallersCountEveryRequest) {
  auto ban = NewBanLocal(kLocalBound);
  base::Time now = base::Time::FromUnix(1'700'000'000);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Eight threads make 400 calls at one fixed time. Exactly 100 may pass: the 101st bans the
      // key and the ban refuses the rest. If two threads read the same count, more than 100 would
      // get through.
      for (int i = 0; i < 50; ++i) allowed += ban->Rps(base::Context(), now, "p", "k", "k", 60, 60, 100, false);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed, 100);
}

TEST(ClientAddr, PeerOrTheForwardedAddressBehindTrustedProxies) {
  struct Case {
    std::string peer;
    std::vector<std::string> forwarded;
    std::vector<std::string> trusted;
    std::string want;
  };
  const std::vector<std::string> lan = {"10.0.0.0/8"};
  const Case cases[] = {
      {"1.2.3.4:5555", {"9.9.9.9"}, {}, "1.2.3.4"},
      {"[::1]:8080", {}, {}, "::1"},
      {"[::ffff:10.0.0.1]:80", {}, {}, "10.0.0.1"},
      {"192.168.1.1:1", {"1.1.1.1"}, lan, "192.168.1.1"},  // not a proxy of ours
      {"10.0.0.1:80", {}, lan, "10.0.0.1"},
      {"10.0.0.1:80", {"203.0.113.5, 10.0.0.2"}, lan, "203.0.113.5"},
      {"10.0.0.1:80", {"6.6.6.6, 203.0.113.5", "10.0.0.2"}, lan, "203.0.113.5"},  // two header lines
      {"10.0.0.1:80", {"10.0.0.3,10.0.0.2"}, lan, "10.0.0.3"},                    // all proxies
      {"10.0.0.1:80", {" 203.0.113.9:4711 "}, lan, "203.0.113.9"},
      {"127.0.0.1:9", {"2001:db8::1"}, {"127.0.0.1"}, "2001:db8::1"},
      {"[2001:db8::5]:1", {"198.51.100.7"}, {"2001:db8::/32"}, "198.51.100.7"},
      {"[::ffff:10.1.2.3]:1", {"198.51.100.8"}, lan, "198.51.100.8"},
      {"10.0.0.1:1", {"1.1.1.1"}, {"nonsense", "10.0.0.0/99", "10.0.0.1/x"}, "10.0.0.1"},
      {"10.0.0.1:1", {"1.1.1.1"}, {"0.0.0.0/0"}, "1.1.1.1"},
      {"11.0.0.1:1", {"1.1.1.1"}, {"10.0.0.0/8"}, "11.0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientAddr(c.peer, c.forwarded, c.trusted), c.want) << c.peer << " " << testing::PrintToString(c.forwarded);
  }
}

TEST(ClientAddr, TwoPeersCountApartWhateverTheyForward) {
  auto ban = NewBanLocal(kLocalBound);
  base::Time now = base::Time::FromUnix(1'700'000'000);
  auto call = [&](const std::string& peer, const std::string& forwarded) {
    // The proxy list is empty, so the forwarded value is never read and the key is the peer's
    // address without its port.
    std::string key = ClientAddr(peer, {forwarded}, {});
    return ban->Rps(base::Context(), now, "ulvo:auth_code", key, key, 60, 60, 10, false);
  };
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(call("198.51.100.1:4000", "7.7.7.7"));
  EXPECT_FALSE(call("198.51.100.1:4001", "8.8.8.8"));  // rotating the header does not help
  EXPECT_TRUE(call("198.51.100.2:4000", "7.7.7.7"));   // the other peer still has its ten
}

}  // namespace
}  // namespace rps
