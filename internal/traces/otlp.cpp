// The program's side of the span exporter: checks the endpoint, loads the exporter module
// once (otlp_module.h) and wraps its sink as an Exporter.
#include <dlfcn.h>

#include <charconv>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/traces/otlp_module.h"
#include "internal/traces/traces.h"
#include "lib/base/format.h"

namespace traces {
namespace {

// "host:port" with a port of 1 to 65535; "[v6]:port" too.
bool ValidTarget(std::string_view t) {
  std::size_t colon = t.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == t.size()) return false;
  std::string_view host = t.substr(0, colon);
  std::string_view port = t.substr(colon + 1);
  int p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) return false;
  if (host.starts_with('[')) return host.ends_with(']') && host.size() > 2;
  for (char c : host) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct Module_t {
  otlp_module::NewSinkFn new_sink = nullptr;
  std::string failure;  // why there is none
};

// Beside the program first, so an installed program uses its own module; then where the build
// put it, for the build's tests and benchmarks, whose programs sit elsewhere.
std::vector<std::filesystem::path> ModulePlaces() {
  std::vector<std::filesystem::path> places;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) places.push_back(exe.parent_path() / otlp_module::kFileName);
#ifdef ULVO_OTLP_MODULE_PATH
  places.emplace_back(ULVO_OTLP_MODULE_PATH);
#endif
  return places;
}

// Loaded on first use and never unloaded: the module's gRPC threads live as long as the process.
const Module_t& Module() {
  static const Module_t module = [] {
    Module_t m;
    for (const auto& place : ModulePlaces()) {
      std::error_code ec;
      if (!std::filesystem::exists(place, ec)) continue;
      void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = ::dlerror();
        m.failure = base::Sprintf("span exporter module %s: %s", place.string(), why ? why : "not loaded");
        return m;
      }
      m.new_sink = reinterpret_cast<otlp_module::NewSinkFn>(::dlsym(handle, otlp_module::kNewSinkSymbol));
      if (m.new_sink == nullptr) m.failure = base::Sprintf("span exporter module %s: no entry", place.string());
      return m;
    }
    m.failure = base::Sprintf("span exporter module %s: found neither beside the program nor where it was built",
                              std::string(otlp_module::kFileName));
    return m;
  }();
  return module;
}

class ModuleExporter_t final : public Exporter {
 public:
  explicit ModuleExporter_t(std::unique_ptr<otlp_module::Sink> sink) : sink_(std::move(sink)) {}

  base::Status Export(const std::vector<SpanData_t>& spans, std::string_view scope,
                      std::chrono::system_clock::time_point deadline) override {
    std::string failure = sink_->Export(spans, scope, deadline);
    if (!failure.empty()) return base::Fail(std::move(failure));
    return {};
  }
  void Cancel() override { sink_->Cancel(); }

 private:
  std::unique_ptr<otlp_module::Sink> sink_;
};

}  // namespace

base::Result<std::shared_ptr<Exporter>> NewOtlpExporter(std::string_view endpoint, std::string service_name) {
  std::string_view target = endpoint.empty() ? kDefaultEndpoint : endpoint;
  if (target.starts_with("http://")) target.remove_prefix(7);
  if (target.ends_with('/')) target.remove_suffix(1);
  if (!ValidTarget(target)) return base::Fail(base::Errorf("trace endpoint %q: not host:port", std::string(endpoint)));
  const Module_t& module = Module();
  if (module.new_sink == nullptr) return base::Fail(module.failure);
  std::unique_ptr<otlp_module::Sink> sink(module.new_sink(std::string(target), service_name));
  if (!sink) return base::Fail(base::Errorf("trace endpoint %q: no exporter made", std::string(endpoint)));
  return std::shared_ptr<Exporter>(std::make_shared<ModuleExporter_t>(std::move(sink)));
}

}  // namespace traces
