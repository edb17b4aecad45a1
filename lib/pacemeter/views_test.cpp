/*
 * Checks the exposition by reading it back. The tests fill a registry through a store, directly
 * through HitCurrent or with the process collector, take Text(), and look at exact lines, at
 * parsed samples or at both. Parse reports through Parsed::error, and an empty error is what makes
 * its samples complete. Further tests cover refused registrations, refused label values and series
 * that must leave together with their page.
 */
#include "lib/pacemeter/views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pacemeter {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const base::Time kT0 = base::Time::Date(2025, 4, 9, 13, 5, 0, 0);

// A strict reader of the text format, independent of the writer: every family starts with
// its HELP and TYPE lines, its samples follow in one block, label names are valid and sorted,
// values use the format's escapes, and every value parses as a float.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value;
};

struct Parsed {
  std::vector<Sample> samples;
  // Kept unescaped, so it can be compared with the text given to the collector.
  std::map<std::string, std::string> help;
  std::map<std::string, std::string> type;
  std::string error;  // empty when the text is valid
};

// colon is true for metric names, which may hold ':', and false for label names; first bars a
// digit at the start.
bool NameChar(char c, bool first, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':') ||
         (!first && c >= '0' && c <= '9');
}

// Stops at the first breach of the format and returns what was read so far with error set. current
// is the open family and closed the ones left behind: a header for another name closes current,
// and coming back to a closed one is an error.
Parsed Parse(const std::string& text) {
  Parsed p;
  std::set<std::string> closed;  // families whose block has ended
  std::string current;
  auto fail = [&](std::string why, const std::string& line) {
    p.error = why + " in line: " + line;
    return p;
  };
  // With a line feed at the end guaranteed, the find below always succeeds and end is never npos.
  if (!text.empty() && text.back() != '\n') return fail("no final line feed", text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      const bool help = line[2] == 'H';
      std::string rest = line.substr(7);
      std::size_t sp = rest.find(' ');
      // An empty help text still leaves the blank after the name, so "# HELP http_page_load "
      // passes.
      if (sp == std::string::npos) return fail("no text after the name", line);
      std::string name = rest.substr(0, sp);
      if (closed.contains(name) || (name != current && p.type.contains(name))) return fail("family split", line);
      if (name != current) {
        if (!current.empty()) closed.insert(current);
        current = name;
      }
      if (help) {
        std::string h;
        for (std::size_t i = sp + 1; i < rest.size(); ++i) {
          if (rest[i] == '\\') {
            ++i;
            if (i >= rest.size()) return fail("bad escape", line);
            if (rest[i] == 'n') h += '\n';
            else if (rest[i] == '\\') h += '\\';
            else return fail("bad escape", line);
          } else {
            h += rest[i];
          }
        }
        p.help[name] = h;
      } else {
        p.type[name] = rest.substr(sp + 1);
        if (!p.help.contains(name)) return fail("TYPE before HELP", line);
      }
      continue;
    }
    if (line.starts_with("#")) return fail("unknown comment", line);
    Sample s;
    std::size_t i = 0;
    while (i < line.size() && NameChar(line[i], i == 0, true)) ++i;
    s.name = line.substr(0, i);
    if (s.name.empty()) return fail("no metric name", line);
    // The sample must belong to the family whose header came last, and its TYPE line must have
    // been seen.
    if (s.name != current || !p.type.contains(s.name)) return fail("sample outside its family", line);
    if (i < line.size() && line[i] == '{') {
      ++i;
      std::string last;
      while (i < line.size() && line[i] != '}') {
        std::size_t b = i;
        while (i < line.size() && NameChar(line[i], i == b, false)) ++i;
        std::string ln = line.substr(b, i - b);
        // last starts empty and must grow strictly, so <= refuses a repeated label as well as one
        // out of order.
        if (ln.empty() || ln <= last) return fail("label names empty or not sorted", line);
        last = ln;
        if (line.compare(i, 2, "=\"") != 0) return fail("no =\"", line);
        i += 2;
        std::string v;
        // Runs until an unescaped quote or a return. An escape advances i once here and once more
        // in the loop header.
        for (;; ++i) {
          if (i >= line.size()) return fail("open label value", line);
          if (line[i] == '"') break;
          if (line[i] == '\\') {
            ++i;
            if (i >= line.size()) return fail("bad escape", line);
            if (line[i] == 'n') v += '\n';
            else if (line[i] == '\\') v += '\\';
            else if (line[i] == '"') v += '"';
            else return fail("bad escape", line);
          } else {
            v += line[i];
          }
        }
        ++i;
        s.labels[ln] = v;
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) return fail("open label set", line);
      ++i;
    }
    if (i >= line.size() || line[i] != ' ') return fail("no blank before the value", line);
    std::string num = line.substr(i + 1);
    if (num == "+Inf") {
      s.value = HUGE_VAL;
    } else if (num == "-Inf") {
      s.value = -HUGE_VAL;
    } else if (num == "NaN") {
      s.value = std::nan("");
    } else {
      char* e = nullptr;
      s.value = std::strtod(num.c_str(), &e);
      // strtod leaves e at the first character it could not use, so 1x is refused. An empty num
      // would leave e at the end, hence its own test.
      if (num.empty() || *e != '\0') return fail("bad value", line);
    }
    p.samples.push_back(std::move(s));
  }
  return p;
}

