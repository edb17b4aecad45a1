#pragma once
// Authentication of requests: which tokens a request carries, whether they are good, and
// whether the request may go on.
//
// One step (`Auth_t`) holds route prefixes, each with a verifier, and token finders. For the
// request's path it takes the verifier of the longest configured prefix, collects the tokens the
// finders see in headers, cookies and query, verifies and validates each, and hands the request
// on to "passed" when the verifier approves the passed tokens, to "failed" otherwise. Steps chain
// through their "failed" handlers; every step adds what it saw to one `Found_t` in the request's
// context, from which later code learns who the caller is.
//
// The finders and the steps, which work on HTTP requests, are in lib/auth/middleware.h.
//
// Everything built at start-up (steps, route tables, verifiers, finders, signers) is read-only
// afterwards and shared by all request threads. Tokens and the `Found_t` of a request belong to
// that request's thread and are not locked. Nothing here logs; token texts never leave a token
// except through `GetValue`.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/jwt/jwt.h"

namespace auth {

using Clock = std::chrono::system_clock;

// Error texts of this package.
inline constexpr std::string_view kErrVerifyFailed = "verify failed";
inline constexpr std::string_view kErrValidateNbf = "validate nbf";
inline constexpr std::string_view kErrValidateExp = "validate exp";
inline constexpr std::string_view kErrValidateFormatNbf = "validate format nbf";
inline constexpr std::string_view kErrValidateFormatExp = "validate format exp";

// ---- Tokens ---------------------------------------------------------------------------------

// The first error a token met, with the stage it met it at (ErrorVerify_t: signature or format;
// ErrorValidate_t: claims or clients). Its text is the inner error's own.
struct TokenError_t {
  enum class Stage { kVerify, kValidate };
  Stage stage;
  base::Error error;
  const std::string& Text() const { return error.Text(); }
};
TokenError_t ErrorVerify_t(base::Error e);
TokenError_t ErrorValidate_t(base::Error e);

class Token {
 public:
  virtual ~Token() = default;
  // Null while the token has passed everything so far.
  virtual const TokenError_t* GetError() const = 0;
  virtual const std::string& GetId() const = 0;     // the key id that verified it
  virtual const std::string& GetName() const = 0;   // the finder's name: "bearer", "basic", ...
  virtual const std::string& GetType() const = 0;   // the scheme: "Bearer", "Basic"
  virtual const std::string& GetValue() const = 0;  // the token as found
  // Keeps only the first error: a token that has one is left as it is.
  virtual void SetError(TokenError_t error) = 0;
  virtual base::Status Validate(Clock::time_point now, std::string_view key_id, std::string_view payload) = 0;
};
using TokenPtr = std::shared_ptr<Token>;
using Tokens = std::vector<TokenPtr>;

// Makes a new token of the creator's kind that shares the creator's validators.
class TokenCreator {
 public:
  virtual ~TokenCreator() = default;
  virtual TokenPtr TokenCreate(std::string name, std::string type, std::string value) const = 0;
};

class TokenBearer_t;
class TokenBasic_t;

class BearerValidator {
 public:
  virtual ~BearerValidator() = default;
  virtual base::Status ValidateBearer(Clock::time_point now, const TokenBearer_t& token) const = 0;
};
class BasicValidator {
 public:
  virtual ~BasicValidator() = default;
  virtual base::Status ValidateBasic(Clock::time_point now, const TokenBasic_t& token) const = 0;
};
using BearerValidators = std::vector<std::shared_ptr<const BearerValidator>>;
using BasicValidators = std::vector<std::shared_ptr<const BasicValidator>>;

// The fields both token kinds have.
struct TokenFields_t {
  std::string Id;
  std::string Name;
  std::string Type;
  std::string Value;
  std::optional<TokenError_t> Error;
};

// A compact signed token. `Body` holds the decoded claims once validated (null when the payload
// was JSON null or did not decode); claim order and number texts are kept as sent.
class TokenBearer_t final : public Token, public TokenCreator, public TokenFields_t {
 public:
  explicit TokenBearer_t(std::shared_ptr<const BearerValidators> validators);
  std::shared_ptr<const base::JsonDocument> Body;
  // The claim `key` (the last one when the token repeats it), or null.
  const base::JsonValue* Claim(std::string_view key) const;

  const TokenError_t* GetError() const override { return Error ? &*Error : nullptr; }
  const std::string& GetId() const override { return Id; }
  const std::string& GetName() const override { return Name; }
  const std::string& GetType() const override { return Type; }
  const std::string& GetValue() const override { return Value; }
  void SetError(TokenError_t error) override;
  // Sets Id, decodes the payload as a JSON object into Body (a decoding error is returned and
  // the validators do not run), then runs the validators in order; the first error is returned.
  base::Status Validate(Clock::time_point now, std::string_view key_id, std::string_view payload) override;
  TokenPtr TokenCreate(std::string name, std::string type, std::string value) const override;

 private:
  std::shared_ptr<const BearerValidators> validators_;
};

// Basic credentials, still Base64 in Value; Id is the user part once verified.
class TokenBasic_t final : public Token, public TokenCreator, public TokenFields_t {
 public:
  explicit TokenBasic_t(std::shared_ptr<const BasicValidators> validators);
  std::string Body;  // left empty on the basic path

  const TokenError_t* GetError() const override { return Error ? &*Error : nullptr; }
  const std::string& GetId() const override { return Id; }
  const std::string& GetName() const override { return Name; }
  const std::string& GetType() const override { return Type; }
  const std::string& GetValue() const override { return Value; }
  void SetError(TokenError_t error) override;
  base::Status Validate(Clock::time_point now, std::string_view key_id, std::string_view payload) override;
  TokenPtr TokenCreate(std::string name, std::string type, std::string value) const override;

