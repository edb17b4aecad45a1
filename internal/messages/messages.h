#pragma once
// The user-facing texts of the program by key, as the configuration's `Messages` map gives
// them. Start-up installs the map once (Set) right after logging is set up; from then on every
// handler and domain record reads it through Get. Get and Set are safe from any thread: a Set
// while requests run replaces the whole map at once, and readers see the old or the new one.
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/format.h"

namespace messages {

// What a key without a text in the map gives, followed by the key.
inline constexpr std::string_view kUndefinedPrefix = "UNDEFINED_";

// Installs the message map (replacing any earlier one).
void Set(std::map<std::string, std::string> texts);

// The text under `key`, or "UNDEFINED_" followed by the key; then, for each value in order, a
// blank and the value's default text form (%v) between apostrophes. Never fails.
std::string Get(std::string_view key, std::span<const base::Arg> values);

template <class... T>
std::string Get(std::string_view key, const T&... values) {
  const base::Arg captured[] = {base::Arg(), base::MakeArg(values)...};
  return Get(key, std::span<const base::Arg>(captured + 1, sizeof...(T)));
}

}  // namespace messages
