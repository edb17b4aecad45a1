/*
 * Keeps gauge series in memory and renders them as Prometheus text on request. Prometheus_t turns
 * a page's gauges into series of one GaugeVec_t, and a Registry_t holds such collectors by name
 * and joins their output for WriteMetrics. Label values are checked as UTF-8 on the way in and
 * escaped on the way out. Names are checked once, in Register, so a collector has to pass through
 * it before its output is served. Process figures are not stored but read from the system at each
 * rendering.
 */
#include "lib/pacemeter/views.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "lib/base/format.h"

namespace pacemeter {

namespace {

bool IsMetricName(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
                    (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Label names may not hold ':' and names beginning with "__" are reserved for Prometheus.
bool IsLabelName(std::string_view s) {
  if (s.empty() || s.starts_with("__")) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// The lead byte tells how many continuation bytes follow and gives the top bits; each continuation
// adds six. D0 9F gives 0x10, then 0x10 << 6 | 0x1F = 0x41F. C0 AF gives 0x2F, below the minimum
// 0x80 for one continuation byte, and is refused as overlong.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // cut short
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Label values: backslash, double quote and line feed escaped. Help texts: backslash and line
// feed only.
void AppendEscaped(std::string& out, std::string_view s, bool quote) {
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// Shortest round-trip digits, in exponent form for exponents below -4 or of 6 and more (Go's
// 'g' with precision -1, as the format's reference writer has it): 250000000 is "2.5e+08".
void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    out += base::Sprintf("%g", v);
  }
}

}  // namespace

GaugeVec_t::GaugeVec_t(std::string name, std::string help, std::vector<std::string> label_names)
    : name_(std::move(name)), help_(std::move(help)), label_names_(std::move(label_names)) {}

// Writes why only when it answers false. It takes no lock because the names are set in the
// constructor and no method changes them.
bool GaugeVec_t::Validate(std::string* why) const {
  if (!IsMetricName(name_)) {
    *why = base::Sprintf("%q is not a valid metric name", name_);
    return false;
  }
  for (std::size_t i = 0; i < label_names_.size(); ++i) {
    if (!IsLabelName(label_names_[i])) {
      *why = base::Sprintf("%q is not a valid label name for metric %q", label_names_[i], name_);
      return false;
    }
    for (std::size_t k = 0; k < i; ++k) {
      if (label_names_[k] == label_names_[i]) {
        *why = base::Sprintf("duplicate label names in constant and variable labels for metric %q", name_);
        return false;
      }
    }
  }
  return true;
}

base::Status GaugeVec_t::Set(std::span<const std::string> values, double v) {
  if (values.size() != label_names_.size()) {
    return base::Fail(base::Sprintf("inconsistent label cardinality: expected %d label values but got %d",
                                    label_names_.size(), values.size()));
  }
  for (const std::string& s : values) {
    if (!ValidUtf8(s)) return base::Fail(base::Sprintf("label value %q is not valid UTF-8", s));
  }
  std::lock_guard lock(mx_);
  series_[std::vector<std::string>(values.begin(), values.end())] = v;
  return {};
}

// The map orders its keys element by element, so keys sharing a prefix lie side by side and
// lower_bound finds the first. Elements are compared whole: for {"", "/p"} the loop stops at a key
// such as {"", "/p/1", ...} and leaves that page alone. An empty list removes every series.
std::int64_t GaugeVec_t::DeletePrefix(std::span<const std::string> values) {
  std::vector<std::string> from(values.begin(), values.end());
  std::lock_guard lock(mx_);
  std::int64_t n = 0;
  auto it = series_.lower_bound(from);
  // The size test must come first: std::equal reads from.size() elements of the key.
  while (it != series_.end() && it->first.size() >= from.size() &&
         std::equal(from.begin(), from.end(), it->first.begin())) {
    it = series_.erase(it);
    ++n;
  }
  return n;
}

std::int64_t GaugeVec_t::Size() const {
  std::lock_guard lock(mx_);
  return static_cast<std::int64_t>(series_.size());
}

void GaugeVec_t::Write(std::string& out) const {
  // Labels are written sorted by name and the series sorted by their values in that order.
  std::vector<std::size_t> order(label_names_.size());
  // order holds positions, not names: entry, page, type, result becomes {0, 1, 3, 2}, which picks
  // label and value alike.
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return label_names_[a] < label_names_[b]; });

