/*
 * Turns a connection's peer and its forwarded header values into the one address text that
 * requests are counted under. ClientAddr parses the peer and, if it matches the given proxy list,
 * splits the header values into hops and walks them from the right to the first address outside
 * that list. Parsing, range checks and printing all work on one 16-byte layout. Nothing is kept
 * between calls.
 */
#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>

#include "internal/rps/rps.h"

namespace rps {
namespace {

// An address as 16 bytes; IPv4 in its IPv4-mapped IPv6 form, so both spellings compare equal.
struct Ip {
  std::array<unsigned char, 16> b{};
  bool v4 = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<Ip> ParseIp(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string s(text);
  Ip ip;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip.b[10] = ip.b[11] = 0xff;
    std::memcpy(&ip.b[12], &v4, 4);
    ip.v4 = true;
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  std::memcpy(ip.b.data(), &v6, 16);
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  ip.v4 = std::memcmp(ip.b.data(), kMapped, 12) == 0;
  return ip;
}

std::string Text(const Ip& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ip.v4) {
    inet_ntop(AF_INET, &ip.b[12], buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, ip.b.data(), buf, sizeof buf);
  }
  return buf;
}

// "ip:port", "[ip]:port" or a bare address -> the address.
std::optional<Ip> PeerIp(std::string_view remote) {
  // The whole text is tried first, since a bare IPv6 address such as 2001:db8::1 would lose its
  // last group if cut at its last colon. "[::1]:8080" fails here, is cut to "[::1]", and ParseIp
  // strips the brackets.
  if (auto ip = ParseIp(remote)) return ip;
  auto colon = remote.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ParseIp(remote.substr(0, colon));
}

bool InRange(const Ip& ip, std::string_view entry) {
  entry = Trim(entry);
  auto slash = entry.find('/');
  auto base = ParseIp(entry.substr(0, slash));
  if (!base) return false;
  int bits = base->v4 ? 32 : 128;
  if (slash != std::string_view::npos) {
    std::string_view n = entry.substr(slash + 1);
    // At most three digits keep v below 1000, so it cannot overflow before it is checked against
    // bits.
    if (n.empty() || n.size() > 3) return false;
    int v = 0;
    for (char ch : n) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    if (v > bits) return false;
    bits = v;
  }
  if (base->v4 != ip.v4) return false;
  if (base->v4) bits += 96;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((ip.b[i] & mask) != (base->b[i] & mask)) return false;
  }
  return true;
}

bool Trusted(const Ip& ip, const std::vector<std::string>& trusted) {
  for (const auto& t : trusted) {
    if (InRange(ip, t)) return true;
  }
  return false;
}

}  // namespace

std::string ClientAddr(std::string_view remote_addr, const std::vector<std::string>& forwarded_for,
                       const std::vector<std::string>& trusted_proxies) {
  auto peer = PeerIp(remote_addr);
  if (!peer) return std::string(remote_addr);
  if (trusted_proxies.empty() || !Trusted(*peer, trusted_proxies)) return Text(*peer);

  std::vector<std::string_view> hops;
  for (const auto& value : forwarded_for) {
    std::string_view rest(value);
    for (;;) {
      auto comma = rest.find(',');
      auto hop = Trim(rest.substr(0, comma));
      if (!hop.empty()) hops.push_back(hop);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (hops.empty()) return Text(*peer);
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    auto ip = PeerIp(*it);
    // What a trusted proxy reports is taken as it stands, even when it is no address: the
    // proxy saw that client, and counting it under the proxy would ban all its clients at once.
    if (!ip) return std::string(*it);
    if (!Trusted(*ip, trusted_proxies)) return Text(*ip);
  }
  // Reached only when each hop parsed and matched the list, so the optional holds a value here.
  return Text(*PeerIp(hops.front()));
}

}  // namespace rps
