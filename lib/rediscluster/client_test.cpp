/*
 * Checks key hashing and script digests against fixed values, and the client's calls against real
 * servers: a shared cluster named by the environment, one-node servers the tests start themselves,
 * and a peer that never replies. The fixed-value checks and the time limit test need no Redis; the
 * others skip when no shared nodes are given. Data on the shared cluster lives under names from
 * Unique, so runs do not meet each other's keys. The slot migration test rearranges the shared
 * cluster through Raw, behind the client's back, and has to move the slot home again before it
 * ends.
 */
#include "lib/rediscluster/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "lib/rediscluster/testing.h"

namespace rediscluster {
namespace {

using namespace std::chrono_literals;
using testing::Raw;
using testing::SharedNodes;

// The counter separates calls within a process, the pid processes on one host, and the random
// number separates hosts and reused pids.
std::string Unique(std::string_view what) {
  static std::atomic<int> n{0};
  return std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "-" +
         std::to_string(std::random_device{}());
}

// Makes a new client at each call, so a test starts without a slot map or pooled connections left
// by another one.
std::shared_ptr<Client> Shared() {
  Options o;
  o.Hosts = SharedNodes();
  return std::make_shared<Client>(o);
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, ahead
// of the first use of SharedNodes()[0].
#define NEED_CLUSTER()                                                     \
  if (SharedNodes().empty()) GTEST_SKIP() << "ULVO_TEST_REDIS_NODES is not set"

TEST(KeySlot, HashTagsAndKnownValues) {
  struct Case {
    std::string key;
    std::string same_as;  // hashes like this text
  };
  // 0x31C3 is 12739, already below 16384, so the modulo leaves it unchanged.
  EXPECT_EQ(KeySlot("123456789"), 12739);  // the CRC16 check value 0x31C3
  EXPECT_EQ(KeySlot("foo"), 12182);
  EXPECT_EQ(KeySlot("bar"), 5061);
  // In "foo{{bar}}zap" the first "{" is at index 3 and the next "}" at index 8, so the tag is
  // "{bar", inner brace included.
  const Case cases[] = {
      {"{user1000}.following", "user1000"},
      {"{user1000}.followers", "user1000"},
      {"foo{}{bar}", "foo{}{bar}"},  // an empty tag hashes the whole key
      {"foo{{bar}}zap", "{bar"},
      {"foo{bar}{zap}", "bar"},
      {"{unclosed", "{unclosed"},
      {"ulvo:auth_code:ban:{1.2.3.4}", "1.2.3.4"},
      {"ulvo:auth_code:req:{1.2.3.4}", "1.2.3.4"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeySlot(c.key), KeySlot(c.same_as)) << c.key;
}

TEST(KeySlot, AgreesWithTheServer) {
  NEED_CLUSTER();
  // The byte 0xff and the Cyrillic key would expose a CRC that treats char as signed.
  for (std::string key : {"123456789", "foo{}{bar}", "foo{{bar}}zap", "{x}y", "", "\xff\x00z", "ключ"}) {
    auto r = Raw(SharedNodes()[0], {"CLUSTER", "KEYSLOT", key});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(KeySlot(key), r->integer) << key;
  }
}

TEST(Script, Sha1MatchesTheServer) {
  Script s("return 1");
  // Redis looks scripts up by the SHA-1 of their exact text; with a differing digest EVALSHA would
  // never find a script that EVAL had cached.
  EXPECT_EQ(s.Sha1(), "e0e1f9fabfc9d4800c877a703b823ac0578ff8db");
}

TEST(Client, RoutesKeysOfEverySlotRange) {
  NEED_CLUSTER();
  auto c = Shared();
  base::Context ctx;
  // Enough different tags to reach every node of the cluster.
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("{" + Unique("route") + "}:k");
  for (const auto& k : keys) {
    // The expiry clears these keys from the shared cluster, as the test deletes none of them.
    auto set = c->Do(ctx, k, {"SET", k, "v-" + k, "EX", "60"});
    ASSERT_TRUE(set) << set.error().Text();
    EXPECT_EQ(set->str, "OK");
  }
  for (const auto& k : keys) {
    auto got = c->Do(ctx, k, {"GET", k});
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->type, Reply::Type::kString);
    EXPECT_EQ(got->str, "v-" + k);
  }
  // The two Unique calls give different tags, so the node chosen by the first may not own the slot
  // of the key being read; the call then also has to follow a MOVED.
  auto missing = c->Do(ctx, "{" + Unique("none") + "}", {"GET", "{" + Unique("none") + "}"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->type, Reply::Type::kNil);
}

TEST(Client, EvalLoadsAnUncachedScriptAndRefusesKeysOfTwoSlots) {
  NEED_CLUSTER();
  auto c = Shared();
  base::Context ctx;
  std::string tag = "{" + Unique("eval") + "}";
  // A text no node has seen: the first EVALSHA meets NOSCRIPT.
  Script s("-- " + Unique("nonce") + "\nreturn {KEYS[1], ARGV[1], redis.call('INCR', KEYS[1])}");
  // The first round goes through the NOSCRIPT fall-back and the second finds the script cached.
  // The counter reading 1 and then 2 also shows that the fall-back ran the script once, not twice.
  for (int want = 1; want <= 2; ++want) {
    auto r = c->Eval(ctx, s, {tag + ":n"}, {"arg"});
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->type, Reply::Type::kArray);
    ASSERT_EQ(r->elements.size(), 3u);
    EXPECT_EQ(r->elements[0].str, tag + ":n");
    EXPECT_EQ(r->elements[1].str, "arg");
    EXPECT_EQ(r->elements[2].integer, want);
  }
  auto cross = c->Eval(ctx, s, {"{a}x", "{b}x"}, {});
  ASSERT_FALSE(cross);
  EXPECT_NE(cross.error().Text().find("different slots"), std::string::npos);

  // The error is raised while the script runs, so it arrives as an error reply, which must surface
  // as a failure and not as a Reply.
  auto bad = c->Eval(ctx, Script("return redis.call('NOSUCHCOMMAND')"), {tag + ":n"}, {});
  ASSERT_FALSE(bad);
  (void)c->Do(ctx, tag, {"DEL", tag + ":n"});
}

TEST(Client, MakesNoConnectionUntilCalledAndRecoversWhenANodeReturns) {
  NEED_CLUSTER();
  testing::Throwaway node;
  Options o;
  // The address is fixed when the Throwaway is made, so it can be handed out before the server
  // runs.
  o.Hosts = {node.Addr()};
  o.DialTimeout = 2s;
  Client c(o);  // the server is not running yet
  base::Context ctx;
  auto down = c.Do(ctx, "k", {"PING"});
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().Text().find(node.Addr()), std::string::npos) << down.error().Text();

  ASSERT_TRUE(node.Start());
  std::string key = "{" + Unique("restart") + "}";
  auto first = c.Do(ctx, key, {"INCR", key});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->integer, 1);

