/*
 * Keeps running request counters per page in a bounded table and turns them into lists of gauges.
 * HitBegin finds or creates a page's counter and counts a start. HitEnd later takes that same
 * counter back, without a table lookup, and records outcome and latency. Readers go through
 * Impl::ToResult, which builds one list from the figures frozen at the last finish and one from
 * the samples still alive. One mutex guards table, counters and attached views; the public methods
 * take it and the Impl helpers expect it held.
 */
#include "lib/pacemeter/storage.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "lib/pacemeter/moving.h"
#include "lib/unique/often.h"

namespace pacemeter {

namespace {
using namespace std::chrono_literals;

// The request-rate window of every page: one minute in 256 buckets of 234.375 ms each.
constexpr base::Duration kRateWindow = 60s;
// 256 buckets of 234.375 ms make exactly 60 s, so the bucket limit and the window agree. Expiry is
// rounded down to a bucket edge: a request begun 100 ms after an edge stops counting 59.9 s later.
constexpr base::Duration kRateBucket = 234375us;
constexpr std::int64_t kRateBuckets = 256;
}  // namespace

// Has no lock of its own, so it may be touched only under the store's mutex. It is held by
// shared_ptr, so a request still running can finish on it after its page has left the table.
struct Counter_t {
  Counter_t(base::Duration median_ttl, std::int64_t median_limit)
      : median(median_ttl, median_limit), average(kRateWindow, kRateBucket, kRateBuckets) {}

  Median_t<base::Duration> median;
  // One zero per started request: its count is the requests of the last minute.
  Average_t<base::Duration> average;
  std::map<std::string, std::int64_t, std::less<>> processed;
  std::map<std::string, std::int64_t, std::less<>> errors;
  base::Time hit_begin_ts;
  base::Time hit_end_ts;
  // HitEnd's snapshot of the median statistics. It does not age: after the samples expire,
  // GaugeLast still shows these values while GaugeCurrent falls to zero.
  base::Duration hit_end_med{0};
  base::Duration hit_end_avg{0};
  base::Duration hit_end_max{0};
  std::int64_t hit_end_size = 0;
  std::int64_t hits = 0;
  std::int64_t pending = 0;
  std::int64_t sampling = 0;  // the admission counter of the page table

  void CounterAdd(std::int64_t n) { sampling += n; }
  std::int64_t CounterGet() const { return sampling; }
};

bool LessHits(const Counter_t& a, const Counter_t& b) { return a.hits < b.hits; }
// Peek drops nothing, so comparing leaves the counters unchanged and the order stays consistent
// throughout a sort. A page without samples compares as 0.
bool LessDuration(const Counter_t& a, const Counter_t& b) { return a.median.Peek() < b.median.Peek(); }

void Page_t::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Key("entry");
  w.String(Entry);
  w.Key("name");
  w.String(Name);
  w.EndObject();
}

base::Arg ToArg(const Page_t& p) {
  return base::Arg::Custom("pacemeter.Page_t", "{" + p.Entry + " " + p.Name + "}",
                           "{Entry:" + p.Entry + " Name:" + p.Name + "}");
}

void Gauge::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Key("name");
  w.String(GetName());
  w.Key("status");
  w.String(GetStatus());
  w.Key("value");
  w.Int(GetValueInt64());
  w.EndObject();
}

base::Arg ToArg(const Gauge& g) {
  std::string s = g.String();
  return base::Arg::Custom("pacemeter.Gauge", s, s);
}

base::Arg ToArg(const Gauges_t& gs) {
  std::string s = "[";
  for (std::size_t i = 0; i < gs.size(); ++i) {
    if (i > 0) s += ' ';
    s += gs[i]->String();
  }
  s += ']';
  return base::Arg::Custom("[]pacemeter.Gauge", s, s);
}

namespace {

// The mix depends on the order of the texts, so swapping entry and name normally gives another
// hash. A plain XOR would give 0 for each page whose two texts are equal.
struct PageHash {
  std::size_t operator()(const Page_t& p) const {
    const std::size_t h = std::hash<std::string>()(p.Entry);
    return h ^ (std::hash<std::string>()(p.Name) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
  }
};

using Ref = std::shared_ptr<Counter_t>;
using Table = unique::Often_t<Page_t, Ref, PageHash>;

std::shared_ptr<const Gauge> Int(const char* name, std::int64_t v, std::string status = {}) {
  return std::make_shared<Gauge_t<std::int64_t>>(name, std::move(status), v);
}
std::shared_ptr<const Gauge> Dur(const char* name, base::Duration v) {
  return std::make_shared<Gauge_t<base::Duration>>(name, std::string(), v);
}

}  // namespace

struct Storage_t::Impl {
  // The callback reaches the views through this. They are declared before the table, so they are
  // built before it and destroyed after it.
  Impl(std::int64_t page_limit, base::Duration ttl, std::int64_t limit)
      : pages(page_limit, [this](const Page_t& p, const Ref&) { Left(p); }), median_ttl(ttl), median_limit(limit) {}

