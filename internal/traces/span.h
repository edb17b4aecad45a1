#pragma once
// A finished span, in standard types only: the program and the exporter module
// (otlp_module.h) both compile it.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace traces {

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;
using AttributeValue = std::variant<std::string, std::int64_t, bool, double>;

// A finished span as it is sent.
struct SpanData_t {
  TraceId trace_id{};
  SpanId span_id{};
  SpanId parent_span_id{};  // all zero for a root span
  std::string name;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  std::vector<std::pair<std::string, AttributeValue>> attributes;
  bool error = false;  // the status "error"; otherwise the status is left unset
};

}  // namespace traces
