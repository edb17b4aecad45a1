/*
 * Picks a log level by searching a text with one case-insensitive RE2 expression joined from the
 * pattern lists below; the name of the group that matched is the level. The expression in use is a
 * shared pointer behind a mutex. Compile swaps in a new one, while WhatLevel copies the pointer
 * and searches without the lock, so a search under way keeps its expression alive.
 */
#include "internal/logs/logs.h"

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <vector>

namespace logs {
namespace {

// Each alternative is a group named after the level it selects. The hiring service's pattern
// stands between these two lists; it comes from the configuration.
constexpr std::string_view kBeforeHiring[] = {
    R"((?P<DEBUG>не найден\(ы\) в офисе\W*\d+\W*у клиента))",
    R"((?P<DEBUG>Одновременная продажа вещей с разными валютами запрещена))",
    R"((?P<DEBUG>уже закрыта))",
    R"((?P<DEBUG>уже находится в коробке))",
    R"((?P<DEBUG>due to conflict with recovery))",
};
constexpr std::string_view kAfterHiring[] = {
    R"((?P<DEBUG>context canceled))",
    R"((?P<DEBUG>Token is expired))",
    R"((?P<DEBUG>Продажа пакетов возможна, только если клиент сегодня делал покупку на данном ПВЗ))",
    R"((?P<DEBUG>"ErrorCode":404))",
};

std::shared_ptr<const RE2> Build(std::string_view hiring_label) {
  std::vector<std::string> parts(std::begin(kBeforeHiring), std::end(kBeforeHiring));
  // An empty label must be left out: its group would match the empty string at the start of nearly
  // any text, ahead of real matches further on, and WhatLevel would return the default.
  if (!hiring_label.empty()) {
    // A host label is matched as text, whatever characters it holds.
    parts.push_back("(?P<DEBUG>" + RE2::QuoteMeta(re2::StringPiece(hiring_label.data(), hiring_label.size())) + ")");
  }
  parts.insert(parts.end(), std::begin(kAfterHiring), std::end(kAfterHiring));
  std::string pattern = "(?i)";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) pattern += "|";
    pattern += parts[i];
  }
  return std::make_shared<const RE2>(pattern);
}

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

// Callers must hold Mu() while they use this reference.
std::shared_ptr<const RE2>& Current() {
  static std::shared_ptr<const RE2> current = Build("");
  return current;
}

std::shared_ptr<const RE2> LevelExpression() {
  std::lock_guard lock(Mu());
  return Current();
}

bool IsIpLiteral(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

}  // namespace

std::string HostLabel(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) return {};  // an IPv6 address
  url = url.substr(0, url.find(':'));
  if (IsIpLiteral(url)) return {};
  return std::string(url.substr(0, url.find('.')));
}

void Compile(std::string_view hiring_url) {
  // The expression is built before the lock is taken, so readers do not wait for it. After the
  // swap `next` holds the old one and is released after the lock.
  std::shared_ptr<const RE2> next = Build(HostLabel(hiring_url));
  std::lock_guard lock(Mu());
  Current().swap(next);
}

std::string WhatLevel(std::string_view text, std::string_view default_level) {
  const std::shared_ptr<const RE2> re = LevelExpression();
  const int groups = re->NumberOfCapturingGroups();
  // Slot 0 holds the whole match, hence one more than the groups.
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups) + 1);
  if (!re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, match.data(),
                 static_cast<int>(match.size()))) {
    return std::string(default_level);
  }
  const auto& names = re->CapturingGroupNames();
  for (int g = 1; g <= groups; ++g) {
    // Groups of alternatives that took no part in the match are unset and are passed over.
    if (match[static_cast<std::size_t>(g)].data() == nullptr || match[static_cast<std::size_t>(g)].empty()) continue;
    auto it = names.find(g);
    if (it != names.end()) return it->second;
  }
  return std::string(default_level);
}

logger::CtxLogFunc_t GetLogCtx(std::string_view text, std::string_view default_level) {
  const std::string level = WhatLevel(text, default_level);
  if (level == "TRACE") return logger::TraceCtxFunc;
  if (level == "DEBUG") return logger::DebugCtxFunc;
  if (level == "INFO") return logger::InfoCtxFunc;
  if (level == "WARN") return logger::WarnCtxFunc;
  if (level == "ERROR") return logger::ErrorCtxFunc;
  return logger::CtxLogFunc_t();
}

}  // namespace logs