std::shared_ptr<const Gauge> Int(const char* name, std::int64_t v, std::string status = {}) {
  return std::make_shared<Gauge_t<std::int64_t>>(name, std::move(status), v);
}

TEST(ViewsTest, ExpositionOfAPage) {
  Registry_t reg;
  auto views = NewPrometheusViews("http_page_", reg);
  ASSERT_TRUE(views.has_value()) << views.error().Text();
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  Begin_t b = s.HitBegin("", "/api/version", kT0);
  s.HitEnd(b.counter, kT0, kT0.Add(250ms), 1, "200", "");
  ASSERT_TRUE(s.HitCurrent(kT0.Add(1s), **views).has_value());

  const std::string text = reg.Text();
  EXPECT_THAT(text, HasSubstr("# HELP http_page_load \n# TYPE http_page_load gauge\n"));
  EXPECT_THAT(text, HasSubstr("http_page_load{entry=\"\",page=\"/api/version\",result=\"\",type=\"hits\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("http_page_load{entry=\"\",page=\"/api/version\",result=\"200\",type=\"processed\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("type=\"latency/med\"} 2.5e+08\n"));
  EXPECT_THAT(text, HasSubstr("type=\"idle\"} 1e+09\n"));
  Parsed p = Parse(text);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.type["http_page_load"], "gauge");
  // Eight fixed gauges and one "processed" for the result 200; no error text, so no "errors".
  EXPECT_EQ(p.samples.size(), 9u);
}

