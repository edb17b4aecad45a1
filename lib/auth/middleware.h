#pragma once
// The authentication steps over HTTP requests: token finders, the step handler, the status
// handlers and the whole chain as one middleware.
//
// The chain, in the order a request meets it:
//   deny routes → 424 | bearer tokens → app | basic credentials → app | open routes → app | 401
// Each arrow to the right is a step's "failed" branch. Status replies have an empty body.
//
// Built once at start-up and read-only afterwards: any number of request threads may run it.
// A step never changes the request it is handed beyond the time it calls the next handler:
// the request carries the step's context during that call and its own one again afterwards.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/auth/auth.h"
#include "lib/http/http.h"

namespace auth {

// Where one kind of token is looked for: every value of the header `HeaderKey` that begins
// with one of `HeaderPrefix` (without regard to case, blanks after it skipped), the cookie of
// that name (URL-unescaped), and every value of the query key `QueryKey`.
struct TokenArgs_t {
  std::string Name;
  std::string Type;
  std::string QueryKey;
  std::string HeaderKey;
  std::vector<std::string> HeaderPrefix;
};

// The finders of the bearer step ("bearer", "xauth", "office_sign") and of the basic step
// ("basic"), as the service configures them.
std::vector<TokenArgs_t> BearerTokenArgs();
std::vector<TokenArgs_t> BasicTokenArgs();

struct TokensFound_t {
  std::int64_t places = 0;  // header values, cookies and query values seen, tokens or not
  Tokens tokens;            // in the order found
};

class TokenFinder {
 public:
  virtual ~TokenFinder() = default;
  virtual TokensFound_t TokenFind(const http::Request& r) const = 0;
};
using FinderPtr = std::shared_ptr<const TokenFinder>;

class TokenFind_t final : public TokenFinder {
 public:
  TokenFind_t(std::shared_ptr<const TokenCreator> create, std::vector<TokenArgs_t> args)
      : create_(std::move(create)), args_(std::move(args)) {}
  TokensFound_t TokenFind(const http::Request& r) const override;

 private:
  std::shared_ptr<const TokenCreator> create_;
  std::vector<TokenArgs_t> args_;
};
FinderPtr NewTokenFind(std::shared_ptr<const TokenCreator> create, std::vector<TokenArgs_t> args);

// One step. For the request's path it takes the verifier of the longest prefix of `routes`;
// without one the request goes to `next_failed` with nothing verified. Otherwise every token of
// every finder is verified and validated (a token keeps its first error), and the request goes
// to `next_passed` when the verifier approves the passed tokens, else to `next_failed`; either
// way the tokens and the count of places seen are added to the request's Found_t.
class Auth_t {
 public:
  Auth_t(std::vector<FinderPtr> find, RoutesPtr routes, http::Handler next_passed, http::Handler next_failed);
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::vector<FinderPtr> find_;
  RoutesPtr routes_;
  http::Handler next_passed_;
  http::Handler next_failed_;
};
Auth_t NewAuth(std::vector<FinderPtr> find, RoutesPtr routes, http::Handler next_passed, http::Handler next_failed);

// Writes only its status code, with an empty body.
struct Status_t {
  int StatusCode;
  void operator()(http::ResponseWriter& w, http::Request&) const { w.WriteHeader(StatusCode); }
};
Status_t NewStatus(int code);
Status_t NewStatus401();

// What the whole chain is built from. Route tables left null match no path.
struct ChainArgs_t {
  RoutesPtr deny;    // answered 424 whatever the tokens
  RoutesPtr bearer;  // bearer tokens
  RoutesPtr basic;   // basic credentials
  RoutesPtr none;    // no token needed
  BearerValidators bearer_validators;  // e.g. NewExp(-10, 10) and the client check
  BasicValidators basic_validators;
};

// The chain as a middleware over the application handler.
http::Middleware NewChain(ChainArgs_t args);

}  // namespace auth
