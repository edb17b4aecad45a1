/*
 * Checks header parsing against a table of real-looking User-Agent values, then the counting
 * middleware against a live store. The second test installs its store process-wide, sends requests
 * that fail or throw, reads the gauges back as text and removes the store again.
 */
#include "internal/user_agent/user_agent.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/http/httptest.h"

namespace user_agent {
namespace {

// Each row goes through Parse and DeviceKind, so it covers token splitting, the order of the rule
// tables and the device flags together.
TEST(Parse, KnownFamilies) {
  struct Case {
    std::string header;
    std::string name;
    std::string version;
    std::string os;
    std::string kind;
  };
  // Rows where order or a special rule decides: "Opera/9.80 ... Version/12.16" takes 12.16 from
  // the Version token; "Trident/7.0; rv:11.0" takes 11.0 from the rv: text; "X11; CrOS" is Chrome
  // OS because CrOS is tried before X11; an iPad stays a tablet although its header says "Mobile".
  // The Googlebot on Android keeps its OS but loses the device flags, so its kind is "bot". KAIOS
  // matches no system rule, leaves the OS empty and is a phone through "Mobi".
  const std::vector<Case> cases = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Chrome", "120.0.0.0", "Windows", "desktop"},
      // Chromium's offspring also send "Chrome/" and "Safari/": their own token wins.
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36 Edg/120.0.2210.91",
       "Edge", "120.0.2210.91", "Windows", "desktop"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/118.0.0.0 "
       "YaBrowser/23.11.0.0 Safari/537.36",
       "Yandex Browser", "23.11.0.0", "Windows", "desktop"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
       "Safari/537.36 OPR/105.0.0.0",
       "Opera", "105.0.0.0", "Windows", "desktop"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox", "121.0", "Linux",
       "desktop"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Chrome", "120.0.0.0", "Chrome OS", "desktop"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
       "Safari/605.1.15",
       "Safari", "17.1", "macOS", "desktop"},
      // Phones and tablets carry the desktop systems' names too ("Linux", "like Mac OS X").
      {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
       "Safari/537.36",
       "Chrome", "120.0.0.0", "Android", "mobile"},
      {"Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Chrome", "120.0.0.0", "Android", "tablet"},
      {"Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
       "SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36",
       "Samsung Internet", "23.0", "Android", "mobile"},
      {"Mozilla/5.0 (Android 14; Tablet; rv:121.0) Gecko/121.0 Firefox/121.0", "Firefox", "121.0", "Android",
       "tablet"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
       "Chrome", "120.0.6099.119", "iOS", "mobile"},
      {"Mozilla/5.0 (iPad; CPU OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
       "Mobile/15E148 Safari/604.1",
       "Safari", "17.1", "iOS", "tablet"},
      {"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; Trident/6.0)", "IE", "10.0", "Windows", "desktop"},
      {"Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko", "IE", "11.0", "Windows", "desktop"},
      {"Opera/9.80 (Windows NT 6.1; WOW64) Presto/2.12.388 Version/12.16", "Opera", "12.16", "Windows", "desktop"},
      // Robots are robots whatever device they pretend to be.
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "Googlebot", "2.1", "", "bot"},
      {"Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Mobile Safari/537.36 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
       "Googlebot", "2.1", "Android", "bot"},
      {"Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", "YandexBot", "3.0", "", "bot"},
      {"curl/7.88.1", "curl", "7.88.1", "", "bot"},
      {"Prometheus/2.42.0", "Prometheus", "2.42.0", "", "bot"},
      {"kube-probe/1.28", "kube-probe", "1.28", "", "bot"},
      // A phone brand ending in "bot" is a phone.
      {"Mozilla/5.0 (Linux; Android 12; CUBOT KINGKONG 7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Mobile Safari/537.36",
       "Chrome", "120.0.0.0", "Android", "mobile"},
      {"", "", "", "", "unknown"},
      {"okhttp/4.12.0", "", "", "", "unknown"},
      {"Mozilla/5.0 (Mobile; rv:48.0) Gecko/48.0 Firefox/48.0 KAIOS/2.5", "Firefox", "48.0", "", "mobile"},
  };
  // The header is printed on failure, since the rows have no names of their own.
  for (const auto& c : cases) {
    const UserAgent_t ua = Parse(c.header);
    EXPECT_EQ(ua.Name, c.name) << c.header;
    EXPECT_EQ(ua.Version, c.version) << c.header;
    EXPECT_EQ(ua.OS, c.os) << c.header;
    EXPECT_EQ(DeviceKind(ua), c.kind) << c.header;
  }
}

// Covers the three things the statistics promise: requests are grouped by browser and not by path,
// the real status is ignored, and a hit ends even when the handler throws.
TEST(Middleware, CountsEveryRequestAs200UnderDeviceAndBrowser) {
  // The test holds its own reference so that it can read the gauges after the requests.
  auto storage = pacemeter::NewStorage(pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit);
  SetStorage(storage);
  // Neither outcome is a success, a 500 or an exception, so a "200" in the store can only come
  // from the layer's fixed value.
  http::Handler h = Middleware()([](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/throw") throw std::runtime_error("boom");
    w.WriteHeader(500);
  });

  // Two paths with one browser header: the path is not part of the page, so both land on {desktop,
  // Firefox}.
  for (const char* path : {"/a", "/b"}) {
    auto r = http::httptest::NewRequest("GET", path);
    r.header.Set("User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0");
    http::httptest::ResponseRecorder w;
    h(w, r);
    // The client still gets the real status; only the count says "200".
    EXPECT_EQ(w.Status(), 500);
  }
  // No User-Agent is set here, so the name is empty and no device flag is raised, which gives the
  // page {unknown, unknown}.
  auto thrown = http::httptest::NewRequest("GET", "/throw");
  http::httptest::ResponseRecorder w;
  // The exception must pass through the layer unchanged, after the hit has been closed.
  EXPECT_THROW(h(w, thrown), std::runtime_error);

  std::map<std::pair<std::string, std::string>, std::string> seen;
  storage->Range(base::Time::Now(), [&](const std::string& entry, const std::string& name, const base::Time&,
                                        const base::Time&, const pacemeter::Gauges_t& current, const pacemeter::Gauges_t&) {
    std::string text;
    // The gauges are joined into one string, so the checks below don't depend on their order or
    // number.
    for (const auto& g : current) text += g->String();
    seen[{entry, name}] = text;
    return true;
  });
  // Checked before the lookups below, because operator[] would add a missing page and hide its
  // absence.
  ASSERT_EQ(seen.size(), 2u);
  // Two requests of one browser are one page; no request is left in progress, the thrown
  // one included, and every one counts as "200".
  const std::string& firefox = seen[{"desktop", "Firefox"}];
  // The closing brace belongs to the match: without it, "{hits:2" would also accept 20.
  EXPECT_NE(firefox.find("{hits:2}"), std::string::npos) << firefox;
  EXPECT_NE(firefox.find("{pending:0}"), std::string::npos) << firefox;
  EXPECT_NE(firefox.find("{processed:2 \"200\"}"), std::string::npos) << firefox;
  // Inserting into a std::map leaves references to other elements valid, so firefox stays usable
  // even if this key were new.
  const std::string& unknown = seen[{"unknown", "unknown"}];
  // Zero here shows that the hit ended although its handler threw.
  EXPECT_NE(unknown.find("{pending:0}"), std::string::npos) << unknown;
  // The store is process-wide, so it is removed to keep later tests from counting into it.
  SetStorage(nullptr);
}

}  // namespace
}  // namespace user_agent
