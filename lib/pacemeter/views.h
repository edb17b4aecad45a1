#pragma once
// Prometheus views of the request statistics and our own small metrics registry with its text
// exposition (format version 0.0.4: "# HELP", "# TYPE", one line per series with its labels
// sorted by name and escaped, families sorted by name).
//
// Threads: the registry and every gauge vector lock themselves; all calls are safe from any
// thread. Writing the exposition holds the registry's lock and then each vector's in turn.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/pacemeter/storage.h"

namespace pacemeter {

// The content type of the exposition.
inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// A metric family the registry exposes.
class Collector_t {
 public:
  virtual ~Collector_t() = default;
  virtual const std::string& Name() const = 0;
  // Appends the family in the text format; nothing when it has no series.
  virtual void Write(std::string& out) const = 0;
};

// A family of gauges with fixed label names; one series per distinct list of label values.
class GaugeVec_t final : public Collector_t {
 public:
  // Checked by Register: the metric and label names must be valid Prometheus names.
  GaugeVec_t(std::string name, std::string help, std::vector<std::string> label_names);

  const std::string& Name() const override { return name_; }
  const std::vector<std::string>& LabelNames() const { return label_names_; }
  void Write(std::string& out) const override;

  // Sets the series of these label values (in the order of the label names). Refuses a wrong
  // number of values and values that are not valid UTF-8, changing nothing.
  base::Status Set(std::span<const std::string> values, double v);
  // Removes every series whose first label values are these; answers how many went.
  std::int64_t DeletePrefix(std::span<const std::string> values);
  std::int64_t Size() const;

 private:
  bool Validate(std::string* why) const;
  friend class Registry_t;

  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;
  mutable std::mutex mx_;
  std::map<std::vector<std::string>, double> series_;
};

// The set of families one exposition shows.
class Registry_t {
 public:
  // Fails for an invalid metric or label name and for a name that is registered already.
  base::Status Register(std::shared_ptr<Collector_t> c);
  // False when the name was not registered.
  bool Unregister(std::string_view name);
  // The exposition of every family.
  std::string Text() const;

 private:
  mutable std::mutex mx_;
  std::map<std::string, std::shared_ptr<Collector_t>, std::less<>> families_;
};

// The process-wide registry that the metrics page serves; it starts with the process
// metrics below.
Registry_t& DefaultRegistry();

// The process's standard metrics (CPU seconds, open and maximum file descriptors, resident and
// virtual memory, start time), read from the system at each exposition. Fails when the
// registry holds them already.
base::Status RegisterProcessMetrics(Registry_t& registry);

// Answers the registry's exposition.
void WriteMetrics(http::ResponseWriter& w, const Registry_t& registry = DefaultRegistry());

// A store's gauges as the gauge vector prefix + "load" with the labels "entry", "page",
// "type" (the gauge's name) and "result" (its status).
class Prometheus_t final : public Views {
 public:
  explicit Prometheus_t(std::shared_ptr<GaugeVec_t> load) : Load(std::move(load)) {}
  base::Status HitCurrent(const Page_t& page, const Gauges_t& gauges) override;
  void HitRemove(const Page_t& page) override;

  std::shared_ptr<GaugeVec_t> Load;
};

// Makes and registers the views; fails when the registry refuses the name (the same prefix
// twice, or a prefix that makes no valid metric name).
base::Result<std::shared_ptr<Prometheus_t>> NewPrometheusViews(std::string_view prefix,
                                                                Registry_t& registry = DefaultRegistry());

}  // namespace pacemeter