  // A page left the table: its series go from every view.
  void Left(const Page_t& p) {
    for (const auto& v : views) v->HitRemove(p);
  }

  // Not a pure read: both sliding windows drop what has expired at now, so the caller must hold
  // the mutex even for a lookup.
  Result_t ToResult(Counter_t& c, const base::Time& now) {
    Result_t r;
    r.BeginTs = c.hit_begin_ts;
    r.EndTs = c.hit_end_ts;
    const std::int64_t rpm = c.average.Value(now).count;
    // Measured from the latest start, not the latest end: a request begun at 10 s and still
    // running gives 2 s at 12 s.
    const base::Duration idle = now.Sub(c.hit_begin_ts);
    auto head = [&](Gauges_t& g) {
      // The 8 covers the four gauges pushed here and the four latency gauges that follow.
      g.reserve(8 + c.processed.size() + c.errors.size());
      g.push_back(Int("rpm", rpm));
      g.push_back(Int("hits", c.hits));
      g.push_back(Int("pending", c.pending));
      g.push_back(Dur("idle", idle));
    };
    head(r.GaugeLast);
    r.GaugeLast.push_back(Dur("latency/med", c.hit_end_med));
    r.GaugeLast.push_back(Dur("latency/avg", c.hit_end_avg));
    r.GaugeLast.push_back(Dur("latency/max", c.hit_end_max));
    r.GaugeLast.push_back(Int("latency/size", c.hit_end_size));
    const MedianValue_t<base::Duration> m = c.median.Value(now);
    head(r.GaugeCurrent);
    r.GaugeCurrent.push_back(Dur("latency/med", m.median));
    r.GaugeCurrent.push_back(Dur("latency/avg", m.mean));
    r.GaugeCurrent.push_back(Dur("latency/max", m.max));
    r.GaugeCurrent.push_back(Int("latency/size", m.count));
    // Both lists share one gauge object per entry, which works because gauges are held as const.
    // The map keeps the entries sorted by text.
    for (const auto& [result, n] : c.processed) {
      auto g = Int("processed", n, result);
      r.GaugeLast.push_back(g);
      r.GaugeCurrent.push_back(std::move(g));
    }
    for (const auto& [text, n] : c.errors) {
      auto g = Int("errors", n, text);
      r.GaugeLast.push_back(g);
      r.GaugeCurrent.push_back(std::move(g));
    }
    return r;
  }

  // Takes no lock: the mutex is not recursive and the public Range already holds it.
  void Range(const base::Time& now, const RangeFunc& f) {
    pages.Range([&](const Page_t& p, const Ref& c) {
      Result_t r = ToResult(*c, now);
      return f(p.Entry, p.Name, r.BeginTs, r.EndTs, r.GaugeCurrent, r.GaugeLast);
    });
  }

