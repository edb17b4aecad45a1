#include "internal/logs/logs.h"

#include <re2/re2.h>

#include <vector>

namespace logs {
namespace {

// Each alternative is a group named after the level it selects.
constexpr std::string_view kLevelPatterns[] = {
    R"((?P<DEBUG>не найден\(ы\) в офисе\W*\d+\W*у клиента))",
    R"((?P<DEBUG>Одновременная продажа вещей с разными валютами запрещена))",
    R"((?P<DEBUG>уже закрыта))",
    R"((?P<DEBUG>уже находится в коробке))",
    R"((?P<DEBUG>due to conflict with recovery))",
    // The first label of the hiring service's host: its failures are routine.
    R"((?P<DEBUG>manager-hiring-api))",
    R"((?P<DEBUG>context canceled))",
    R"((?P<DEBUG>Token is expired))",
    R"((?P<DEBUG>Продажа пакетов возможна, только если клиент сегодня делал покупку на данном ПВЗ))",
    R"((?P<DEBUG>"ErrorCode":404))",
};

const RE2& LevelExpression() {
  static const RE2* re = [] {
    std::string pattern = "(?i)";
    for (std::size_t i = 0; i < std::size(kLevelPatterns); ++i) {
      if (i > 0) pattern += "|";
      pattern += kLevelPatterns[i];
    }
    return new RE2(pattern);
  }();
  return *re;
}

}  // namespace

std::string WhatLevel(std::string_view text, std::string_view default_level) {
  const RE2& re = LevelExpression();
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, match.data(),
                static_cast<int>(match.size()))) {
    return std::string(default_level);
  }
  const auto& names = re.CapturingGroupNames();
  for (int g = 1; g <= groups; ++g) {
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
