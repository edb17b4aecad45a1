#include <malloc.h>

#include "cmd/ulvo-api/startup.h"

int main(int argc, char** argv) {
  ulvo_api::RestartForAllocator(argv);
#ifdef __GLIBC__
  // A burst of requests runs on hundreds of threads; by default each of them would take an
  // allocator arena of its own (up to eight per processor), and the memory freed after the
  // burst would stay spread over them, too fragmented to go back to the system. A few arenas
  // serve the threads as fast and keep the freed memory together.
  ::mallopt(M_ARENA_MAX, 8);
#endif
  return ulvo_api::Run(argc, argv);
}
