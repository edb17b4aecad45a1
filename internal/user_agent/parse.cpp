#include "internal/user_agent/parse.h"

#include <array>
#include <cstddef>
#include <vector>

namespace user_agent {
namespace {

// One piece of the header between separators: "Chrome/120.0" (a product with its version),
// or a bare word ("compatible", "MSIE", "10.0", "rv:11.0").
struct Token_t {
  std::string_view text;
  std::string_view product;  // before the first "/"; the whole text of a bare word
  std::string_view version;  // the leading version characters after the "/"
  bool has_slash = false;
};

bool IsSeparator(char c) { return c == ' ' || c == ';' || c == '(' || c == ')' || c == ',' || c == '[' || c == ']'; }

bool IsVersionChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
}

std::string_view VersionPrefix(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && IsVersionChar(s[n])) ++n;
  return s.substr(0, n);
}

std::vector<Token_t> Tokens(std::string_view s) {
  std::vector<Token_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !IsSeparator(s[i])) ++i;
    if (i == start) break;
    Token_t t;
    t.text = s.substr(start, i - start);
    std::size_t slash = t.text.find('/');
    t.has_slash = slash != std::string_view::npos;
    t.product = t.text.substr(0, slash);
    if (t.has_slash) t.version = VersionPrefix(t.text.substr(slash + 1));
    out.push_back(t);
  }
  return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool ContainsFold(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualFold(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

const Token_t* FindProduct(const std::vector<Token_t>& tokens, std::string_view product) {
  for (const auto& t : tokens) {
    if (t.has_slash && t.product == product) return &t;
  }
  return nullptr;
}

// Clients that announce themselves by their product name: scripts, monitoring and probes.
// They count as robots: nobody works at the counter with them.
constexpr std::array<std::string_view, 16> kScriptClients = {
    "curl",          "Wget",       "python-requests", "python-urllib",     "Python-urllib", "Go-http-client",
    "libwww-perl",   "Java",       "Apache-HttpClient", "HTTPie",          "PostmanRuntime", "axios",
    "node-fetch",    "Prometheus", "kube-probe",      "ELB-HealthChecker",
};

// Words that robots put into their product names ("Googlebot", "YandexBot", "AhrefsBot",
// "Baiduspider", "Slurp"). A phone brand that happens to end in "bot" is not one.
constexpr std::array<std::string_view, 5> kRobotWords = {"bot", "crawler", "spider", "slurp", "facebookexternalhit"};
constexpr std::array<std::string_view, 1> kNotRobots = {"cubot"};

bool IsRobotWord(std::string_view word) {
  for (auto no : kNotRobots) {
    if (ContainsFold(word, no)) return false;
  }
  for (auto w : kRobotWords) {
    if (ContainsFold(word, w)) return true;
  }
  return false;
}

// A robot's or script's own token; null for a browser.
const Token_t* FindRobot(const std::vector<Token_t>& tokens) {
  for (const auto& t : tokens) {
    if (!t.has_slash) continue;
    for (auto c : kScriptClients) {
      if (t.product == c) return &t;
    }
  }
  for (const auto& t : tokens) {
    // Robots name a page about themselves ("+http://www.google.com/bot.html"): not a name.
    if (t.text.starts_with('+') || t.text.find(':') != std::string_view::npos) continue;
    if (IsRobotWord(t.product)) return &t;
  }
  return nullptr;
}

// Browsers by the product token that tells them apart, most specific first: every browser
// built on Chromium also sends "Chrome/", and nearly every one sends "Safari/".
// `version_from` names the token whose version is the browser's, when it is not its own.
struct BrowserRule_t {
  std::string_view product;
  std::string_view name;
  std::string_view version_from;
};
constexpr std::array<BrowserRule_t, 20> kBrowsers = {{
    {"YaBrowser", "Yandex Browser", ""},
    {"Edg", "Edge", ""},
    {"EdgA", "Edge", ""},
    {"EdgiOS", "Edge", ""},
    {"Edge", "Edge", ""},
    {"OPR", "Opera", ""},
    {"OPiOS", "Opera", ""},
    {"SamsungBrowser", "Samsung Internet", ""},
    {"UCBrowser", "UC Browser", ""},
    {"Vivaldi", "Vivaldi", ""},
    {"MiuiBrowser", "MIUI Browser", ""},
    {"FxiOS", "Firefox", ""},
    {"Firefox", "Firefox", ""},
    {"CriOS", "Chrome", ""},
    {"HeadlessChrome", "Headless Chrome", ""},
    {"Chromium", "Chromium", ""},
    {"Chrome", "Chrome", ""},
    {"Opera", "Opera", "Version"},  // Presto: "Opera/9.80 ... Version/12.16"
    {"Trident", "IE", "rv:"},       // IE 11: "Trident/7.0; rv:11.0"
    {"Safari", "Safari", "Version"},
}};

void ReadBrowser(const std::vector<Token_t>& tokens, UserAgent_t& ua) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Older IE: "compatible; MSIE 10.0; Windows NT 6.2".
    if (!tokens[i].has_slash && tokens[i].text == "MSIE") {
      ua.Name = "IE";
      if (i + 1 < tokens.size()) ua.Version = std::string(VersionPrefix(tokens[i + 1].text));
      return;
    }
  }
  for (const auto& rule : kBrowsers) {
    const Token_t* t = FindProduct(tokens, rule.product);
    if (!t) continue;
    ua.Name = std::string(rule.name);
    std::string_view version = t->version;
    if (rule.version_from == "rv:") {
      version = {};
      for (const auto& other : tokens) {
        if (other.text.starts_with("rv:")) version = VersionPrefix(other.text.substr(3));
      }
    } else if (!rule.version_from.empty()) {
      const Token_t* v = FindProduct(tokens, rule.version_from);
      version = v ? v->version : std::string_view();
    }
    ua.Version = std::string(version);
    return;
  }
}

