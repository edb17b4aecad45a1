#pragma once
// The program's start-up and shutdown: reads the command line and the configuration, prepares
// logging, opens and migrates the databases, makes the Redis clients and the signing and
// verification keys, builds the request chain, waits for the shard table, builds the handlers
// object, starts the job lists, registers the routes and serves the API and static ports until
// an interrupt or terminate signal, then stops in order.
//
// Run is the whole life of the process and is called once, from main, before any other thread
// exists; the helpers below are pieces of it that tests call on their own.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vector>

#include "internal/config/config.h"
#include "lib/auth/auth.h"
#include "lib/log/setup.h"

namespace ulvo_api {

// How long the shutdown after a signal waits for the requests in progress.
inline constexpr std::chrono::seconds kShutdownGrace{10};

// The exit status of a start that stopped on a failure.
inline constexpr int kExitFailure = 1;

// The allocator setting the program runs with: glibc's per-thread caches keep freed blocks of
// at most 128 bytes instead of 1 KiB. After a burst on hundreds of threads the larger cached
// blocks stay scattered through every arena and hold pages that no trim can give back: a
// minute after a load the program kept 2.3 times its idle memory, with the limit 1.5 times, at
// the same throughput. glibc reads it only from the environment as a process starts.
inline constexpr std::string_view kAllocatorTunable = "glibc.malloc.tcache_max=128";

// The value GLIBC_TUNABLES needs for kAllocatorTunable, given its value now (null when unset);
// nothing when it already names the cache limit, ours or one set on purpose.
std::optional<std::string> AllocatorTunables(const char* current);

// Called first in main: when the environment lacks the setting, sets it and starts the program
// again in place, with the same arguments (glibc only; a build with sanitizers, whose allocator
// is their own, never does). Returns when no new start was needed or it could not be made.
void RestartForAllocator(char** argv);

// Runs the program; its exit status: 0 after a signal, 1 after a failure that stopped the
// start, 2 for a flag that is not defined (0 for a request for help).
int Run(int argc, char** argv);

// Removes the log files of an earlier run that the configuration names (each `LogFile` joined
// onto `folder`) and their rotated copies ("<file>.<n>.<14 digits>"); nothing else of the folder.
// Failures are passed over: a file that stays is appended to.
void RemoveOldLogs(const std::string& folder, std::span<const logger::Args_t> logs);

// Whether `name` is a rotated copy of the log file named `base`: "<base>.<digits>.<14 digits>".
bool IsRotatedCopy(std::string_view base, std::string_view name);

// Makes the signer of every `AuthSign` entry ("hmac/bytes": the value is the key; "hmac/rand":
// 64 random bytes, new at every start; otherwise the key file the value names, relative to
// `folder`), logging each as "SIGN: ...". An entry whose key or signer cannot be made gets a
// signer that fails with "SIGN: <its error>", so nothing signed with it passes for a token.
// Returns the HMAC keys, which the bearer prefixes also accept.
std::vector<auth::Key_t> MakeSigners(config::Config_t& cfg, const std::string& folder);

}  // namespace ulvo_api
