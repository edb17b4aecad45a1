// The program side of the chain load benchmark (bench/bench_chain.sh): the API port with the
// whole request chain the program builds (per-request log, CORS, time limit, tracing with
// sampling off, page statistics, authentication, user-agent statistics) in front of one small
// JSON route, and the static port over a folder. Prints the two bound ports and a bearer token
// the chain accepts, then serves until SIGINT or SIGTERM.
//
//   bench_chain_server <static folder> <network threads>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cmd/ulvo-api/chain.h"
#include "internal/gzipper/gzipper.h"
#include "lib/http/router.h"
#include "lib/http/server.h"
#include "lib/jwt/jwt.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <static folder> <threads>\n", argv[0]);
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[2]));
  const std::string secret = "bench-chain-hmac-secret";

  config::Config_t cfg;
  config::AuthArgs_t keys;
  keys.Keys = {secret};
  keys.Hmac = true;
  keys.Approve = "bearer|xauth";
  cfg.AuthBearer = {{"/api", keys}};
  cfg.AuthNone = {"/api/version"};
  cfg.BearerClients = {{"ulvo", true}};
  cfg.CtxTimeout = {{"/", std::chrono::seconds(59)}};
  cfg.StaticAddr = ":3003";

  http::Router router;
  (void)router.Handle("/api/json", [](http::ResponseWriter& w, http::Request&) {
    w.Headers().Set("Content-Type", "application/json");
    (void)w.Write(R"({"status":"ok","office_id":12345,"items":[1,2,3],"name":"pickup point"})");
  });
  ulvo_api::Stats_t stats = ulvo_api::NewStats();
  auto auth_args = ulvo_api::NewAuthArgs(cfg, ".", {});
  if (!auth_args) {
    std::fprintf(stderr, "auth: %s\n", auth_args.error().Text().c_str());
    return 1;
  }
  http::Handler chain = ulvo_api::NewChain(
      ulvo_api::ChainArgs_t{base::Context::Background(), &cfg, &router, stats, std::move(*auth_args)});

  const auto key = std::make_shared<const jwt::Hmac_t>(jwt::NewHmacKey("", secret));
  std::string token;
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count() + 86400;
  if (auto st = jwt::Sign(*key, 256, R"({"id":5,"client_id":"ulvo","exp":)" + std::to_string(exp) + "}", token); !st) {
    std::fprintf(stderr, "sign: %s\n", st.error().Text().c_str());
    return 1;
  }

  const gzipper::FileSystem_t files_fs{argv[1], std::string(gzipper::kFallBack)};
  http::Server api({.handler = chain, .io_threads = threads});
  http::Server files({.handler = files_fs.Handler(), .io_threads = threads, .handler_on_io_threads = true});
  for (http::Server* s : {&api, &files}) {
    if (auto st = s->Listen("127.0.0.1:0"); !st) {
      std::fprintf(stderr, "listen: %s\n", st.error().Text().c_str());
      return 1;
    }
  }
  std::printf("api %d\nstatic %d\ntoken %s\n", api.Port(), files.Port(), token.c_str());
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
