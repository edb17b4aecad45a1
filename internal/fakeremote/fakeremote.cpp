/*
 * Runs an HTTP server on a thread of its own and answers its requests from a table. Impl::Serve
 * splits the path into service and rest, swaps in the target of a relayed call, records the call,
 * looks up the answer and writes it. Test threads fill the table through Set and read the record
 * through Calls or WaitCall, so table, record and relay key share one mutex, and a condition
 * variable wakes the waiters. Start or StartTls must succeed before Port, Base and URL give a
 * usable address.
 */
#include "internal/fakeremote/fakeremote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/http/server.h"

namespace fakeremote {
namespace {

struct Target {
  std::string service;
  std::string raw_path;  // after the service key
};

// "/KEY/rest" -> {"KEY", "/rest"}; "/KEY" -> {"KEY", ""}.
Target SplitService(std::string_view raw_path) {
  if (raw_path.starts_with('/')) raw_path.remove_prefix(1);
  // The split works on the path as sent, so an encoded slash (%2F) does not end the service key,
  // and the key itself is never decoded.
  const std::size_t slash = raw_path.find('/');
  if (slash == std::string_view::npos) return {std::string(raw_path), ""};
  return {std::string(raw_path.substr(0, slash)), std::string(raw_path.substr(slash))};
}

// A path that cannot be unescaped is kept as sent, so the call is still recorded and looked up.
std::string Decoded(const std::string& raw) {
  auto d = http::PathUnescape(raw);
  return d ? *d : raw;
}

}  // namespace

struct Fake_t::Impl {
  // Guards answers, calls and relay. It is mutable so that the const readers can lock it.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::pair<std::string, std::string>, Answer_t> answers;
  std::vector<Call_t> calls;
  std::string relay{kRelayService};
  std::unique_ptr<http::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;

  std::string Base() const { return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port); }

  void Serve(http::ResponseWriter& w, http::Request& r) {
    Target t = SplitService(r.raw_path);
    Call_t call;
    call.Method = r.method;
    call.Header = r.header;
    call.Body = r.body;
    call.RawQuery = r.raw_query;
    call.Ctx = r.Context();

    std::string relay_key;
    {
      std::lock_guard lock(mu);
      relay_key = relay;
    }
    const std::string query = r.header.Get("X-Query");
    // Without an X-Query the call falls through and is treated as an ordinary call to the relay's
    // own key.
    if (t.service == relay_key && t.raw_path == kRelayPath && !query.empty()) {
      const std::string own = Base() + "/";
      // The slash at the end of own closes the port number: without it, port 80 would also match a
      // target on port 8080.
      if (!query.starts_with(own)) {
        // Returns before the call is recorded, so a refused target leaves no entry in Calls().
        http::Error(w, "relay: target unreachable", 502);
        return;
      }
      // Keeps the slash that ends own. With port 4000 own has 22 characters, and substr(21) gives
      // "/BOSOURCE/goods?x=1", which then splits like a direct path.
      std::string rest = query.substr(own.size() - 1);
      const std::size_t q = rest.find('?');
      call.RawQuery = q == std::string::npos ? std::string() : rest.substr(q + 1);
      t = SplitService(rest.substr(0, q));
      call.Relayed = true;
    }
    call.Service = t.service;
    call.RawPath = t.raw_path;
    call.Path = Decoded(t.raw_path);
    call.Query = http::ParseQuery(call.RawQuery).first;

    std::optional<Answer_t> answer;
    {
      std::lock_guard lock(mu);
      // Recorded before the answer is written, so a client that has its answer finds its call in
      // the record.
      calls.push_back(call);
      // The narrowest entry wins: the exact path, then the service's "*", then ("*", "*"). A path
      // set under service "*" is not tried for other services.
      auto it = answers.find({call.Service, call.Path});
      if (it == answers.end()) it = answers.find({call.Service, "*"});
      if (it == answers.end()) it = answers.find({"*", "*"});
      // A copy, so the handler runs without the lock and a later Set cannot change an answer in
      // use.
      if (it != answers.end()) answer = it->second;
    }
    // Comes before the answer, so WaitCall also sees a call whose handler is still holding back.
    cv.notify_all();

    if (!answer) {
      http::Error(w, "no answer for " + call.Service + " " + call.Path, 404);
      return;
    }
    if (answer->Handler) {
      answer->Handler(w, call);
      return;
    }
    // Add keeps repeated fields, where Set would leave one. The fields go in before WriteHeader
    // sends the head.
    for (const auto& [k, v] : answer->Header.Fields()) w.Headers().Add(k, v);
    w.WriteHeader(answer->Status);
    if (!answer->Body.empty()) (void)w.Write(answer->Body);
  }
};

