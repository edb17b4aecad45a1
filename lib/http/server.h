#pragma once
// The HTTP/1.1 server of the API port and the static port: keep-alive connections read and
// written asynchronously on a few network threads, handlers run on a worker pool that grows
// with the requests in progress (a handler may block for a minute on a remote call) and
// shrinks when idle, so an idle connection holds no thread.
//
// Each request's Context ends when its client goes away, when the server is closed, or when
// a graceful shutdown runs out of time. Oversized headers are answered 431, oversized bodies
// 413, a body in a transfer coding other than chunked 501 (400 when the codings are malformed
// or chunked is not the last), and each of these closes its connection. When the process runs
// out of descriptors, accepting pauses (5 ms, doubling to 1 s) while the open connections are
// served. TLS (certificate and key files, optional client CA pool) is set up before Serve.
//
// Listen, UseTls and Serve are called from one thread (start-up); Shutdown and Close from any
// thread, a handler's included (a handler that calls Shutdown does not wait for itself).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"

namespace http {

// Go's default limit of request header bytes; a longer header block is answered 431.
inline constexpr std::size_t kDefaultMaxHeaderBytes = 1 << 20;
// Request bodies above this are answered 413. The browser application's largest bodies (bulk
// item lists) are a few megabytes; 64 MiB leaves room without letting one request fill memory.
inline constexpr std::size_t kDefaultMaxBodyBytes = 64u << 20;
// Handlers in progress at once. A request may wait 60 s on a remote call and the statistics
// admit up to 100 requests of one page in progress, so the bound must be far above any
// realistic load of one pickup point; it only stops a flood from exhausting the process.
inline constexpr std::size_t kDefaultMaxWorkers = 4096;

// The error Serve returns after Shutdown or Close: "http: Server closed".
base::Error ErrServerClosed();

struct ServerOptions {
  Handler handler{};
  // Limit for reading one request, its wait on an idle keep-alive connection included;
  // zero for none.
  std::chrono::nanoseconds read_timeout{0};
  std::size_t max_header_bytes = kDefaultMaxHeaderBytes;
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Network threads; zero means one per processor.
  unsigned io_threads = 0;
  std::size_t max_workers = kDefaultMaxWorkers;
  // Runs the handler on the network thread instead of the worker pool: only for handlers that
  // never block (the static file server). Flush then sends nothing before the handler returns.
  bool handler_on_io_threads = false;
  // Every request's Context derives from this one (values and cancellation).
  base::Context base_context{};
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // closes and waits for running handlers
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the port: "host:port", ":port" (every address) or "host:0" (a port the system picks).
  base::Status Listen(std::string_view addr);
  // The bound address "ip:port" after Listen.
  std::string Addr() const;
  // The bound port after Listen.
  int Port() const;

  // Serves TLS with this certificate chain and key (PEM files). Fails when either cannot be
  // loaded or they do not match.
  base::Status UseTls(const std::string& cert_file, const std::string& key_file);
  // Adds the PEM certificates of the file to the client CA pool and returns how many were
  // added. With at least one, clients are asked for a certificate and every one presented must
  // verify against the pool; clients without a certificate still connect.
  base::Result<int> UseClientCAs(const std::string& ca_file);

  // Serves until Shutdown or Close; then returns ErrServerClosed once every connection has
  // ended. Any other error (Serve before Listen) is returned at once.
  base::Status Serve();

  // Stops accepting, closes idle connections, lets the requests in progress finish and closes
  // each connection after its reply. Waits up to `grace` for them; when they outlast it, closes
  // everything (their Contexts end) and fails with the deadline error. Called from a handler it
  // does not wait for that handler's own request.
  base::Status Shutdown(std::chrono::nanoseconds grace);
  // Stops accepting and closes every connection now; running handlers see their Context end.
  void Close();

  // Requests whose handler is running or whose reply is being sent.
  std::size_t InProgress() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
