#pragma once
// The plain text form the operator pages print values in: a record as its fields' forms in
// braces separated by blanks, a list in square brackets, a map as "map[k:v ...]", a nullable
// value as its value or "null", an absent optional as "<nil>". Stateless; any thread.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/record.h"

namespace frame {

template <class V>
std::string TextForm(const V& v);

namespace text_form_detail {

// The same container tests the formatter walks values with.
using base::format_detail::IsMap;
using base::format_detail::IsOptional;
using base::format_detail::IsVector;

template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

}  // namespace text_form_detail

template <class V>
std::string TextForm(const V& v) {
  using namespace text_form_detail;
  if constexpr (std::is_same_v<V, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<V, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<V>) {
    return base::Sprintf("%v", v);
  } else if constexpr (HasString<V>) {
    return v.String();
  } else if constexpr (base::Record<V>) {
    std::string out = "{";
    bool first = true;
    std::apply(
        [&](const auto&... field) {
          ((out += (first ? "" : " "), out += TextForm(v.*(field.member)), first = false), ...);
        },
        V::Fields());
    return out + "}";
  } else if constexpr (IsVector<V>::value) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += " ";
      out += TextForm(v[i]);
    }
    return out + "]";
  } else if constexpr (IsMap<V>::value) {
    std::string out = "map[";
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out += " ";
      first = false;
      out += TextForm(key) + ":" + TextForm(value);
    }
    return out + "]";
  } else if constexpr (IsOptional<V>::value) {
    return v ? TextForm(*v) : std::string("<nil>");
  } else {
    return "{}";
  }
}

}  // namespace frame
