#pragma once
// Compact signed tokens: base64url(header) "." base64url(payload) "." base64url(signature).
//
// The header is always written as {"alg":"<letters><bits>"} and on reading only the algorithm
// text is picked out of it, so tokens signed elsewhere (with "typ" or "kid" members) verify too.
// The two letters name the key family (HS, RS, ES, DS, ED, EC), the bit count chooses the hash.
// The payload is taken as given; this package never looks into it.
//
// Signers and verifiers are immutable after loading and safe to share between any number of
// threads; every call makes its own hash state. Nothing here logs.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"

struct evp_pkey_st;  // OpenSSL's key object; only jwt.cpp and callers that use OpenSSL see inside.

namespace jwt {

// Fixed error texts (peers and the log-level table match on them, so the spelling stays).
inline constexpr std::string_view kErrFormat = "verify format error";
inline constexpr std::string_view kErrPemDecode = "verify PEM decode failed";
inline constexpr std::string_view kErrKeyNotSupported = "verify key not supperted";
inline constexpr std::string_view kErrHashNotAvailable = "verify hash not available";

// Something that signs a signing input. `bits` chooses the hash: up to 224 SHA-224,
// up to 256 SHA-256, up to 384 SHA-384, above SHA-512 (Ed25519 ignores it).
class Signer {
 public:
  virtual ~Signer() = default;
  virtual const std::string& AlgName() const = 0;  // the two family letters
  virtual const std::string& KeyId() const = 0;    // the id given at loading
  virtual base::Result<std::string> Sign(std::int64_t bits, std::string_view data) const = 0;
};

// Something that checks a signature over a signing input; answers only good or not good.
class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual const std::string& AlgName() const = 0;
  virtual const std::string& KeyId() const = 0;
  virtual bool Verify(std::int64_t bits, std::string_view data, std::string_view signature) const = 0;
};

// A shared secret signs and verifies alike.
class Hmac : public Signer, public Verifier {};

// The key id and family letters every signer and verifier carries.
struct AlgKey_t {
  std::string id;
  std::string name;
  const std::string& KeyId() const { return id; }
  const std::string& AlgName() const { return name; }
};

// HS: HMAC over the signing input; holds its own copy of the secret.
class Hmac_t final : public Hmac {
 public:
  Hmac_t(std::string id, std::string secret);
  const std::string& AlgName() const override { return alg_.name; }
  const std::string& KeyId() const override { return alg_.id; }
  base::Result<std::string> Sign(std::int64_t bits, std::string_view data) const override;
  // Compares the whole HMAC in constant time.
  bool Verify(std::int64_t bits, std::string_view data, std::string_view signature) const override;

 private:
  AlgKey_t alg_;
  std::string key_;
};

// A parsed asymmetric key (private or public), shared and immutable. Copies share the key.
class PKey_t {
 public:
  PKey_t() = default;
  // Takes one reference of `key` (the caller keeps its own).
  explicit PKey_t(evp_pkey_st* key);
  evp_pkey_st* get() const { return key_.get(); }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

enum class Family { kRS, kES, kDS, kED, kEC };

// The private-key signers. RS: RSASSA-PKCS1-v1_5; ES and DS: r then s, each fixed-width
// big-endian; ED: plain Ed25519 over the signing input; EC (X25519) cannot sign and always
// fails with kErrKeyNotSupported.
template <Family F>
class SignKey_t final : public Signer {
 public:
  SignKey_t(std::string id, PKey_t key);
  const std::string& AlgName() const override { return alg_.name; }
  const std::string& KeyId() const override { return alg_.id; }
  base::Result<std::string> Sign(std::int64_t bits, std::string_view data) const override;

 private:
  AlgKey_t alg_;
  PKey_t key_;
};

// The public-key verifiers, the counterparts of the signers; EC (X25519) never verifies.
template <Family F>
class VerifyKey_t final : public Verifier {
 public:
  VerifyKey_t(std::string id, PKey_t key);
  const std::string& AlgName() const override { return alg_.name; }
  const std::string& KeyId() const override { return alg_.id; }
  bool Verify(std::int64_t bits, std::string_view data, std::string_view signature) const override;

