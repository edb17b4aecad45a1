#pragma once
// Test aids for code that talks to Redis Cluster: the shared test cluster's addresses, a raw
// command to one node, and a throwaway one-node cluster that a test may stop and start again
// without disturbing the others. Include only from *_test.cpp files.
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/rediscluster/client.h"

namespace rediscluster::testing {

// The nodes of the shared test cluster from ULVO_TEST_REDIS_NODES; empty when it is unset.
std::vector<std::string> SharedNodes();

// One command to exactly this node over a connection of its own (no routing, no redirection);
// an error reply fails with its text.
base::Result<Reply> Raw(const std::string& addr, const std::vector<std::string>& args, const std::string& pass = "");

// A redis-server in cluster mode on a free loopback port, owning every slot, in a temporary
// folder that goes with it. Not for use from several threads at once.
class Throwaway {
 public:
  // `pass`: the server then requires this password of the default user.
  explicit Throwaway(std::string pass = "");
  ~Throwaway();
  Throwaway(const Throwaway&) = delete;
  Throwaway& operator=(const Throwaway&) = delete;

  // Starts the server (again, on the same port and with its slots) and waits until the
  // cluster state is ok.
  base::Status Start();
  // Shuts the server down and waits until its port refuses connections.
  base::Status Stop();
  const std::string& Addr() const { return addr_; }

 private:
  std::string pass_;
  std::string dir_;
  int port_ = 0;
  std::string addr_;
  bool slots_added_ = false;
};

// A loopback peer that accepts connections and never answers, to meet the time limits.
class Silent {
 public:
  Silent();
  ~Silent();
  Silent(const Silent&) = delete;
  Silent& operator=(const Silent&) = delete;
  const std::string& Addr() const { return addr_; }

 private:
  int fd_ = -1;
  std::string addr_;
};

}  // namespace rediscluster::testing