  // The pool now holds connections to a server that goes away and comes back.
  ASSERT_TRUE(node.Stop());
  EXPECT_FALSE(c.Do(ctx, key, {"INCR", key}));
  ASSERT_TRUE(node.Start());
  // The very first call after the restart must succeed, even if the pool still holds a connection
  // to the old process.
  auto back = c.Do(ctx, key, {"INCR", key});
  ASSERT_TRUE(back) << back.error().Text();
  // A 2 here would mean that the old data survived or that a retry sent INCR twice.
  EXPECT_EQ(back->integer, 1);  // saved nothing: a fresh server
}

TEST(Client, AuthenticatesAndKeepsThePasswordOutOfErrors) {
  NEED_CLUSTER();
  testing::Throwaway node("s3cret-pw");
  ASSERT_TRUE(node.Start());
  base::Context ctx;
  struct Case {
    std::string user, pass;
    bool ok;
  };
  // In order: the password alone, the same password with the user named, a wrong password, and no
  // AUTH at all, which the server refuses because it requires a password.
  const Case cases[] = {{"", "s3cret-pw", true}, {"default", "s3cret-pw", true}, {"", "wrong-pw", false}, {"", "", false}};
  for (const auto& cs : cases) {
    Options o;
    o.Hosts = {node.Addr()};
    o.User = cs.user;
    o.Pass = cs.pass;
    Client c(o);
    auto r = c.Do(ctx, "k", {"SET", "k", "v"});
    EXPECT_EQ(r.has_value(), cs.ok) << cs.user << "/" << cs.pass;
    if (!r) {
      // Both passwords in the table end in "pw", so one search covers them.
      EXPECT_EQ(r.error().Text().find("pw"), std::string::npos) << r.error().Text();
    }
  }
}

TEST(Client, TimeLimitsEndACallToANodeThatNeverAnswers) {
  testing::Silent peer;
  {
    Options o;
    o.Hosts = {peer.Addr()};
    // The peer's kernel completes the connection, so the dial succeeds and it is the wait for a
    // reply that has to end.
    o.ReadTimeout = 200ms;
    Client c(o);
    auto r = c.Do(base::Context(), "k", {"GET", "k"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("timeout"), std::string::npos) << r.error().Text();
  }
  {
    Options o;
    o.Hosts = {peer.Addr()};
    Client c(o);
    // ReadTimeout keeps its default of 60 s here, so the 300 ms deadline is what must cut the read
    // short.
    auto [ctx, cancel] = base::Context().WithTimeout(300ms);
    auto r = c.Do(ctx, "k", {"GET", "k"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(base::ErrorKind::kDeadlineExceeded) ||
                r.error().Text().find("deadline") != std::string::npos)
        << r.error().Text();
  }
}

// The owner of a slot and every master's id, read from one node.
struct Topology {
  // Address "host:port" of the master serving the slot, not its node id; empty when the read
  // failed or no range covers the slot.
  std::string owner;
  std::vector<std::string> masters;
};

Topology Read(int slot) {
  Topology t;
  auto slots = Raw(SharedNodes()[0], {"CLUSTER", "SLOTS"});
  if (!slots) return t;
  // An entry of CLUSTER SLOTS is the first slot, the last slot, the master as address, port and
  // id, and then its replicas; elements[2] is thus the master.
  for (const auto& range : slots->elements) {
    std::string addr = range.elements[2].elements[0].str + ":" + std::to_string(range.elements[2].elements[1].integer);
    // A master with several separate ranges appears once for each of them, hence the search before
    // adding.
    if (std::find(t.masters.begin(), t.masters.end(), addr) == t.masters.end()) t.masters.push_back(addr);
    if (range.elements[0].integer <= slot && slot <= range.elements[1].integer) t.owner = addr;
  }
  return t;
}

// SETSLOT names nodes by id, not by address. A failed call gives an empty id.
std::string Id(const std::string& addr) { return Raw(addr, {"CLUSTER", "MYID"}).value_or(Reply{}).str; }

TEST(Client, LosesNoCallWhileASlotMovesBetweenNodes) {
  NEED_CLUSTER();
  std::string tag = "{" + Unique("h24a-migrate") + "}";
  const int slot = KeySlot(tag);
  Topology top = Read(slot);
  ASSERT_FALSE(top.owner.empty());
  ASSERT_GE(top.masters.size(), 2u);
  const std::string src = top.owner;
  const std::string dst = top.masters[0] == src ? top.masters[1] : top.masters[0];

  auto c = Shared();
  base::Context ctx;
  // The filler spreads the move over several MIGRATE batches, so that calls run while the slot is
  // partly moved.
  for (int i = 0; i < 24; ++i) {
    std::string k = tag + ":fill" + std::to_string(i);
    ASSERT_TRUE(c->Do(ctx, k, {"SET", k, "x"}));
  }
  // Two keys per call, as the rate limits use them: while the slot is split between the nodes
  // the script meets ASK and TRYAGAIN.
  Script both("redis.call('INCR', KEYS[1]); return redis.call('INCR', KEYS[2])");
  std::atomic<int> ok{0}, failed{0};
  std::atomic<bool> stop{false};
  // Written at most once, by the caller thread at its first failure, and read after the join, so
  // it needs no lock.
  std::string first_failure;
  std::thread caller([&] {
    while (!stop) {
      auto r = c->Eval(ctx, both, {tag + ":a", tag + ":b"}, {});
      if (r) {
        ++ok;
      } else if (failed++ == 0) {
        first_failure = r.error().Text();
      }
    }
  });
  // Waits for that many more successful calls. It gives up at the first failure or after 60 s, so
  // a caller making no progress cannot hang the test.
  auto wait_calls = [&](int more) {
    int target = ok + more;
    auto until = std::chrono::steady_clock::now() + 60s;
    while (ok < target && failed == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  };
  // A failed ASSERT leaves this lambda, not the test, so the join below is still reached;
  // destroying a joinable std::thread would end the process.
  auto move = [&](const std::string& from, const std::string& to) {
    std::string from_id = Id(from), to_id = Id(to);
    // The target must be importing before the source starts to answer ASK, or it would turn the
    // redirected calls away.
    ASSERT_TRUE(Raw(to, {"CLUSTER", "SETSLOT", std::to_string(slot), "IMPORTING", from_id}));
    ASSERT_TRUE(Raw(from, {"CLUSTER", "SETSLOT", std::to_string(slot), "MIGRATING", to_id}));
    auto colon = to.rfind(':');
    for (;;) {
      wait_calls(3);
      auto keys = Raw(from, {"CLUSTER", "GETKEYSINSLOT", std::to_string(slot), "4"});
      ASSERT_TRUE(keys);
      // The source must be empty before the handover below: a node refuses to give up a slot whose
      // keys it still holds.
      if (keys->elements.empty()) break;
      std::vector<std::string> cmd{"MIGRATE", to.substr(0, colon), to.substr(colon + 1), "", "0", "5000", "KEYS"};
      for (const auto& k : keys->elements) cmd.push_back(k.str);
      auto m = Raw(from, cmd);
      ASSERT_TRUE(m) << m.error().Text();
    }
    // The target takes the slot first, so that when the source begins to answer MOVED the node it
    // points to already owns it.
    for (const auto& n : {to, from}) ASSERT_TRUE(Raw(n, {"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", to_id}));
    // The other masters would also learn this over the cluster bus; telling them directly is
    // quicker, so a failure is ignored.
    for (const auto& n : top.masters) {
      if (n != to && n != from) (void)Raw(n, {"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", to_id});
    }
    wait_calls(3);
  };
  // Makes sure both counters exist before the slot starts to move.
  wait_calls(3);
  move(src, dst);
  // Returns the slot to its first owner, as other tests share this cluster.
  move(dst, src);
  stop = true;
  caller.join();

  EXPECT_EQ(failed, 0) << first_failure;
  // With 26 keys in batches of 4, a move takes 7 batches, an eighth pass that finds nothing and a
  // final wait: 9 waits of 3 calls. Unless waits time out, the total is at least 3 + 2 * 27 = 57.
  EXPECT_GT(ok, 12);
  for (const char* k : {":a", ":b"}) {
    auto v = c->Do(ctx, tag, {"GET", tag + k});
    ASSERT_TRUE(v) << v.error().Text();
    // A successful call adds one to both counters. A higher value means a call ran twice, a lower
    // one that an increment was lost in the move.
    EXPECT_EQ(v->str, std::to_string(ok.load())) << k;
  }
  EXPECT_EQ(Read(slot).owner, src);
  for (int i = 0; i < 24; ++i) (void)c->Do(ctx, tag, {"DEL", tag + ":fill" + std::to_string(i)});
  (void)c->Do(ctx, tag, {"DEL", tag + ":a", tag + ":b"});
}

}  // namespace
}  // namespace rediscluster