  std::lock_guard lock(mx_);
  if (series_.empty()) return;
  std::vector<const std::pair<const std::vector<std::string>, double>*> rows;
  rows.reserve(series_.size());
  // Pointers into the map avoid copying the keys and stay good only while mx_ is held, which it is
  // until the return.
  for (const auto& s : series_) rows.push_back(&s);
  std::sort(rows.begin(), rows.end(), [&](auto* a, auto* b) {
    for (std::size_t i : order) {
      if (a->first[i] != b->first[i]) return a->first[i] < b->first[i];
    }
    return false;
  });

  out += "# HELP ";
  out += name_;
  out += ' ';
  AppendEscaped(out, help_, false);
  out += "\n# TYPE ";
  out += name_;
  out += " gauge\n";
  for (auto* row : rows) {
    out += name_;
    if (!order.empty()) {
      out += '{';
      bool first = true;
      for (std::size_t i : order) {
        if (!first) out += ',';
        first = false;
        out += label_names_[i];
        out += "=\"";
        AppendEscaped(out, row->first[i], true);
        out += '"';
      }
      out += '}';
    }
    out += ' ';
    AppendValue(out, row->second);
    out += '\n';
  }
}

base::Status Registry_t::Register(std::shared_ptr<Collector_t> c) {
  if (!c) return base::Fail("nil collector");
  // Only a gauge vector can be asked about its label names; another kind of collector has just its
  // metric name checked.
  if (auto* g = dynamic_cast<GaugeVec_t*>(c.get())) {
    std::string why;
    if (!g->Validate(&why)) return base::Fail(why);
  } else if (!IsMetricName(c->Name())) {
    return base::Fail(base::Sprintf("%q is not a valid metric name", c->Name()));
  }
  std::lock_guard lock(mx_);
  if (families_.contains(c->Name())) {
    return base::Fail(base::Sprintf("duplicate metrics collector registration attempted: %q", c->Name()));
  }
  families_.emplace(c->Name(), std::move(c));
  return {};
}

// Drops only the registry's share. Whoever else holds the collector can go on setting it, but it
// no longer appears in Text.
bool Registry_t::Unregister(std::string_view name) {
  std::lock_guard lock(mx_);
  auto it = families_.find(name);
  if (it == families_.end()) return false;
  families_.erase(it);
  return true;
}

std::string Registry_t::Text() const {
  // The lock is held across each Write, so a collector must not call back into its registry: the
  // mutex is not recursive. Map order gives the families sorted by name.
  std::lock_guard lock(mx_);
  std::string out;
  for (const auto& [name, c] : families_) c->Write(out);
  return out;
}

namespace {

// The standard process families, written as one block (their names sort together).
class ProcessCollector_t final : public Collector_t {
 public:
  const std::string& Name() const override { return name_; }

  // Each source fails alone: what can't be read leaves out its own families and the rest are still
  // written. The calls below are in name order, which keeps the block sorted by family.
  void Write(std::string& out) const override {
    auto family = [&](std::string_view name, std::string_view type, std::string_view help, double v) {
      out.append("# HELP ").append(name).append(" ").append(help).append("\n");
      out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
      out.append(name).append(" ");
      AppendValue(out, v);
      out.append("\n");
    };
    const Stat st = ReadStat();
    if (st.ok) family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.", st.cpu);
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      family("process_max_fds", "gauge", "Maximum number of open file descriptors.", static_cast<double>(lim.rlim_cur));
    }
    std::error_code ec;
    double fds = 0;
    // With the error code overloads a failure ends the loop instead of throwing. The count
    // includes the descriptor that the iterator itself has open.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      ++fds;
    }
    if (!ec) family("process_open_fds", "gauge", "Number of open file descriptors.", fds);
    if (st.ok) {
      family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", st.rss);
      if (st.start > 0) {
        family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.", st.start);
      }
      family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", st.vsize);
    }
  }

