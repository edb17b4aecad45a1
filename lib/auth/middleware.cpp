// Token finders and the steps of the authentication chain.
#include "lib/auth/middleware.h"

namespace auth {

std::vector<TokenArgs_t> BearerTokenArgs() {
  return {
      {"bearer", "Bearer", "bearer", "Authorization", {"Bearer"}},
      {"xauth", "Bearer", "xauth", "X-Auth", {"Bearer"}},
      // The office record travels bare: one empty prefix takes any header value.
      {"office_sign", "Bearer", "office_sign", "X-Office-Sign", {""}},
  };
}

std::vector<TokenArgs_t> BasicTokenArgs() { return {{"basic", "Basic", "basic", "Authorization", {"Basic"}}}; }

TokensFound_t TokenFind_t::TokenFind(const http::Request& r) const {
  TokensFound_t out;
  const auto make = [&](const TokenArgs_t& a, std::string_view value) {
    out.tokens.push_back(create_->TokenCreate(a.Name, a.Type, std::string(value)));
  };
  for (const TokenArgs_t& a : args_) {
    // Header: one place per value; the first fitting prefix makes at most one token of it.
    for (const std::string& value : r.header.Values(a.HeaderKey)) {
      ++out.places;
      for (const std::string& prefix : a.HeaderPrefix) {
        const std::ptrdiff_t at = HasPrefix(value, prefix);
        if (at >= 0) {
          make(a, std::string_view(value).substr(static_cast<std::size_t>(at)));
          break;
        }
      }
    }
    // Cookie of the header's name: one place even when its value does not decode.
    if (!a.HeaderKey.empty()) {
      if (std::optional<std::string> cookie = r.Cookie(a.HeaderKey)) {
        ++out.places;
        if (auto text = http::QueryUnescape(*cookie)) {
          for (const std::string& prefix : a.HeaderPrefix) {
            const std::ptrdiff_t at = HasPrefix(*text, prefix);
            if (at >= 0) make(a, std::string_view(*text).substr(static_cast<std::size_t>(at)));
          }
        }
      }
    }
    // Query: every value is a whole token.
    const http::Values& query = r.Query();
    if (auto it = query.find(a.QueryKey); it != query.end()) {
      for (const std::string& value : it->second) {
        ++out.places;
        make(a, value);
      }
    }
  }
  return out;
}

FinderPtr NewTokenFind(std::shared_ptr<const TokenCreator> create, std::vector<TokenArgs_t> args) {
  return std::make_shared<const TokenFind_t>(std::move(create), std::move(args));
}

Auth_t::Auth_t(std::vector<FinderPtr> find, RoutesPtr routes, http::Handler next_passed, http::Handler next_failed)
    : find_(std::move(find)),
      routes_(std::move(routes)),
      next_passed_(std::move(next_passed)),
      next_failed_(std::move(next_failed)) {}

void Auth_t::operator()(http::ResponseWriter& w, http::Request& r) const {
  const Clock::time_point now = Clock::now();
  // The path the server decoded once: the router and the page names see the same text.
  const VerifierPtr verifier = routes_ ? routes_->Verifier(r.path) : nullptr;
  Tokens passed, failed;
  std::int64_t places = 0;
  if (verifier) {
    for (const FinderPtr& finder : find_) {
      TokensFound_t found = finder->TokenFind(r);
      places += found.places;
      for (TokenPtr& token : found.tokens) {
        Verified_t v = verifier->Verify(token->GetValue());
        if (v.error) token->SetError(ErrorVerify_t(*v.error));
        // Validation runs on whatever payload came back, also after a failed verification;
        // the token keeps its first error.
        if (auto st = token->Validate(now, v.key_id, v.payload); !st) token->SetError(ErrorValidate_t(st.error()));
        (token->GetError() ? failed : passed).push_back(std::move(token));
      }
    }
  }
  const bool approved = verifier && verifier->Approve(passed);
  http::ContextScope scope(r, AppendCtx(r.Context(), passed, failed, places));
  (approved ? next_passed_ : next_failed_)(w, r);
}

Auth_t NewAuth(std::vector<FinderPtr> find, RoutesPtr routes, http::Handler next_passed, http::Handler next_failed) {
  return Auth_t(std::move(find), std::move(routes), std::move(next_passed), std::move(next_failed));
}

Status_t NewStatus(int code) { return Status_t{code}; }
Status_t NewStatus401() { return Status_t{401}; }

// Status codes of the chain's own answers.
constexpr int kStatusDenied = 424;  // a deny route, whatever its tokens

http::Middleware NewChain(ChainArgs_t args) {
  return [args = std::move(args)](http::Handler app) -> http::Handler {
    const FinderPtr bearer_find = NewTokenFind(NewTokenBearer(args.bearer_validators), BearerTokenArgs());
    const FinderPtr basic_find = NewTokenFind(NewTokenBasic(args.basic_validators), BasicTokenArgs());
    http::Handler none = NewAuth({}, args.none, app, NewStatus401());
    http::Handler basic = NewAuth({basic_find}, args.basic, app, std::move(none));
    http::Handler bearer = NewAuth({bearer_find}, args.bearer, app, std::move(basic));
    return NewAuth({}, args.deny, NewStatus(kStatusDenied), std::move(bearer));
  };
}

}  // namespace auth