 private:
  AlgKey_t alg_;
  PKey_t key_;
};

using Sign_rsa_t = SignKey_t<Family::kRS>;
using Sign_ecdsa_t = SignKey_t<Family::kES>;
using Sign_dsa_t = SignKey_t<Family::kDS>;
using Sign_ed25519_t = SignKey_t<Family::kED>;
using Sign_ecdh_t = SignKey_t<Family::kEC>;
using Verify_rsa_t = VerifyKey_t<Family::kRS>;
using Verify_ecdsa_t = VerifyKey_t<Family::kES>;
using Verify_dsa_t = VerifyKey_t<Family::kDS>;
using Verify_ed25519_t = VerifyKey_t<Family::kED>;
using Verify_ecdh_t = VerifyKey_t<Family::kEC>;

// Writes the whole token into `out` (callers pass an empty buffer). On a signer error `out`
// holds only the header part, "." and the payload part, and the error is returned.
base::Status Sign(const Signer& signer, std::int64_t bits, std::string_view payload, std::string& out);

// The decoded parts of a token.
struct Parsed_t {
  std::string alg;  // the algorithm text of the header, such as "HS256"
  std::int64_t bits = 0;
  std::string header;
  std::string payload;
  std::string signature;
};

// Splits and decodes a token without checking its signature. On failure `parts` keeps what was
// decoded before the failing step (so a caller can still see the payload of a bad signature).
base::Status Parse(std::string_view token, Parsed_t& parts);

// True when `verifier` accepts `signature` over the token text up to its last ".".
bool Verify(const Verifier& verifier, std::int64_t bits, std::string_view signature, std::string_view token);

// Loaders. PEM: the first PEM block of the input (its type line is not looked at).
// DER private keys: PKCS #8, else SEC 1 EC. Public keys: PKIX SubjectPublicKeyInfo.
// Certificates: X.509, of which only the key is used (dates, issuer and usage are not checked).
base::Result<std::shared_ptr<const Signer>> NewSignPem(std::string id, std::string_view pem);
base::Result<std::shared_ptr<const Signer>> NewSignDer(std::string id, std::string_view der);
// By the kind of key: DSA → DS, RSA → RS, ECDSA → ES, Ed25519 → ED, X25519 → EC; others refused.
base::Result<std::shared_ptr<const Signer>> NewSignKey(std::string id, PKey_t key);
base::Result<std::shared_ptr<const Verifier>> NewVerifyCertPem(std::string id, std::string_view pem);
base::Result<std::shared_ptr<const Verifier>> NewVerifyCertDer(std::string id, std::string_view der);
base::Result<std::shared_ptr<const Verifier>> NewVerifyKeyPem(std::string id, std::string_view pem);
base::Result<std::shared_ptr<const Verifier>> NewVerifyKeyDer(std::string id, std::string_view der);
base::Result<std::shared_ptr<const Verifier>> NewVerifyKey(std::string id, PKey_t key);
Hmac_t NewHmacKey(std::string id, std::string_view secret);

// True when `bytes` hold a public key, a certificate or a private key in PEM or DER form.
// Keeps a key file from being taken as an HMAC secret: its public bytes would let anyone sign.
bool LooksLikeKey(std::string_view bytes);

// Base64 with the URL-safe alphabet of RFC 4648 section 5, as tokens use it. Encoding never pads.
// Decoding is strict: without `padded` any "=" fails, with it the padding must be complete; a
// character outside the alphabet fails with "illegal base64 data at input byte N". On failure
// `out` holds the bytes decoded before the bad quantum.
std::string EncodeSegment(std::string_view bytes);
base::Status DecodeBase64Url(std::string_view text, bool padded, std::string& out);

}  // namespace jwt
