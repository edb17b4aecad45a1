#pragma once
// The build's identity (name, version, commit, revision) and the host's IPv4 addresses, for
// headers of relayed calls, the update check and the version pages.
//
// Everything here is fixed when the program is built or computed once on first use, and safe
// from any thread. BUILD alone changes at run time (the build reset); readers take a copy.
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace globals {

// The build name this program was linked with (ULVO_BUILD at configure time).
extern const std::string_view kLinkedBuild;

// The build name: sent as "X-Build" on relayed calls, compared by the update check and
// replaced by the build reset while requests read it.
class Build_t {
 public:
  constexpr Build_t() = default;
  Build_t(const Build_t&) = delete;
  Build_t& operator=(const Build_t&) = delete;

  // A copy of the current name (kLinkedBuild until the first Store).
  std::string Load() const;
  void Store(std::string build);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::string> value_;  // null: kLinkedBuild
};
extern constinit Build_t BUILD;

// The program's version.
inline constexpr std::string_view VERSION = "0.0.1146";
// Set by the link step (ULVO_COMMIT at configure time); empty unless set.
extern const std::string_view COMMIT;
// The version-control revision the program was built from, cut as GetVcsRevision cuts it.
extern const std::string_view REVISION;

// The revision recorded at build time (ULVO_VCS_REVISION): a value of 8 or more characters cut
// to its first 7, a shorter one whole; empty when the build recorded none.
std::string GetVcsRevision();
// That cut applied to any text.
constexpr std::string_view CutRevision(std::string_view revision) {
  return revision.size() >= 8 ? revision.substr(0, 7) : revision;
}

// The parts, each after a "-" when one comes before it: the base name of the program as
// started (only with `with_name`, and only when there is a command line), VERSION when not
// empty, then COMMIT when not empty, else REVISION when not empty.
std::string Version(bool with_name);
// The same rule over given parts, for tests and tools.
std::string FormatVersion(std::string_view name, std::string_view version, std::string_view commit,
                          std::string_view revision);

// One IPv4 address of the host (JSON "network", "address").
struct NetIp_t {
  std::string Network;  // the address family as the interface listing reports it ("inet")
  std::string Address;  // dotted form
  void WriteJson(base::JsonWriter& w) const;
};

// What the interface listing gives of one interface; GetExtIp reads it from the system.
struct Interface_t {
  std::string Name;
  bool Running = false;
  bool Loopback = false;
  struct Address {
    std::string Network;              // "inet", "inet6", ...
    std::vector<unsigned char> Ip;    // 4 or 16 bytes; empty when the entry has none
  };
  std::vector<Address> Addresses;
  std::optional<base::Error> Err;     // the listing of this interface's addresses failed
};

// The IPv4 addresses of the running non-loopback interfaces: 4-byte addresses and IPv4-mapped
// 16-byte ones, loopback addresses left out. The error is the outcome of the last such
// interface's address listing (a failed one adds nothing).
std::pair<std::vector<NetIp_t>, std::optional<base::Error>> ExtIpOf(std::span<const Interface_t> interfaces);
// ExtIpOf over the system's interfaces; an empty list and the error when they cannot be listed.
std::pair<std::vector<NetIp_t>, std::optional<base::Error>> GetExtIp();

// GetExtIp as computed once, on first use: the version page shows both.
const std::vector<NetIp_t>& NET_LIST();
const std::optional<base::Error>& NET_ERR();

}  // namespace globals
