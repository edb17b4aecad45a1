#include "cmd/ulvo-api/pages.h"

#include <re2/re2.h>

#include <string>

namespace ulvo_api {
namespace {

// One expression of every prefix, compiled once: alternatives are tried in list order at
// each position, the leftmost position winning.
std::string PrefixPattern() {
  std::string pattern = "(?i)(";
  for (std::size_t i = 0; i < PagePrefixes.size(); ++i) {
    if (i > 0) pattern += "|";
    pattern += RE2::QuoteMeta(PagePrefixes[i]);
  }
  return pattern + ")";
}

const RE2& PrefixExpression() {
  static const RE2 re(PrefixPattern());
  return re;
}

}  // namespace

pacemeter::Page_t GetPageName(const http::Router& router, const http::Request& r) {
  std::string match;
  if (RE2::PartialMatch(r.path, PrefixExpression(), &match)) return {"", std::move(match)};
  if (router.Has(r)) return {"", r.path};
  return {"", std::string(kNotFoundPage)};
}

}  // namespace ulvo_api
