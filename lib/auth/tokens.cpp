// Tokens, their validators, the prefix test of the finders and the request's Found_t.
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "lib/auth/auth.h"

namespace auth {
namespace {

const base::ContextKey<std::shared_ptr<Found_t>> kFoundKey{"auth.found"};

// ---- UTF-8 and Unicode helpers for HasPrefix ----

constexpr char32_t kRuneError = 0xFFFD;

// Decodes one rune at `at`; invalid or truncated sequences give kRuneError with width 1.
char32_t DecodeRune(std::string_view s, std::size_t at, std::size_t& width) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char c0 = b(0);
  width = 1;
  if (c0 < 0x80) return c0;
  std::size_t n = 0;
  char32_t r = 0;
  char32_t min = 0;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, r = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, r = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, r = c0 & 0x07, min = 0x10000;
  } else {
    return kRuneError;
  }
  if (at + n > s.size()) return kRuneError;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return kRuneError;
    r = r << 6 | (b(k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
  width = n;
  return r;
}

// Unicode white space as the header readers of our peers skip it: the Latin-1 blanks, NEL,
// NBSP and every other code point of the White_Space property.
bool IsSpace(char32_t r) {
  if (r <= 0xFF) return r == '\t' || r == '\n' || r == '\v' || r == '\f' || r == '\r' || r == ' ' || r == 0x85 || r == 0xA0;
  return u_isUWhiteSpace(static_cast<UChar32>(r));
}

char32_t AsciiLower(char32_t r) { return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r; }

// Rune-by-rune equality under simple case folding.
bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t wa = 0, wb = 0;
    const char32_t ra = DecodeRune(a, i, wa);
    const char32_t rb = DecodeRune(b, j, wb);
    i += wa;
    j += wb;
    if (ra == rb) continue;
    if (ra < 0x80 && rb < 0x80) {
      if (AsciiLower(ra) != AsciiLower(rb)) return false;
      continue;
    }
    if (u_foldCase(static_cast<UChar32>(ra), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(static_cast<UChar32>(rb), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

// The whole seconds of a numeric claim, or none when it is no number or lies outside the
// 64-bit range (truncating such a value would be undefined, and no real time is that far).
std::optional<std::int64_t> ClaimSeconds(const base::JsonValue& v) {
  if (!v.IsNumber()) return std::nullopt;
  const std::string_view raw = v.Raw();
  double d = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
  if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  constexpr double kTwo63 = 9223372036854775808.0;
  if (t < -kTwo63 || t >= kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// a + b, held at the 64-bit limits instead of wrapping: a claim near the limit plus a skew
// stays on the side of the limit it was on.
std::int64_t AddSaturated(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t UnixSeconds(Clock::time_point now) {
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

}  // namespace

TokenError_t ErrorVerify_t(base::Error e) { return TokenError_t{TokenError_t::Stage::kVerify, std::move(e)}; }
TokenError_t ErrorValidate_t(base::Error e) { return TokenError_t{TokenError_t::Stage::kValidate, std::move(e)}; }

// ---- Bearer tokens ----

TokenBearer_t::TokenBearer_t(std::shared_ptr<const BearerValidators> validators) : validators_(std::move(validators)) {}

const base::JsonValue* TokenBearer_t::Claim(std::string_view key) const {
  if (!Body || !Body->Root().IsObject()) return nullptr;
  return Body->Root().Find(key);
}

void TokenBearer_t::SetError(TokenError_t error) {
  if (!Error) Error = std::move(error);
}

base::Status TokenBearer_t::Validate(Clock::time_point now, std::string_view key_id, std::string_view payload) {
  Id = std::string(key_id);
  auto doc = base::ParseJson(payload);
  if (!doc) return base::Fail(doc.error());
  const base::JsonValue& root = doc->Root();
  if (root.IsNull()) {
    Body.reset();  // a JSON null leaves no claims, as a map decoder leaves a nil map
  } else if (!root.IsObject()) {
    return base::Fail("json: cannot unmarshal " + std::string(root.KindName()) +
                      " into Go value of type map[string]interface {}");
  } else {
    Body = std::make_shared<const base::JsonDocument>(std::move(*doc));
  }
  if (validators_) {
    for (const auto& v : *validators_) {
      if (auto st = v->ValidateBearer(now, *this); !st) return st;
    }
  }
  return {};
}

TokenPtr TokenBearer_t::TokenCreate(std::string name, std::string type, std::string value) const {
  auto t = std::make_shared<TokenBearer_t>(validators_);
  t->Name = std::move(name);
  t->Type = std::move(type);
  t->Value = std::move(value);
  return t;
}

std::shared_ptr<const TokenBearer_t> NewTokenBearer(BearerValidators validators) {
  return std::make_shared<const TokenBearer_t>(std::make_shared<const BearerValidators>(std::move(validators)));
}

// ---- Basic tokens ----

TokenBasic_t::TokenBasic_t(std::shared_ptr<const BasicValidators> validators) : validators_(std::move(validators)) {}

void TokenBasic_t::SetError(TokenError_t error) {
  if (!Error) Error = std::move(error);
}

base::Status TokenBasic_t::Validate(Clock::time_point now, std::string_view key_id, std::string_view) {
  Id = std::string(key_id);
  if (validators_) {
    for (const auto& v : *validators_) {
      if (auto st = v->ValidateBasic(now, *this); !st) return st;
    }
  }
  return {};
}

TokenPtr TokenBasic_t::TokenCreate(std::string name, std::string type, std::string value) const {
  auto t = std::make_shared<TokenBasic_t>(validators_);
  t->Name = std::move(name);
  t->Type = std::move(type);
  t->Value = std::move(value);
  return t;
}

std::shared_ptr<const TokenBasic_t> NewTokenBasic(BasicValidators validators) {
  return std::make_shared<const TokenBasic_t>(std::make_shared<const BasicValidators>(std::move(validators)));
}

// ---- Time claims ----

base::Status Exp_t::ValidateBearer(Clock::time_point now, const TokenBearer_t& token) const {
  const std::int64_t t = UnixSeconds(now);
  if (const base::JsonValue* nbf = token.Claim("nbf")) {
    const auto v = ClaimSeconds(*nbf);
    if (!v) return base::Fail(std::string(kErrValidateFormatNbf));
    if (t < AddSaturated(*v, nbf_)) return base::Fail(std::string(kErrValidateNbf));
  }
  if (const base::JsonValue* exp = token.Claim("exp")) {
    const auto v = ClaimSeconds(*exp);
    if (!v) return base::Fail(std::string(kErrValidateFormatExp));
    if (t >= AddSaturated(*v, exp_)) return base::Fail(std::string(kErrValidateExp));
  }
  return {};
}

std::shared_ptr<const Exp_t> NewExp(std::int64_t nbf, std::int64_t exp) { return std::make_shared<const Exp_t>(nbf, exp); }

// ---- Prefixes ----

std::ptrdiff_t HasPrefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size() || !EqualFold(text.substr(0, prefix.size()), prefix)) return -1;
  std::size_t i = prefix.size();
  while (i < text.size()) {
    std::size_t width = 0;
    const char32_t r = DecodeRune(text, i, width);
    if (!IsSpace(r)) break;
    i += width;
  }
  return static_cast<std::ptrdiff_t>(i);
}

// ---- The request's result ----

base::Context AppendCtx(const base::Context& ctx, const Tokens& passed, const Tokens& failed, std::int64_t keys_found) {
  const std::shared_ptr<Found_t>* held = ctx.Value(kFoundKey);
  std::shared_ptr<Found_t> found = held != nullptr ? *held : std::make_shared<Found_t>();
  found->KeysFound += keys_found;
  found->Passed.insert(found->Passed.end(), passed.begin(), passed.end());
  found->Failed.insert(found->Failed.end(), failed.begin(), failed.end());
  return held != nullptr ? ctx : ctx.WithValue(kFoundKey, std::move(found));
}

const Found_t* Found(const base::Context& ctx) {
  const std::shared_ptr<Found_t>* held = ctx.Value(kFoundKey);
  return held != nullptr ? held->get() : nullptr;
}

}  // namespace auth