Answer_t Reply(int status, std::string body) {
  Answer_t a;
  a.Status = status;
  a.Body = std::move(body);
  return a;
}

Answer_t Json(std::string body, int status) {
  Answer_t a;
  a.Status = status;
  a.Header.Set("Content-Type", "application/json");
  a.Body = std::move(body);
  return a;
}

Fake_t::Fake_t() : impl_(std::make_shared<Impl>()) {}

Fake_t::~Fake_t() {
  // The thread is inside the server's Serve, so the server is closed first and the join then waits
  // for that call to return.
  if (impl_->server) impl_->server->Close();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Waits for the answers still running while their state is alive.
  impl_->server.reset();
}

base::Status Fake_t::Start() { return StartTls({}, {}); }

base::Status Fake_t::StartTls(const std::string& cert_file, const std::string& key_file) {
  if (impl_->server) return base::Fail("fake services: already started");
  http::ServerOptions o;
  // The handler holds the state, not this object, so a late call cannot touch a freed fake.
  std::weak_ptr<Impl> weak = impl_;
  o.handler = [weak](http::ResponseWriter& w, http::Request& r) {
    if (auto impl = weak.lock()) impl->Serve(w, r);
  };
  o.io_threads = 2;
  impl_->server = std::make_unique<http::Server>(std::move(o));
  if (!cert_file.empty()) {
    if (auto st = impl_->server->UseTls(cert_file, key_file); !st) return st;
    impl_->tls = true;
  }
  if (auto st = impl_->server->Listen("127.0.0.1:0"); !st) return st;
  // The real port is known only after Listen, as ":0" asks for a free one. It is stored before the
  // thread starts because Impl::Serve reads it through Base() without the lock.
  impl_->port = impl_->server->Port();
  // The raw pointer stays valid because the destructor joins this thread before it resets the
  // server.
  impl_->thread = std::thread([s = impl_->server.get()] { (void)s->Serve(); });
  return {};
}

int Fake_t::Port() const { return impl_->port; }
std::string Fake_t::Base() const { return impl_->Base(); }
std::string Fake_t::URL(std::string_view service) const { return Base() + "/" + std::string(service); }

void Fake_t::Set(std::string service, std::string path, Answer_t answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[{std::move(service), std::move(path)}] = std::move(answer);
}

void Fake_t::SetRelay(std::string service) {
  std::lock_guard lock(impl_->mu);
  impl_->relay = std::move(service);
}

std::vector<Call_t> Fake_t::Calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::vector<Call_t> Fake_t::Calls(std::string_view service) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Call_t> out;
  for (const auto& c : impl_->calls) {
    if (c.Service == service) out.push_back(c);
  }
  return out;
}

std::optional<Call_t> Fake_t::WaitCall(const std::function<bool(const Call_t&)>& match,
                                       std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  std::optional<Call_t> found;
  // Each wake scans the whole record from the start, so the earliest match is returned. The
  // predicate runs with mu held: match must not call members that lock it, such as Calls or Set.
  impl_->cv.wait_for(lock, timeout, [&] {
    for (const auto& c : impl_->calls) {
      if (match(c)) {
        found = c;
        return true;
      }
    }
    return false;
  });
  return found;
}

void Fake_t::ClearCalls() {
  std::lock_guard lock(impl_->mu);
  impl_->calls.clear();
}

std::string ClosedURL() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  // Port 0 lets the kernel choose, and getsockname reads the choice back. If a step fails, port
  // stays 0 and the address ends in ":0".
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  // Bound but never listened on: connecting is refused at once.
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace fakeremote
