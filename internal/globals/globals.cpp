/*
 * Gives the program's version text, holds the replaceable build name and works out the host's IPv4
 * addresses. The build macros fall back to the defaults below when the build sets none, and the
 * constants made from them are ready before dynamic initialization. Version gathers the process
 * name and constants and leaves the joining to FormatVersion. GetExtIp turns the system listing
 * into Interface_t records, and ExtIpOf filters those without touching the system, so the rules
 * can be tested on made-up interfaces. NET_LIST and NET_ERR share one cached run of that path.
 */
#include "internal/globals/globals.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "lib/base/format.h"

#ifndef ULVO_BUILD
#define ULVO_BUILD "2.36.3-win"
#endif
#ifndef ULVO_COMMIT
#define ULVO_COMMIT ""
#endif
#ifndef ULVO_VCS_REVISION
#define ULVO_VCS_REVISION ""
#endif

namespace globals {

const std::string_view kLinkedBuild = ULVO_BUILD;
constinit Build_t BUILD;
const std::string_view COMMIT = ULVO_COMMIT;
const std::string_view REVISION = CutRevision(ULVO_VCS_REVISION);

// Only the pointer is copied under the lock; the text is copied afterwards, while v keeps it alive
// even if Store replaces it meanwhile.
std::string Build_t::Load() const {
  std::shared_ptr<const std::string> v;
  {
    std::lock_guard lock(mu_);
    v = value_;
  }
  return v ? *v : std::string(kLinkedBuild);
}

void Build_t::Store(std::string build) {
  // Allocated before the lock is taken. Being declared before the lock, next is also destroyed
  // after the unlock, so the old text is freed outside it.
  auto next = std::make_shared<const std::string>(std::move(build));
  std::lock_guard lock(mu_);
  value_.swap(next);  // readers that loaded the old text keep their own reference to it
}

std::string GetVcsRevision() { return std::string(CutRevision(ULVO_VCS_REVISION)); }

namespace {

// The first word of the command line as the program was started.
std::string ProgramWord() {
  // The kernel separates the arguments with NUL bytes. A file that cannot be read gives an empty
  // word, and Version then leaves the name out.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = all.find('\0');
  return end == std::string::npos ? all : all.substr(0, end);
}

// "/usr/bin/tool/" gives "tool"; the size checks keep a lone "/" as it is instead of cutting it to
// nothing.
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return path;
}

}  // namespace

std::string FormatVersion(std::string_view name, std::string_view version, std::string_view commit,
                          std::string_view revision) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out += '-';
    out.append(part);
  };
  add(name);
  add(version);
  add(commit.empty() ? revision : commit);
  return out;
}

std::string Version(bool with_name) {
  std::string name;
  if (with_name) {
    const std::string word = ProgramWord();
    if (!word.empty()) name = std::string(BaseName(word));
  }
  return FormatVersion(name, VERSION, COMMIT, REVISION);
}

void NetIp_t::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Key("network");
  w.String(Network);
  w.Key("address");
  w.String(Address);
  w.EndObject();
}

std::pair<std::vector<NetIp_t>, std::optional<base::Error>> ExtIpOf(std::span<const Interface_t> interfaces) {
  std::vector<NetIp_t> out;
  std::optional<base::Error> err;
  for (const Interface_t& itf : interfaces) {
    if (!itf.Running || itf.Loopback) continue;
    // Assigned on success too, so a later interface that lists well clears an earlier error.
    err = itf.Err;
    if (itf.Err) continue;
    for (const auto& a : itf.Addresses) {
      const unsigned char* v4 = nullptr;
      if (a.Ip.size() == 4) {
        v4 = a.Ip.data();
      } else if (a.Ip.size() == 16) {
        // The ::ffff:0:0/96 prefix: the last four bytes of such an address are the IPv4 one.
        // Network still keeps the family of the entry, so "inet6" can stand beside a dotted
        // address.
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(a.Ip.data(), kMapped, sizeof kMapped) == 0) v4 = a.Ip.data() + 12;
      }
      if (v4 == nullptr || v4[0] == 127) continue;  // no IPv4 form, or loopback
      out.push_back({a.Network, base::Sprintf("%d.%d.%d.%d", v4[0], v4[1], v4[2], v4[3])});
    }
  }
  return {std::move(out), std::move(err)};
}

std::pair<std::vector<NetIp_t>, std::optional<base::Error>> GetExtIp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return {{}, base::Error(base::Sprintf("getifaddrs: %s", std::strerror(errno)))};
  }
  // getifaddrs gives one entry per address; gather them per interface, in listing order.
  std::vector<Interface_t> interfaces;
  // Holds positions rather than pointers, because push_back may move the vector's elements.
  std::map<std::string, std::size_t> index;
  for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    const std::string name = p->ifa_name ? p->ifa_name : "";
    auto [it, fresh] = index.try_emplace(name, interfaces.size());
    if (fresh) {
      Interface_t itf;
      itf.Name = name;
      itf.Running = (p->ifa_flags & IFF_UP) != 0 && (p->ifa_flags & IFF_RUNNING) != 0;
      itf.Loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
      interfaces.push_back(std::move(itf));
    }
    Interface_t& itf = interfaces[it->second];
    // Skipped only after the interface is recorded, so one without an address still appears in the
    // list.
    if (p->ifa_addr == nullptr) continue;
    Interface_t::Address a;
    if (p->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
      // sin_addr is in network byte order, so its bytes already stand in dotted order.
      const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
      a.Network = "inet";
      a.Ip.assign(b, b + 4);
    } else if (p->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(p->ifa_addr);
      const auto* b = reinterpret_cast<const unsigned char*>(&in6->sin6_addr);
      a.Network = "inet6";
      a.Ip.assign(b, b + 16);
    } else {
      continue;  // link-layer entries carry no IP
    }
    itf.Addresses.push_back(std::move(a));
  }
  freeifaddrs(list);
  return ExtIpOf(interfaces);
}

namespace {
const std::pair<std::vector<NetIp_t>, std::optional<base::Error>>& ExtIpOnce() {
  // The initialization of a local static is thread-safe and runs once; a failed listing is
  // therefore kept as well, and addresses that change later are not seen.
  static const auto once = GetExtIp();
  return once;
}
}  // namespace

const std::vector<NetIp_t>& NET_LIST() { return ExtIpOnce().first; }
const std::optional<base::Error>& NET_ERR() { return ExtIpOnce().second; }

}  // namespace globals
