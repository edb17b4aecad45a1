// ulvo-fake: the operator's services and the sync service on loopback, for trying the program
// without them. It is the fake the tests use (internal/fakeremote), one server that plays every
// service under its configuration key ("<address>/<KEY>/..."), answering for the demonstration
// office of demo.h. It takes a free loopback port, prints its base address
// ("http://127.0.0.1:<port>") as the first line of standard output and serves until an
// interrupt or terminate signal. Started by scripts/demo; nothing it holds outlives it.
#include <signal.h>

#include <cstdio>

#include "cmd/ulvo-fake/demo.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/fakeremote/sync_service.h"

namespace {

// The fake keeps every call for the tests that read them; here nobody does, so they are
// forgotten this often and a long demonstration stays small.
constexpr timespec kForgetCalls{60, 0};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s (no arguments)\n", argv[0]);
    return 2;
  }
  // The signals are taken by sigtimedwait below: block them before the server's threads exist.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fakeremote::Fake_t fake;
  if (auto st = fake.Start(); !st) {
    std::fprintf(stderr, "ulvo-fake: %s\n", st.error().Text().c_str());
    return 1;
  }
  fakeremote::SyncService_t sync(fake);
  ulvo_fake::Install(fake, sync);
  std::printf("%s\n", fake.Base().c_str());
  std::fflush(stdout);

  while (::sigtimedwait(&signals, nullptr, &kForgetCalls) < 0) fake.ClearCalls();
  return 0;
}