 private:
  struct Stat {
    bool ok = false;
    double cpu = 0, rss = 0, vsize = 0, start = 0;
  };

  // /proc/self/stat: after the command name in parentheses (which may hold blanks) come the
  // fields from the state on; utime and stime are fields 14 and 15, starttime 22, vsize 23
  // and rss (in pages) 24.
  static Stat ReadStat() {
    Stat s;
    std::ifstream f("/proc/self/stat");
    std::string line;
    if (!std::getline(f, line)) return s;
    // The last ')' ends the command name even when the name holds one itself, as in "(a) b)".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return s;
    std::istringstream in(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string x; in >> x;) fields.push_back(x);
    // Field k sits at index k - 3, so rss, field 24, is fields[21] and 22 entries are needed.
    if (fields.size() < 22) return s;  // fields[0] is field 3
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (ticks <= 0 || page <= 0) return s;
    // std::stod throws on text that is no number. ok is set only after all conversions, so the
    // caller ignores a half-filled Stat.
    try {
      s.cpu = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
      s.vsize = std::stod(fields[20]);
      s.rss = std::stod(fields[21]) * page;
      const double boot = BootTime();
      // starttime counts ticks since boot: with boot 1000, starttime 500 and 100 ticks a second
      // the start is 1005. An unknown boot time leaves 0 and Write drops that family.
      if (boot > 0) s.start = boot + std::stod(fields[19]) / ticks;
    } catch (...) {
      return s;
    }
    s.ok = true;
    return s;
  }

  static double BootTime() {
    std::ifstream f("/proc/stat");
    for (std::string line; std::getline(f, line);) {
      if (line.starts_with("btime ")) {
        try {
          return std::stod(line.substr(6));
        } catch (...) {
          return 0;
        }
      }
    }
    return 0;
  }

  // Stands for the whole block in the registry: it sets where the block sorts and makes a second
  // process collector a duplicate.
  std::string name_ = "process_cpu_seconds_total";
};

}  // namespace

base::Status RegisterProcessMetrics(Registry_t& registry) {
  return registry.Register(std::make_shared<ProcessCollector_t>());
}

Registry_t& DefaultRegistry() {
  // Outlives every static that might still report at exit.
  static Registry_t* r = [] {
    auto* reg = new Registry_t();
    (void)RegisterProcessMetrics(*reg);
    return reg;
  }();
  return *r;
}

void WriteMetrics(http::ResponseWriter& w, const Registry_t& registry) {
  // The text is finished before anything is sent, so the registry's lock is not held while a slow
  // client reads.
  std::string text = registry.Text();
  w.Headers().Set("Content-Type", std::string(kExpositionContentType));
  w.WriteHeader(200);
  (void)w.Write(text);
}

base::Status Prometheus_t::HitCurrent(const Page_t& page, const Gauges_t& gauges) {
  base::Status last;
  std::string values[4] = {page.Entry, page.Name, {}, {}};
  for (const auto& g : gauges) {
    values[2] = g->GetName();
    values[3] = g->GetStatus();
    // A refused gauge doesn't stop the loop, and a later success overwrites its error: the answer
    // is that of the last gauge.
    last = Load->Set(values, g->GetValueFloat64());
  }
  return last;
}

void Prometheus_t::HitRemove(const Page_t& page) {
  const std::string values[2] = {page.Entry, page.Name};
  Load->DeletePrefix(values);
}

base::Result<std::shared_ptr<Prometheus_t>> NewPrometheusViews(std::string_view prefix, Registry_t& registry) {
  auto load = std::make_shared<GaugeVec_t>(std::string(prefix) + "load", std::string(),
                                           std::vector<std::string>{"entry", "page", "type", "result"});
  // The registry gets its own share of load; the move below hands ours to the views.
  if (auto st = registry.Register(load); !st) return std::unexpected(st.error());
  return std::make_shared<Prometheus_t>(std::move(load));
}

}  // namespace pacemeter
