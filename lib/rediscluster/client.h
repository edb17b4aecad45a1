#pragma once
// A small Redis Cluster client. hiredis speaks the wire protocol to one server; this layer adds
// what a cluster needs on top: the key's hash slot (CRC16 of the key or of its hash tag), the
// slot map read with CLUSTER SLOTS and refreshed when a node answers MOVED, ASK redirections
// while a slot migrates, TRYAGAIN and CLUSTERDOWN retries, and server-side scripts sent by their
// SHA-1 with a fall-back to the script text when the node has not cached it yet.
//
// Each node has its own pool of blocking connections. Nothing is dialled when a Client is made:
// the first call reads the slot map from one of the seed addresses, so a client made while the
// cluster is down starts working as soon as it is up.
//
// A Client is safe for concurrent use from any number of threads without outside locking; each
// call blocks its thread until the reply arrives or a time limit passes. Hold it in a
// shared_ptr and keep it alive while calls run.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace rediscluster {

// The number of hash slots of every Redis Cluster.
inline constexpr int kSlots = 16384;

// The slot of a key: CRC16 (XMODEM) of the text between the first "{" and the next "}" when
// that text is not empty, else of the whole key, modulo kSlots. Keys sharing a hash tag share a
// slot, which lets one script touch all of them.
int KeySlot(std::string_view key);

// One reply of the server. Error replies never reach callers as a Reply: the calls turn them
// into a failure carrying the server's text.
struct Reply {
  enum class Type { kNil, kString, kStatus, kInteger, kArray };
  Type type = Type::kNil;
  std::string str;            // kString, kStatus
  std::int64_t integer = 0;   // kInteger
  std::vector<Reply> elements;  // kArray

  bool IsText() const { return type == Type::kString || type == Type::kStatus; }
};

// A server-side Lua script with its SHA-1, computed once.
class Script {
 public:
  explicit Script(std::string source);
  const std::string& Source() const { return source_; }
  const std::string& Sha1() const { return sha1_; }  // 40 lower-case hex digits

 private:
  std::string source_;
  std::string sha1_;
};

struct Options {
  std::vector<std::string> Hosts;  // seed addresses "host:port"; any node of the cluster will do
  std::string User;                // AUTH user name; empty: the password alone (AUTH pass)
  std::string Pass;                // empty: no AUTH
  std::chrono::milliseconds DialTimeout{5000};
  std::chrono::milliseconds ReadTimeout{60000};
  std::chrono::milliseconds WriteTimeout{60000};
  // Idle connections kept per node; a burst may open more, which are closed after use.
  int MaxIdlePerNode = 32;
};

class Client {
 public:
  // Dials nothing. SIGPIPE is set to be ignored when it still has its default action, because
  // hiredis writes with write(2) and a node that went away would otherwise end the process.
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one command (args[0] is its name) to the node owning the slot of `key`, following
  // redirections. An empty key sends it to any node. Transport failures, time limits and error
  // replies fail with a text naming the node. The context's deadline shortens every time limit;
  // a cancellation is seen before each step (dial, send, retry), not during a blocked read.
  base::Result<Reply> Do(const base::Context& ctx, std::string_view key, std::vector<std::string> args);

  // EVALSHA of the script with the keys and arguments; when the node answers NOSCRIPT the same
  // call is repeated as EVAL with the text, which also caches the script there. All keys must
  // lie in one slot (give them one hash tag); keys in different slots fail without a call.
  base::Result<Reply> Eval(const base::Context& ctx, const Script& script, const std::vector<std::string>& keys,
                           const std::vector<std::string>& args);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rediscluster
