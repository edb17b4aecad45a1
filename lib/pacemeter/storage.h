#pragma once
// Request statistics: per page (a pair of texts), how often something is started, how many are
// in progress, how long they take and how they end. The service keeps three stores of this
// kind: the HTTP pages, the SQL calls and the user agents.
//
// A store admits a bounded number of pages through a frequent-items table: seldom hit pages are
// pushed out by new ones, and a page that cannot be admitted shows as a sampling count below 1
// in HitBegin (the statistics middleware then refuses the request). When a page leaves the
// store, its series are removed from every attached view, so the exposition stays bounded too.
//
// Threads: every operation takes the store's mutex for its whole run, callbacks included; a
// callback must not call back into the same store (it would deadlock). Any number of request
// threads may call HitBegin and HitEnd at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/time.h"

namespace pacemeter {

// The limits the service builds each of its three stores with.
inline constexpr std::int64_t kPageLimit = 4096;                // pages admitted per store
inline constexpr base::Duration kMedianTtl = std::chrono::seconds(10);  // lifetime of a latency sample
inline constexpr std::int64_t kMedianLimit = 100;               // latency samples kept per page

// A page: JSON {"entry":..,"name":..}; two pages are the same when both texts are equal.
struct Page_t {
  std::string Entry;
  std::string Name;

  bool operator==(const Page_t&) const = default;
  void WriteJson(base::JsonWriter& w) const;
};
// Text form "{entry name}", with field names under %+v.
base::Arg ToArg(const Page_t& p);

// One named value of a page, with a status (the result text of "processed" and the error text
// of "errors", empty for the others).
class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetStatus() const = 0;
  // Durations count in nanoseconds.
  virtual double GetValueFloat64() const = 0;
  virtual std::int64_t GetValueInt64() const = 0;
  // "{name:value}", or "{name:value "status"}" with a status; durations as 1.5s, 250ms, 0s.
  virtual std::string String() const = 0;
  // {"name":..,"status":..,"value":..}; a duration's value is its count of nanoseconds.
  void WriteJson(base::JsonWriter& w) const;
};
using Gauges_t = std::vector<std::shared_ptr<const Gauge>>;
base::Arg ToArg(const Gauge& g);
// "[{rpm:1} {hits:1} ...]", the form the statistics tables show.
base::Arg ToArg(const Gauges_t& gs);

// A gauge over a 64-bit integer or a duration.
template <class T>
class Gauge_t final : public Gauge {
 public:
  Gauge_t(std::string name, std::string status, T value)
      : Name(std::move(name)), Status(std::move(status)), Value(value) {}
  const std::string& GetName() const override { return Name; }
  const std::string& GetStatus() const override { return Status; }
  double GetValueFloat64() const override { return static_cast<double>(GetValueInt64()); }
  std::int64_t GetValueInt64() const override {
    if constexpr (std::is_same_v<T, base::Duration>) {
      return Value.count();
    } else {
      return Value;
    }
  }
  std::string String() const override {
    if (Status.empty()) return base::Sprintf("{%s:%v}", Name, Value);
    return base::Sprintf("{%s:%v %q}", Name, Value, Status);
  }

  std::string Name;
  std::string Status;
  T Value;
};

// One page's statistics at a moment.
struct Result_t {
  base::Time BeginTs;  // start of the latest request
  base::Time EndTs;    // end of the latest finished request
  // Gauges in the order rpm, hits, pending, idle, latency/med, latency/avg, latency/max,
  // latency/size, then one "processed" per result text and one "errors" per error text.
  // Current: the latency of the samples still alive now. Last: as computed when the latest
  // request finished.
  Gauges_t GaugeCurrent;
  Gauges_t GaugeLast;
};

// Where a store's gauges are shown. Called under the store's lock; implementations lock
// themselves and must not call into the store.
class Views {
 public:
  virtual ~Views() = default;
  // Sets the page's series to the gauges. Fails with the refusal of the last gauge when it
  // could not be set (the others are set all the same).
  virtual base::Status HitCurrent(const Page_t& page, const Gauges_t& gauges) = 0;
  // Forgets every series of the page.
  virtual void HitRemove(const Page_t& page) = 0;
};

// The counters of one page. Opaque: HitBegin hands it out and HitEnd takes it back; it stays
// usable after its page left the store (it is then still updated, but no longer shown).
struct Counter_t;

// The orders of RangeSort: by hits, and by the current median latency as it stands (expired
// samples not dropped first).
using Less_t = bool (*)(const Counter_t& a, const Counter_t& b);
bool LessHits(const Counter_t& a, const Counter_t& b);
bool LessDuration(const Counter_t& a, const Counter_t& b);

// What HitBegin answers.
struct Begin_t {
  std::shared_ptr<Counter_t> counter;  // for HitEnd
  std::int64_t sampling = 0;           // below 1: the page is not (or no longer) admitted
  std::int64_t pending = 0;            // requests of the page in progress, this one included
  std::int64_t rpm = 0;                // requests of the page started in the last minute
};

class Storage_t {
 public:
  using RangeFunc = std::function<bool(const std::string& entry, const std::string& name, const base::Time& begin,
                                       const base::Time& end, const Gauges_t& current, const Gauges_t& last)>;
  using PageFunc = std::function<bool(const std::string& entry, const std::string& name)>;

  Storage_t(std::int64_t page_limit, base::Duration median_ttl, std::int64_t median_limit);
  ~Storage_t();
  Storage_t(const Storage_t&) = delete;
  Storage_t& operator=(const Storage_t&) = delete;

  // Series of pages that leave this store are removed from the attached views. Attaching the
  // same views twice attaches them once.
  void AttachViews(std::shared_ptr<Views> views);

  // Admits the page (a new one may push out a seldom hit page, or itself) and counts a started
  // request at `now`.
  Begin_t HitBegin(std::string_view entry, std::string_view name, const base::Time& now);
  // Counts the end of a request begun at `begin`: one in progress less, n under the result
  // text, n under the error text when it is not empty, and the latency now - begin. A null
  // counter is ignored.
  void HitEnd(const std::shared_ptr<Counter_t>& counter, const base::Time& begin, const base::Time& now,
              std::int64_t n, std::string_view result, std::string_view error_text);

  // The statistics of one page, looked up without counting it; false (and an empty result)
  // when the store does not hold it.
  std::pair<Result_t, bool> HitGet(const base::Time& now, std::string_view entry, std::string_view name);
  // Drops one page; false when the store did not hold it.
  bool HitRemove(std::string_view entry, std::string_view name);
  // Drops every page for which f answers true.
  void HitRemoveRange(const PageFunc& f);

  // Calls f for each page in table order with its statistics at now, until f answers false.
  void Range(const base::Time& now, const RangeFunc& f);
  // Sorts the table so that no page is less than the one after it (largest first; the order
  // stays and is the order of later admission walks), then as Range.
  void RangeSort(const base::Time& now, Less_t less, const RangeFunc& f);
  // Hands every page's current gauges to the views (what the metrics page does before it
  // writes the exposition); answers the last refusal.
  base::Status HitCurrent(const base::Time& now, Views& views);

  // The statistics of a counter at now (drops its expired samples).
  Result_t ToResult(const std::shared_ptr<Counter_t>& counter, const base::Time& now);

  // Pages held.
  std::int64_t Size();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A new, empty store.
std::shared_ptr<Storage_t> NewStorage(std::int64_t page_limit, base::Duration median_ttl, std::int64_t median_limit);

}  // namespace pacemeter