 private:
  std::shared_ptr<const BasicValidators> validators_;
};

// Prototypes: empty tokens that carry a step's validators.
std::shared_ptr<const TokenBearer_t> NewTokenBearer(BearerValidators validators);
std::shared_ptr<const TokenBasic_t> NewTokenBasic(BasicValidators validators);

// Skews in seconds added to the "nbf" and "exp" claims: with (-10, +10) a token is good from
// 10 s before its nbf up to, not including, 10 s after its exp. Absent claims pass.
class Exp_t final : public BearerValidator {
 public:
  Exp_t(std::int64_t nbf, std::int64_t exp) : nbf_(nbf), exp_(exp) {}
  base::Status ValidateBearer(Clock::time_point now, const TokenBearer_t& token) const override;

 private:
  std::int64_t nbf_;
  std::int64_t exp_;
};
std::shared_ptr<const Exp_t> NewExp(std::int64_t nbf, std::int64_t exp);

// The prefix test of the token finders (lib/auth/middleware.h).
// -1 when `text` does not begin with `prefix` under Unicode case folding; otherwise the byte
// index after the prefix and after the white space that follows it. An empty prefix fits all.
std::ptrdiff_t HasPrefix(std::string_view text, std::string_view prefix);

// ---- Keys and verifiers ---------------------------------------------------------------------

// One verification or signing key: an HMAC secret, or a key or certificate in PEM or DER form.
struct Key_t {
  std::string Value;
  std::string Id;  // for key files, the file's path
  bool Hmac = false;
  bool Cert = false;
  bool DER = false;
};

struct KeysBearer_t {
  std::vector<Key_t> Keys;
  std::string Approve;  // expression over the names of passed tokens
};
struct KeysBasic_t {
  std::vector<std::string> Keys;  // accepted credentials as they follow "Basic ", still Base64
  std::string Approve;
};

struct Verified_t {
  std::string payload;  // also on failure: what could be decoded
  std::string key_id;
  std::optional<base::Error> error;
};

class Verifier {
 public:
  virtual ~Verifier() = default;
  // True when the step may let the request go on with these passed tokens.
  virtual bool Approve(std::span<const TokenPtr> passed) const = 0;
  virtual Verified_t Verify(std::string_view value) const = 0;
};
using VerifierPtr = std::shared_ptr<const Verifier>;

// Keys are tried in order; the first whose family letters begin the token's algorithm and whose
// signature check holds verifies it.
base::Result<VerifierPtr> NewVerifyBearer(const std::vector<Key_t>& keys, const std::string& approve);
// Credentials are compared in constant time against every configured one.
base::Result<VerifierPtr> NewVerifyBasic(const std::vector<std::string>& keys, const std::string& approve);

// The verifier of a path: that of the longest stored prefix the path begins with (byte-wise),
// or null when none does.
class Routes {
 public:
  virtual ~Routes() = default;
  virtual VerifierPtr Verifier(std::string_view path) const = 0;
};
using RoutesPtr = std::shared_ptr<const Routes>;

base::Result<RoutesPtr> NewRoutesBearer(const std::map<std::string, KeysBearer_t>& routes);
base::Result<RoutesPtr> NewRoutesBasic(const std::map<std::string, KeysBasic_t>& routes);
// Prefixes that need no token: their verifier approves everything. Never fails.
base::Result<RoutesPtr> NewParseNoAuth(const std::set<std::string>& prefixes);

// Every file matching `pattern` (`*`, `?`, character classes; lexical order), read whole, with
// Id = the path and the flags as given. A bad pattern or an unreadable file is an error; no
// match is an empty list.
base::Result<std::vector<Key_t>> KeysGlob(const std::string& pattern, bool hmac, bool cert, bool der);

// ---- Steps ----------------------------------------------------------------------------------

// The request's authentication result; every step of a chain fills the same record.
struct Found_t {
  Tokens Passed;
  Tokens Failed;
  std::int64_t KeysFound = 0;
};

// Appends to the context's Found_t in place, or returns a derived context carrying a new one.
base::Context AppendCtx(const base::Context& ctx, const Tokens& passed, const Tokens& failed, std::int64_t keys_found);
// The context's record, or null.
const Found_t* Found(const base::Context& ctx);

// ---- Signing --------------------------------------------------------------------------------

class Signer {
 public:
  virtual ~Signer() = default;
  // Writes a token into `out` (callers pass an empty buffer).
  virtual base::Status Sign(std::int64_t bits, std::string_view payload, std::string& out) const = 0;
};
using SignerPtr = std::shared_ptr<const Signer>;

class Sign_t final : public Signer {
 public:
  explicit Sign_t(std::shared_ptr<const jwt::Signer> signer) : signer_(std::move(signer)) {}
  base::Status Sign(std::int64_t bits, std::string_view payload, std::string& out) const override;

 private:
  std::shared_ptr<const jwt::Signer> signer_;
};

// Put in place of a signing key that failed to load: writes nothing, reports nothing.
class NoSing_t final : public Signer {
 public:
  base::Status Sign(std::int64_t, std::string_view, std::string&) const override { return {}; }
};

// hmac: an HS signer over a copy of `value`; else a private key in DER (der) or PEM form.
// `cert` is not used: a signing key is never a certificate.
base::Result<SignerPtr> NewSign(std::string_view value, std::string id, bool hmac, bool cert, bool der);

}  // namespace auth