enum class Device_t { kMobile, kTablet, kDesktop, kAndroid };

// Operating systems by a text of the header, in order: phones and tablets before the desktop
// systems whose names they also carry ("Linux" on Android, "Mac OS X" on iOS).
struct OsRule_t {
  std::string_view text;
  std::string_view name;
  Device_t device;
};
constexpr std::array<OsRule_t, 12> kSystems = {{
    {"Windows Phone", "Windows Phone", Device_t::kMobile},
    {"iPhone", "iOS", Device_t::kMobile},
    {"iPod", "iOS", Device_t::kMobile},
    {"iPad", "iOS", Device_t::kTablet},
    {"Android", "Android", Device_t::kAndroid},
    {"CrOS", "Chrome OS", Device_t::kDesktop},
    {"Windows", "Windows", Device_t::kDesktop},
    {"Mac OS X", "macOS", Device_t::kDesktop},
    {"Macintosh", "macOS", Device_t::kDesktop},
    {"Linux", "Linux", Device_t::kDesktop},
    {"FreeBSD", "FreeBSD", Device_t::kDesktop},
    {"X11", "Unix", Device_t::kDesktop},
}};

void ReadSystem(std::string_view header, UserAgent_t& ua) {
  const bool tablet_word = header.find("Tablet") != std::string_view::npos;
  for (const auto& rule : kSystems) {
    if (header.find(rule.text) == std::string_view::npos) continue;
    ua.OS = std::string(rule.name);
    switch (rule.device) {
      case Device_t::kMobile: ua.Mobile = true; break;
      case Device_t::kTablet: ua.Tablet = true; break;
      case Device_t::kDesktop: ua.Desktop = true; break;
      case Device_t::kAndroid:
        // Android phones say "Mobile"; tablets leave it out (or say "Tablet").
        if (header.find("Mobile") != std::string_view::npos && !tablet_word) {
          ua.Mobile = true;
        } else {
          ua.Tablet = true;
        }
        break;
    }
    return;
  }
  // Systems without a rule of their own (KaiOS, feature phones) still mark phones and tablets.
  if (tablet_word) {
    ua.Tablet = true;
  } else if (header.find("Mobi") != std::string_view::npos) {
    ua.Mobile = true;
  }
}

}  // namespace

UserAgent_t Parse(std::string_view header) {
  UserAgent_t ua;
  const std::vector<Token_t> tokens = Tokens(header);
  if (const Token_t* robot = FindRobot(tokens)) {
    ua.Bot = true;
    ua.Name = std::string(robot->product);
    ua.Version = std::string(robot->version);
    ReadSystem(header, ua);
    ua.Mobile = ua.Tablet = ua.Desktop = false;
    return ua;
  }
  ReadBrowser(tokens, ua);
  ReadSystem(header, ua);
  return ua;
}

std::string_view DeviceKind(const UserAgent_t& ua) {
  if (ua.Mobile) return "mobile";
  if (ua.Tablet) return "tablet";
  if (ua.Desktop) return "desktop";
  if (ua.Bot) return "bot";
  return "unknown";
}

}  // namespace user_agent