TEST(ViewsTest, LabelValuesAreEscapedAndSorted) {
  Registry_t reg;
  auto views = NewPrometheusViews("ua_", reg);
  ASSERT_TRUE(views.has_value());
  // Both fields hold characters that need an escape: backslash and quote in the entry, a line feed
  // in the name.
  const Page_t odd{"back\\slash \"quoted\"", "line\nfeed"};
  ASSERT_TRUE((*views)->HitCurrent(odd, {Int("hits", 3), Int("errors", 2, "pq: \"x\" failed\\")}).has_value());
  // 1234567 has exponent 6 and turns to 1.234567e+06; 123456 has exponent 5 and stays plain.
  ASSERT_TRUE((*views)->HitCurrent(Page_t{"a", "b"}, {Int("hits", -7), Int("big", 1234567), Int("small", 123456)}).has_value());
  // The labels are declared z before a, and Set takes its values in that order; the output must
  // put a first.
  auto reg2 = std::make_shared<GaugeVec_t>("other_total", "help with \\ and\nline", std::vector<std::string>{"z", "a"});
  ASSERT_TRUE(reg.Register(reg2).has_value());
  ASSERT_TRUE(reg2->Set(std::vector<std::string>{"zz", "aa"}, 0.5).has_value());

  const std::string text = reg.Text();
  EXPECT_THAT(text, HasSubstr("ua_load{entry=\"back\\\\slash \\\"quoted\\\"\",page=\"line\\nfeed\""));
  EXPECT_THAT(text, HasSubstr("# HELP other_total help with \\\\ and\\nline\n"));
  EXPECT_THAT(text, HasSubstr("other_total{a=\"aa\",z=\"zz\"} 0.5\n"));
  EXPECT_THAT(text, HasSubstr("type=\"big\"} 1.234567e+06\n"));
  EXPECT_THAT(text, HasSubstr("type=\"small\"} 123456\n"));
  EXPECT_THAT(text, HasSubstr("type=\"hits\"} -7\n"));
  // Families come sorted by name.
  EXPECT_LT(text.find("other_total"), text.find("ua_load"));
  Parsed p = Parse(text);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.help["other_total"], "help with \\ and\nline");
  bool found = false;
  for (const Sample& s : p.samples) {
    if (s.name == "ua_load" && s.labels.at("type") == "errors") {
      found = true;
      EXPECT_EQ(s.labels.at("entry"), odd.Entry);
      EXPECT_EQ(s.labels.at("page"), odd.Name);
      EXPECT_EQ(s.labels.at("result"), "pq: \"x\" failed\\");
      EXPECT_EQ(s.value, 2);
    }
  }
  EXPECT_TRUE(found);
}

TEST(ViewsTest, RegistrationRefusals) {
  Registry_t reg;
  ASSERT_TRUE(NewPrometheusViews("sql_", reg).has_value());
  auto again = NewPrometheusViews("sql_", reg);
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error().Text(), HasSubstr("duplicate"));
  // A hyphen is not allowed in a metric name, nor a digit at its start, whatever follows.
  EXPECT_FALSE(NewPrometheusViews("bad-prefix_", reg).has_value());
  EXPECT_FALSE(NewPrometheusViews("9x_", reg).has_value());
  EXPECT_FALSE(reg.Register(std::make_shared<GaugeVec_t>("ok", "", std::vector<std::string>{"__reserved"})).has_value());
  EXPECT_FALSE(reg.Register(std::make_shared<GaugeVec_t>("ok", "", std::vector<std::string>{"a", "a"})).has_value());
  // Unregistering frees the name, so the same prefix is accepted again. The new vector has no
  // series, and Text stays empty.
  EXPECT_TRUE(reg.Unregister("sql_load"));
  EXPECT_TRUE(NewPrometheusViews("sql_", reg).has_value());
  EXPECT_EQ(reg.Text(), "");  // families without series are not written
}

TEST(ViewsTest, InvalidUtf8IsSkippedAndTheLastRefusalReported) {
  Registry_t reg;
  auto views = NewPrometheusViews("v_", reg);
  ASSERT_TRUE(views.has_value());
  const Page_t p{"", "/p"};
  // A bad gauge in the middle is skipped; the call reports only the last gauge's refusal.
  EXPECT_TRUE((*views)->HitCurrent(p, {Int("a", 1), Int("errors", 1, "\xff"), Int("b", 2)}).has_value());
  EXPECT_EQ((*views)->Load->Size(), 2);
  // D0 opens a two-byte sequence that ends right there. The refused gauge is last this time, so
  // the call fails, yet c is stored and the size goes from 2 to 3.
  auto st = (*views)->HitCurrent(p, {Int("c", 1), Int("errors", 1, "cut \xd0")});
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), HasSubstr("not valid UTF-8"));
  EXPECT_EQ((*views)->Load->Size(), 3);
  // C0 AF spells '/', 0x2F, in two bytes where one is enough, and is refused for that.
  EXPECT_FALSE((*views)->HitCurrent(p, {Int("overlong", 1, "\xc0\xaf")}).has_value());
  EXPECT_TRUE((*views)->HitCurrent(p, {Int("cyrillic", 1, "Привет")}).has_value());
  EXPECT_EQ(Parse(reg.Text()).error, "");
}

