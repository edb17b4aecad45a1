/*
 * Sorts an error text into a class and writes the reply. WhatTag matches the text against one
 * combined expression and returns the name of the group that took part, and ClassText turns that
 * tag into the user text. WriteError builds on both and picks plain text or the JSON error object;
 * WriteJsonText sends values that are already encoded.
 */
#include "internal/frame/reply.h"

#include <re2/re2.h>

#include <vector>

#include "lib/log/log.h"

namespace frame {
namespace {

// Each alternative is a group named after the class it selects; the first one taking part in
// the leftmost match decides.
constexpr std::string_view kClassPatterns[] = {
    "(?P<ERR_DB>failed to connect to)",
    "(?P<ERR_DB>remaining connection slots are reserved)",
    "(?P<ERR_DB>database is locked)",
    "(?P<ERR_API>(http://|https://))",
};

// Compiled once under the guard of a local static and not deleted, so the reference stays valid
// even while other statics are destroyed.
const RE2& ClassExpression() {
  static const RE2* re = [] {
    std::string pattern = "(?i)";
    for (std::size_t i = 0; i < std::size(kClassPatterns); ++i) {
      if (i > 0) pattern += "|";
      pattern += kClassPatterns[i];
    }
    return new RE2(pattern);
  }();
  return *re;
}

// An empty result means no class, and WriteError then shows the error text itself.
std::string_view ClassText(std::string_view tag) {
  if (tag == kErrDb) return kErrDbText;
  if (tag == kErrApi) return kErrApiText;
  return {};
}

std::string RequestLogName(const http::Request& r) {
  auto lc = logger::GetLogContext(r.Context());
  return lc ? lc->ContextName() : std::string();
}

}  // namespace

std::string WhatTag(std::string_view text, std::string_view def) {
  const RE2& re = ClassExpression();
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, match.data(),
                static_cast<int>(match.size()))) {
    return std::string(def);
  }
  const auto& names = re.CapturingGroupNames();
  for (int g = 1; g <= groups; ++g) {
    const auto& m = match[static_cast<std::size_t>(g)];
    if (m.data() == nullptr || m.empty()) continue;
    auto it = names.find(g);
    return it != names.end() ? it->second : std::string();
  }
  return std::string(def);
}

void WriteText(http::ResponseWriter& w, std::string_view text, int code) { http::Error(w, text, code); }

void WriteError(http::ResponseWriter& w, const http::Request& r, std::string_view text, std::int64_t code) {
  const std::string tag = WhatTag(text, "");
  std::string_view message = ClassText(tag);
  if (message.empty()) message = text;
  // These two codes leave before the model is built, so the client gets neither the debug text nor
  // the log name.
  if (code == 401 || code == 407) {
    WriteText(w, message, static_cast<int>(code));
    return;
  }
  const ErrorModel_t model{{code, std::string(message), std::string(text), RequestLogName(r)}};
  // Plain texts and integers always encode; the fallback only keeps the reply well formed.
  std::string body = base::ToJson(model).value_or("{}");
  body += '\n';
  w.Headers().Set("Content-Type", "application/json");
  (void)w.Write(body);
}

void WriteJsonText(http::ResponseWriter& w, const base::Result<std::string>& json) {
  w.Headers().Set("Content-Type", "application/json");
  if (!json) {
    w.WriteHeader(200);
    return;
  }
  std::string body = *json;
  body += '\n';
  (void)w.Write(body);
}

}  // namespace frame
