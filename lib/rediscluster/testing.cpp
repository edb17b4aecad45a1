/*
 * Gives tests direct access to single nodes and to servers whose life they control. Raw opens and
 * frees a connection for each command, so it keeps no state and shows what that one node answers.
 * Throwaway builds on it: Start launches a background redis-server and polls it with Raw until it
 * is usable, and Stop requests a shutdown and polls until Raw fails. Its port and folder last as
 * long as the object, which is how a restarted server keeps its address and slots. Silent needs no
 * Redis, just a listening socket.
 */
#include "lib/rediscluster/testing.h"

#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

namespace rediscluster::testing {
namespace {

// Copies the whole tree, so the hiredis reply can be freed afterwards. Types without a case here,
// such as nil or an error nested in an array, become kNil without text.
Reply ConvertRaw(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      out.type = r->type == REDIS_REPLY_STRING ? Reply::Type::kString : Reply::Type::kStatus;
      // The explicit length keeps zero bytes inside the value.
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::kArray;
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(ConvertRaw(r->element[i]));
      break;
    default:
      break;
  }
  return out;
}

// Tests the port by binding it on loopback and gives it straight back, so a true answer reserves
// nothing.
bool PortFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A cluster node also listens on its port + 10000 for the cluster bus, so both must be free and
// below the ephemeral range, where port 0 binds would otherwise hand them out.
int FreePort() {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 29999);
  for (int i = 0; i < 200; ++i) {
    int p = pick(rng);
    if (PortFree(p) && PortFree(p + 10000)) return p;
  }
  // No free pair in 200 tries; Start reports port 0 as a failure.
  return 0;
}

// For the shell command in Start. The text must hold no single quote itself, as that would end the
// quoting.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

std::vector<std::string> SharedNodes() {
  std::vector<std::string> out;
  const char* env = std::getenv("ULVO_TEST_REDIS_NODES");
  if (!env) return out;
  std::string_view rest(env);
  while (!rest.empty()) {
    auto comma = rest.find(',');
    // For the last item comma is npos, and substr then takes all that is left. Empty items are
    // dropped: "a:1,,b:2" gives two addresses.
    auto item = rest.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

base::Result<Reply> Raw(const std::string& addr, const std::vector<std::string>& args, const std::string& pass) {
  // The last colon splits host and port, so a host that contains colons stays whole.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return base::Fail("bad address " + addr);
  timeval tv{10, 0};
  redisContext* c = redisConnectWithTimeout(addr.substr(0, colon).c_str(), std::atoi(addr.c_str() + colon + 1), tv);
  if (!c) return base::Fail("out of memory");
  if (c->err) {
    // After a failed connect hiredis still returns a context, which must be freed; the text lives
    // inside it and is copied first.
    std::string e = c->errstr;
    redisFree(c);
    return base::Fail(addr + ": " + e);
  }
  // The 10 s above limit the connect; these 30 s limit the reads and writes of the commands.
  redisSetTimeout(c, timeval{30, 0});
  auto run = [&](const std::vector<std::string>& cmd) -> base::Result<Reply> {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    // The arguments go out as pointers with lengths, so spaces and zero bytes need no escaping.
    // The pointers refer to cmd, which outlives the call.
    for (const auto& a : cmd) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    // A null reply means the connection failed or timed out; an error sent by the server is a
    // reply and is handled next.
    if (!r) return base::Fail(addr + ": " + c->errstr);
    base::Result<Reply> out = r->type == REDIS_REPLY_ERROR ? base::Result<Reply>(base::Fail(std::string(r->str, r->len)))
                                                           : base::Result<Reply>(ConvertRaw(r));
    freeReplyObject(r);
    return out;
  };
  // Starts as a success so that the command runs when there is no password. A failed AUTH replaces
  // it, and the command is then not sent.
  base::Result<Reply> out = Reply{};
  if (!pass.empty()) out = run({"AUTH", pass});
  if (out) out = run(args);
  redisFree(c);
  return out;
}

// Errors here are not reported at once: an empty dir_ or a zero port_ makes Start fail. Choosing
// the port now makes Addr valid before the server runs.
Throwaway::Throwaway(std::string pass) : pass_(std::move(pass)) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/ulvo-redis-throwaway.XXXXXX";
  if (mkdtemp(tmpl)) dir_ = tmpl;
  port_ = FreePort();
  addr_ = "127.0.0.1:" + std::to_string(port_);
}

Throwaway::~Throwaway() {
  (void)Stop();
  if (!dir_.empty()) {
    // The overload with an error code reports failures through it, where the other would throw out
    // of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

base::Status Throwaway::Start() {
  if (dir_.empty() || port_ == 0) return base::Fail("no folder or port for the throwaway server");
  // The node's cluster file lies in dir_, so a restarted server finds its slots again, while the
  // data is not saved.
  std::string cmd = "redis-server --port " + std::to_string(port_) + " --bind 127.0.0.1 --cluster-enabled yes" +
                    " --cluster-config-file " + Quote(dir_ + "/nodes.conf") + " --dir " + Quote(dir_) +
                    " --save '' --appendonly no --daemonize yes --pidfile " + Quote(dir_ + "/redis.pid") +
                    " --logfile " + Quote(dir_ + "/redis.log");
  if (!pass_.empty()) cmd += " --requirepass " + Quote(pass_);
  cmd += " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return base::Fail("redis-server did not start");
  // One limit of 30 s covers both waits below.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // With --daemonize the command returns once the server is in the background, perhaps before it
  // listens.
  while (!Raw(addr_, {"PING"}, pass_)) {
    if (std::chrono::steady_clock::now() > until) return base::Fail("redis-server does not answer on " + addr_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The slots are assigned once per object: after a restart the node reads them from its cluster
  // file and would reject adding them again.
  if (!slots_added_) {
    auto r = Raw(addr_, {"CLUSTER", "ADDSLOTSRANGE", "0", std::to_string(kSlots - 1)}, pass_);
    if (!r) return base::Fail(r.error().Wrap("addslots"));
    slots_added_ = true;
  }
  // The node needs a moment after getting its slots to declare the cluster ok, and until then it
  // refuses commands on keys.
  for (;;) {
    auto info = Raw(addr_, {"CLUSTER", "INFO"}, pass_);
    if (info && info->str.find("cluster_state:ok") != std::string::npos) return {};
    if (std::chrono::steady_clock::now() > until) return base::Fail("cluster state of " + addr_ + " is not ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

base::Status Throwaway::Stop() {
  // A server that does not answer counts as stopped, so Stop can be repeated, or called by the
  // destructor when Start never ran.
  if (!Raw(addr_, {"PING"}, pass_)) return {};
  (void)Raw(addr_, {"SHUTDOWN", "NOSAVE"}, pass_);
  // A successful SHUTDOWN closes the connection without a reply, which Raw reports as a failure,
  // so the PINGs below decide.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Raw(addr_, {"PING"}, pass_)) {
    if (std::chrono::steady_clock::now() > until) return base::Fail("redis-server on " + addr_ + " does not stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

Silent::Silent() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port was left at 0, so the kernel picks one and getsockname reads it back. Nothing ever
  // calls accept: the kernel completes connections into the backlog, where requests stay unread.
  // If a step fails, addr_ stays empty.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 64) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    addr_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
}

Silent::~Silent() { close(fd_); }

}  // namespace rediscluster::testing
