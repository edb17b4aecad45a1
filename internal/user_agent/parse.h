#pragma once
// A small User-Agent reader: the browser (or robot) family, the operating system family and
// the kind of device, which is all the user-agent statistics show. It knows the families that
// reach a pickup point's back end: the staff's browsers on office computers, phones and
// tablets, search robots, and scripted clients such as curl.
//
// Pure functions of the text: safe from any thread; any byte string is accepted.
#include <string>
#include <string_view>

namespace user_agent {

struct UserAgent_t {
  std::string Name;       // browser or robot family ("Chrome", "Firefox", "Googlebot", "curl"); empty when unknown
  std::string Version;    // its version as written ("120.0.6099.71"); empty when unknown
  std::string OS;         // "Windows", "macOS", "Linux", "Chrome OS", "Android", "iOS", "Windows Phone"; empty when unknown
  bool Mobile = false;    // a phone
  bool Tablet = false;
  bool Desktop = false;   // a computer
  bool Bot = false;       // a robot or a scripted client; then none of the three above
};

// Reads the header value.
UserAgent_t Parse(std::string_view header);

// The device kind the statistics count under: "mobile", "tablet", "desktop", "bot" or "unknown",
// checked in that order.
std::string_view DeviceKind(const UserAgent_t& ua);

}  // namespace user_agent
