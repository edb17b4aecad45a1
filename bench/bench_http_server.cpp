// A small program for the HTTP load benchmark (bench/bench_http.sh): an API server with one
// JSON route run on the worker pool, as the API's handlers are, and a static server over a
// folder, as the browser application is served. It prints the two bound ports and serves
// until it gets SIGINT or SIGTERM.
//
//   bench_http_server <static folder> <network threads>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/http/router.h"
#include "lib/http/server.h"
#include "lib/http/static.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <static folder> <threads>\n", argv[0]);
    return 2;
  }
  unsigned threads = static_cast<unsigned>(std::atoi(argv[2]));

  http::Router router;
  (void)router.Handle("/api/json", [](http::ResponseWriter& w, http::Request&) {
    w.Headers().Set("Content-Type", "application/json");
    (void)w.Write(R"({"status":"ok","office_id":12345,"items":[1,2,3],"name":"pickup point"})");
  });
  http::Server api({.handler = router.AsHandler(), .io_threads = threads});
  http::Server files({.handler = http::FileServer(argv[1]), .io_threads = threads, .handler_on_io_threads = true});
  if (auto st = api.Listen("127.0.0.1:0"); !st) {
    std::fprintf(stderr, "listen: %s\n", st.error().Text().c_str());
    return 1;
  }
  if (auto st = files.Listen("127.0.0.1:0"); !st) {
    std::fprintf(stderr, "listen: %s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("api %d\nstatic %d\n", api.Port(), files.Port());
  std::fflush(stdout);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits the mask
  std::thread a([&] { (void)api.Serve(); });
  std::thread f([&] { (void)files.Serve(); });
  int sig = 0;
  sigwait(&set, &sig);
  (void)api.Shutdown(std::chrono::seconds(5));
  (void)files.Shutdown(std::chrono::seconds(5));
  a.join();
  f.join();
  return 0;
}