// Pages that leave the store take their series with them: with more distinct pages than the
// store admits, the exposition never shows more than the store's pages.
TEST(ViewsTest, SeriesLeaveWithTheirPage) {
  Registry_t reg;
  auto made = NewPrometheusViews("http_page_", reg);
  ASSERT_TRUE(made.has_value());
  std::shared_ptr<Prometheus_t> views = *made;
  Storage_t s(kPageLimit, kMedianTtl, kMedianLimit);
  s.AttachViews(views);
  s.AttachViews(views);  // once is enough
  // Every name is new and has one hit, so once the table is full an arriving page can push an
  // older one out, whose series must go with it.
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "/api/boxes/" + std::to_string(i);
    Begin_t b = s.HitBegin("", name, kT0);
    s.HitEnd(b.counter, kT0, kT0, 1, "200", "");
    auto [r, ok] = s.HitGet(kT0, "", name);
    // A page that is not in the store gets no series, since no later removal would take it away.
    if (ok) {
      ASSERT_TRUE(views->HitCurrent(Page_t{"", name}, r.GaugeCurrent).has_value());
    }
  }
  std::set<std::string> pages;
  Parsed p = Parse(reg.Text());
  ASSERT_EQ(p.error, "");
  for (const Sample& smp : p.samples) pages.insert(smp.labels.at("page"));
  EXPECT_LE(pages.size(), static_cast<std::size_t>(kPageLimit));
  // Equality is the stronger check: it also fails when a page still in the store has lost its
  // series.
  EXPECT_EQ(pages.size(), static_cast<std::size_t>(s.Size()));
  EXPECT_FALSE(pages.contains("/api/boxes/0"));
  EXPECT_TRUE(pages.contains("/api/boxes/4999"));

  // Removal by hand takes the series too.
  EXPECT_TRUE(s.HitRemove("", "/api/boxes/4999"));
  s.HitRemoveRange([](const std::string&, const std::string& name) { return name == "/api/boxes/4998"; });
  pages.clear();
  for (const Sample& smp : Parse(reg.Text()).samples) pages.insert(smp.labels.at("page"));
  EXPECT_FALSE(pages.contains("/api/boxes/4999"));
  EXPECT_FALSE(pages.contains("/api/boxes/4998"));
  EXPECT_TRUE(pages.contains("/api/boxes/4997"));
}

}  // namespace
}  // namespace pacemeter

namespace pacemeter {
namespace {

TEST(ViewsTest, ProcessMetrics) {
  Registry_t reg;
  ASSERT_TRUE(RegisterProcessMetrics(reg).has_value());
  EXPECT_FALSE(RegisterProcessMetrics(reg).has_value());
  Parsed p = Parse(reg.Text());
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.type["process_cpu_seconds_total"], "counter");
  EXPECT_EQ(p.type["process_open_fds"], "gauge");
  std::map<std::string, double> v;
  for (const Sample& s : p.samples) v[s.name] = s.value;
  // Standard input, output and error are normally open, which makes three the least to expect.
  EXPECT_GE(v["process_open_fds"], 3);
  EXPECT_GE(v["process_max_fds"], v["process_open_fds"]);
  EXPECT_GT(v["process_resident_memory_bytes"], 0);
  EXPECT_GE(v["process_virtual_memory_bytes"], v["process_resident_memory_bytes"]);
  const double now = static_cast<double>(base::Time::Now().UnixSec());
  // The start time is boot time plus ticks, so it is checked against a window: less than a day old
  // and no more than one second ahead of now.
  EXPECT_GT(v["process_start_time_seconds"], now - 24 * 3600);
  EXPECT_LE(v["process_start_time_seconds"], now + 1);
  // The process-wide registry starts with them.
  EXPECT_THAT(DefaultRegistry().Text(), HasSubstr("# TYPE process_open_fds gauge\n"));
}

}  // namespace
}  // namespace pacemeter