  std::mutex mx;
  std::vector<std::shared_ptr<Views>> views;
  Table pages;
  base::Duration median_ttl;
  std::int64_t median_limit;
};

Storage_t::Storage_t(std::int64_t page_limit, base::Duration median_ttl, std::int64_t median_limit)
    : impl_(std::make_unique<Impl>(page_limit, median_ttl, median_limit)) {}
Storage_t::~Storage_t() = default;

std::shared_ptr<Storage_t> NewStorage(std::int64_t page_limit, base::Duration median_ttl, std::int64_t median_limit) {
  return std::make_shared<Storage_t>(page_limit, median_ttl, median_limit);
}

void Storage_t::AttachViews(std::shared_ptr<Views> views) {
  if (!views) return;
  std::lock_guard lock(impl_->mx);
  auto& vs = impl_->views;
  // Compares pointers, so two distinct views objects are both kept.
  if (std::find(vs.begin(), vs.end(), views) == vs.end()) vs.push_back(std::move(views));
}

Begin_t Storage_t::HitBegin(std::string_view entry, std::string_view name, const base::Time& now) {
  std::lock_guard lock(impl_->mx);
  Impl& s = *impl_;
  // The counter is built only for a page the table does not hold yet. Admission can push another
  // page out, which calls the views while the mutex is held.
  auto [c, created] = s.pages.Add(Page_t{std::string(entry), std::string(name)},
                                  [&](Ref& v) { v = std::make_shared<Counter_t>(s.median_ttl, s.median_limit); });
  ++c->hits;
  ++c->pending;
  c->hit_begin_ts = now;
  // The value is zero because only the count matters; the mean of this window is not used.
  const std::int64_t rpm = c->average.Add(now, base::Duration{0}).count;
  return Begin_t{c, c->sampling, c->pending, rpm};
}

// Must be called once per HitBegin, or pending drifts.
void Storage_t::HitEnd(const std::shared_ptr<Counter_t>& counter, const base::Time& begin, const base::Time& now,
                       std::int64_t n, std::string_view result, std::string_view error_text) {
  if (!counter) return;
  std::lock_guard lock(impl_->mx);
  Counter_t& c = *counter;
  --c.pending;
  auto add = [n](auto& m, std::string_view key) {
    // The transparent comparator lets the map be searched by string_view; a string is allocated
    // only for a text seen for the first time.
    auto it = m.find(key);
    if (it == m.end()) it = m.emplace(std::string(key), 0).first;
    it->second += n;
  };
  add(c.processed, result);
  if (!error_text.empty()) add(c.errors, error_text);
  c.hit_end_ts = now;
  // Live latencies of 300 ms, 100 ms and 200 ms give median 200 ms, mean 200 ms, maximum 300 ms
  // and size 3.
  const MedianValue_t<base::Duration> m = c.median.Add(now, now.Sub(begin));
  c.hit_end_med = m.median;
  c.hit_end_avg = m.mean;
  c.hit_end_max = m.max;
  c.hit_end_size = m.count;
}

std::pair<Result_t, bool> Storage_t::HitGet(const base::Time& now, std::string_view entry, std::string_view name) {
  std::lock_guard lock(impl_->mx);
  auto [c, ok] = impl_->pages.Get(Page_t{std::string(entry), std::string(name)});
  if (!ok) return {Result_t{}, false};
  return {impl_->ToResult(*c, now), true};
}

bool Storage_t::HitRemove(std::string_view entry, std::string_view name) {
  std::lock_guard lock(impl_->mx);
  Page_t p{std::string(entry), std::string(name)};
  if (!impl_->pages.Del(p)) return false;
  impl_->Left(p);
  return true;
}

void Storage_t::HitRemoveRange(const PageFunc& f) {
  std::lock_guard lock(impl_->mx);
  impl_->pages.Range([&](const Page_t& p, const Ref&) {
    if (f(p.Entry, p.Name)) {
      Page_t gone = p;  // p belongs to the element Del releases
      impl_->pages.Del(gone);
      impl_->Left(gone);
    }
    // The walk goes on whatever f answered: here true means drop the page, not continue.
    return true;
  });
}

void Storage_t::Range(const base::Time& now, const RangeFunc& f) {
  std::lock_guard lock(impl_->mx);
  impl_->Range(now, f);
}

void Storage_t::RangeSort(const base::Time& now, Less_t less, const RangeFunc& f) {
  std::lock_guard lock(impl_->mx);
  // Sorting comes before ToResult drops expired samples. With LessDuration, a page whose only
  // sample is an expired 300 ms is therefore placed before one with a live 200 ms, yet shows a
  // current median of 0.
  impl_->pages.RangeSort(
      [less](const cache::Value_t<Page_t, Ref>& a, const cache::Value_t<Page_t, Ref>& b) {
        return less(*a.Value, *b.Value);
      },
      [&](const Page_t& p, const Ref& c) {
        Result_t r = impl_->ToResult(*c, now);
        return f(p.Entry, p.Name, r.BeginTs, r.EndTs, r.GaugeCurrent, r.GaugeLast);
      });
}

base::Status Storage_t::HitCurrent(const base::Time& now, Views& views) {
  base::Status last;
  // The public Range takes the mutex, so this method must not lock it as well.
  Range(now, [&](const std::string& entry, const std::string& name, const base::Time&, const base::Time&,
                 const Gauges_t& current, const Gauges_t&) {
    auto st = views.HitCurrent(Page_t{entry, name}, current);
    // A refusal does not stop the walk, and a later success does not clear it.
    if (!st) last = st;
    return true;
  });
  return last;
}

Result_t Storage_t::ToResult(const std::shared_ptr<Counter_t>& counter, const base::Time& now) {
  if (!counter) return {};
  std::lock_guard lock(impl_->mx);
  return impl_->ToResult(*counter, now);
}

std::int64_t Storage_t::Size() {
  std::lock_guard lock(impl_->mx);
  return impl_->pages.Size();
}

}  // namespace pacemeter
