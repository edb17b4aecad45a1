#include "lib/jwt/jwt.h"

#include "lib/base/strconv.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <limits>

namespace jwt {
namespace {

// ---------------------------------------------------------------------------------------------
// Small OpenSSL ownership helpers.

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
void FreeOpenssl(unsigned char* p) { OPENSSL_free(p); }
void FreeChars(char* p) { OPENSSL_free(p); }
void FreeBio(BIO* b) { BIO_free(b); }

using BioPtr = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using DsaSigPtr = std::unique_ptr<DSA_SIG, Deleter<DSA_SIG, DSA_SIG_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using BytesPtr = std::unique_ptr<unsigned char, Deleter<unsigned char, FreeOpenssl>>;
using CharsPtr = std::unique_ptr<char, Deleter<char, FreeChars>>;

// Wraps a fresh key (whose one reference we own) into a PKey_t.
PKey_t Adopt(EVP_PKEY* key) {
  PKey_t out(key);
  EVP_PKEY_free(key);
  return out;
}

// The text of OpenSSL's newest queued error (the queue is cleared), for parse failures.
std::string OpensslReason() {
  unsigned long code = 0, last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return "malformed input";
  const char* reason = ERR_reason_error_string(last);
  return reason != nullptr ? reason : "malformed input";
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// ---------------------------------------------------------------------------------------------
// Hash by bit count.

// The hash names as OpenSSL's default provider knows them; fetched once and kept for the process.
const EVP_MD* HashForBits(std::int64_t bits) {
  static const std::array<EVP_MD*, 4> kHashes = [] {
    return std::array<EVP_MD*, 4>{EVP_MD_fetch(nullptr, "SHA2-224", nullptr),
                                  EVP_MD_fetch(nullptr, "SHA2-256", nullptr),
                                  EVP_MD_fetch(nullptr, "SHA2-384", nullptr),
                                  EVP_MD_fetch(nullptr, "SHA2-512", nullptr)};
  }();
  if (bits <= 224) return kHashes[0];
  if (bits <= 256) return kHashes[1];
  if (bits <= 384) return kHashes[2];
  return kHashes[3];
}

// ---------------------------------------------------------------------------------------------
// Fixed-width r‖s signatures (ES, DS) against OpenSSL's DER form.

bool AppendPadded(const BIGNUM* n, int size, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(size));
  return BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data() + at), size) == size;
}

// DER ECDSA-Sig-Value / Dss-Sig-Value → r‖s; both share one ASN.1 shape.
base::Result<std::string> DerToFixed(Family family, std::string_view der, int size) {
  const unsigned char* p = Bytes(der);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  EcdsaSigPtr ec;
  DsaSigPtr ds;
  if (family == Family::kES) {
    ec.reset(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (ec) ECDSA_SIG_get0(ec.get(), &r, &s);
  } else {
    ds.reset(d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (ds) DSA_SIG_get0(ds.get(), &r, &s);
  }
  std::string out;
  if (r == nullptr || s == nullptr || !AppendPadded(r, size, out) || !AppendPadded(s, size, out)) {
    return base::Fail("sign: " + OpensslReason());
  }
  return out;
}

// r‖s → DER; r is the first `size` bytes, s all the rest. Empty on failure.
std::string FixedToDer(Family family, std::string_view sig, std::size_t size) {
  BnPtr r(BN_bin2bn(Bytes(sig), static_cast<int>(size), nullptr));
  BnPtr s(BN_bin2bn(Bytes(sig) + size, static_cast<int>(sig.size() - size), nullptr));
  if (!r || !s) return {};
  unsigned char* der = nullptr;
  int len = 0;
  if (family == Family::kES) {
    EcdsaSigPtr v(ECDSA_SIG_new());
    if (!v || ECDSA_SIG_set0(v.get(), r.get(), s.get()) != 1) return {};
    r.release();
    s.release();
    len = i2d_ECDSA_SIG(v.get(), &der);
  } else {
    DsaSigPtr v(DSA_SIG_new());
    if (!v || DSA_SIG_set0(v.get(), r.get(), s.get()) != 1) return {};
    r.release();
    s.release();
    len = i2d_DSA_SIG(v.get(), &der);
  }
  BytesPtr owned(der);
  if (len <= 0) return {};
  return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
}

// The width of r and s: the curve's bytes for ES, the group order Q's bytes for DS.
int FixedSize(Family family, EVP_PKEY* key) {
  if (family == Family::kES) return (EVP_PKEY_get_bits(key) + 7) / 8;
  BIGNUM* q = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_Q, &q) != 1) return 0;
  BnPtr owned(q);
  return (BN_num_bits(q) + 7) / 8;
}

// One-shot digest-and-sign (md null for Ed25519, which signs the input itself).
base::Result<std::string> DigestSign(EVP_PKEY* key, const EVP_MD* md, std::string_view data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, Bytes(data), data.size()) != 1) {
    return base::Fail("sign: " + OpensslReason());
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, Bytes(data), data.size()) != 1) {
    return base::Fail("sign: " + OpensslReason());
  }
  sig.resize(len);
  return sig;
}

bool DigestVerify(EVP_PKEY* key, const EVP_MD* md, std::string_view data, std::string_view sig) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx.get(), Bytes(sig), sig.size(), Bytes(data), data.size()) == 1;
  ERR_clear_error();  // a bad signature leaves reasons on this thread's queue
  return ok;
}

std::string_view Letters(Family f) {
  switch (f) {
    case Family::kRS: return "RS";
    case Family::kES: return "ES";
    case Family::kDS: return "DS";
    case Family::kED: return "ED";
    case Family::kEC: return "EC";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Key parsing.

// The first PEM block's bytes; its type and headers are not looked at.
base::Result<std::string> PemBlock(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const int ok = bio ? PEM_read_bio(bio.get(), &name, &header, &data, &len) : 0;
  CharsPtr owned_name(name), owned_header(header);
  BytesPtr owned_data(data);
  ERR_clear_error();
  if (ok != 1 || len < 0) return base::Fail(std::string(kErrPemDecode));
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
}

// The largest input handed to OpenSSL's length-taking parsers (they take a long or an int).
constexpr std::size_t kMaxDer = std::numeric_limits<int>::max();

base::Result<PKey_t> ParsePrivateDer(std::string_view der) {
  if (der.size() > kMaxDer) return base::Fail("x509: key too large");
  const unsigned char* p = Bytes(der);
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (p8 && p == Bytes(der) + der.size()) {
    if (EVP_PKEY* key = EVP_PKCS82PKEY(p8.get())) {
      ERR_clear_error();
      return Adopt(key);
    }
  }
  ERR_clear_error();
  p = Bytes(der);
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size()));
  if (key != nullptr && p == Bytes(der) + der.size()) {
    ERR_clear_error();
    return Adopt(key);
  }
  EVP_PKEY_free(key);
  return base::Fail("x509: failed to parse EC private key: " + OpensslReason());
}

base::Result<PKey_t> ParsePublicDer(std::string_view der) {
  if (der.size() > kMaxDer) return base::Fail("x509: key too large");
  const unsigned char* p = Bytes(der);
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr || p != Bytes(der) + der.size()) {
    EVP_PKEY_free(key);
    return base::Fail("x509: failed to parse public key: " + OpensslReason());
  }
  return Adopt(key);
}

base::Result<PKey_t> ParseCertDer(std::string_view der) {
  if (der.size() > kMaxDer) return base::Fail("x509: certificate too large");
  const unsigned char* p = Bytes(der);
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || p != Bytes(der) + der.size()) return base::Fail("x509: failed to parse certificate: " + OpensslReason());
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (key == nullptr) return base::Fail("x509: failed to parse certificate key: " + OpensslReason());
  return PKey_t(key);  // takes its own reference; the certificate may go
}

// The family of a loaded key, or none for kinds outside the table.
std::optional<Family> FamilyOf(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA")) return Family::kRS;
  if (EVP_PKEY_is_a(key, "EC")) return Family::kES;
  if (EVP_PKEY_is_a(key, "DSA")) return Family::kDS;
  if (EVP_PKEY_is_a(key, "ED25519")) return Family::kED;
  if (EVP_PKEY_is_a(key, "X25519")) return Family::kEC;
  return std::nullopt;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::uint8_t, 256> kDecodeMap = [] {
  std::array<std::uint8_t, 256> m{};
  m.fill(0xff);
  for (std::uint8_t i = 0; i < 64; ++i) m[static_cast<unsigned char>(kAlphabet[i])] = i;
  return m;
}();

base::Error CorruptInput(std::size_t at) { return base::Error("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Base64url.

std::string EncodeSegment(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (rest == 2) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

base::Status DecodeBase64Url(std::string_view src, bool padded, std::string& out) {
  out.clear();
  out.reserve(src.size() * 3 / 4 + 3);
  std::size_t si = 0;
  while (si < src.size()) {
    std::uint32_t quantum[4] = {0, 0, 0, 0};
    std::size_t len = 4;  // sextets in this quantum
    std::optional<base::Error> trailing;
    for (std::size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 1 || padded) return base::Fail(CorruptInput(si - j));
        len = j;
        break;
      }
      const unsigned char in = static_cast<unsigned char>(src[si++]);
      if (kDecodeMap[in] != 0xff) {
        quantum[j] = kDecodeMap[in];
        continue;
      }
      if (!padded || in != '=') return base::Fail(CorruptInput(si - 1));
      // Padding: "==" after two sextets, "=" after three, and then nothing more.
      if (j < 2) return base::Fail(CorruptInput(si - 1));
      if (j == 2) {
        if (si == src.size()) return base::Fail(CorruptInput(src.size()));
        if (src[si] != '=') return base::Fail(CorruptInput(si - 1));
        ++si;
      }
      if (si < src.size()) trailing = CorruptInput(si);
      len = j;
      break;
    }
    const std::uint32_t v = quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3];
    if (len >= 2) out += static_cast<char>(v >> 16 & 0xff);
    if (len >= 3) out += static_cast<char>(v >> 8 & 0xff);
    if (len >= 4) out += static_cast<char>(v & 0xff);
    if (trailing) return base::Fail(*trailing);
    if (len < 4) break;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Keys and families.

PKey_t::PKey_t(evp_pkey_st* key) {
  if (key != nullptr && EVP_PKEY_up_ref(key) == 1) key_.reset(key, EVP_PKEY_free);
}

Hmac_t::Hmac_t(std::string id, std::string secret) : alg_{std::move(id), "HS"}, key_(std::move(secret)) {}

base::Result<std::string> Hmac_t::Sign(std::int64_t bits, std::string_view data) const {
  const EVP_MD* md = HashForBits(bits);
  if (md == nullptr) return base::Fail(std::string(kErrHashNotAvailable));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC() refuses a null key pointer even for an empty secret, so point at something.
  static const unsigned char kNoKey = 0;
  const unsigned char* key = key_.empty() ? &kNoKey : Bytes(key_);
  if (key_.size() > kMaxDer || data.size() > kMaxDer ||
      HMAC(md, key, static_cast<int>(key_.size()), Bytes(data), data.size(), mac, &len) == nullptr) {
    return base::Fail("sign: " + OpensslReason());
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

bool Hmac_t::Verify(std::int64_t bits, std::string_view data, std::string_view signature) const {
  auto mac = Sign(bits, data);
  if (!mac || mac->size() != signature.size()) return false;
  return CRYPTO_memcmp(mac->data(), signature.data(), signature.size()) == 0;
}

template <Family F>
SignKey_t<F>::SignKey_t(std::string id, PKey_t key) : alg_{std::move(id), std::string(Letters(F))}, key_(std::move(key)) {}

template <Family F>
base::Result<std::string> SignKey_t<F>::Sign(std::int64_t bits, std::string_view data) const {
  if constexpr (F == Family::kEC) {
    (void)bits;
    (void)data;
    return base::Fail(std::string(kErrKeyNotSupported));
  } else if constexpr (F == Family::kED) {
    (void)bits;
    return DigestSign(key_.get(), nullptr, data);
  } else {
    const EVP_MD* md = HashForBits(bits);
    if (md == nullptr) return base::Fail(std::string(kErrHashNotAvailable));
    auto sig = DigestSign(key_.get(), md, data);
    if constexpr (F == Family::kRS) {
      return sig;
    } else {
      if (!sig) return sig;
      return DerToFixed(F, *sig, FixedSize(F, key_.get()));
    }
  }
}

template <Family F>
VerifyKey_t<F>::VerifyKey_t(std::string id, PKey_t key)
    : alg_{std::move(id), std::string(Letters(F))}, key_(std::move(key)) {}

template <Family F>
bool VerifyKey_t<F>::Verify(std::int64_t bits, std::string_view data, std::string_view signature) const {
  if constexpr (F == Family::kEC) {
    (void)bits;
    (void)data;
    (void)signature;
    return false;
  } else if constexpr (F == Family::kED) {
    (void)bits;
    return DigestVerify(key_.get(), nullptr, data, signature);
  } else {
    const EVP_MD* md = HashForBits(bits);
    if (md == nullptr) return false;
    if constexpr (F == Family::kRS) {
      return DigestVerify(key_.get(), md, data, signature);
    } else {
      const int size = FixedSize(F, key_.get());
      // Too short to hold r and s: refused before any group arithmetic.
      if (size <= 0 || signature.size() < 2 * static_cast<std::size_t>(size) || signature.size() > kMaxDer) {
        return false;
      }
      const std::string der = FixedToDer(F, signature, static_cast<std::size_t>(size));
      ERR_clear_error();
      return !der.empty() && DigestVerify(key_.get(), md, data, der);
    }
  }
}

template class SignKey_t<Family::kRS>;
template class SignKey_t<Family::kES>;
template class SignKey_t<Family::kDS>;
template class SignKey_t<Family::kED>;
template class SignKey_t<Family::kEC>;
template class VerifyKey_t<Family::kRS>;
template class VerifyKey_t<Family::kES>;
template class VerifyKey_t<Family::kDS>;
template class VerifyKey_t<Family::kED>;
template class VerifyKey_t<Family::kEC>;

// ---------------------------------------------------------------------------------------------
// Tokens.

base::Status Sign(const Signer& signer, std::int64_t bits, std::string_view payload, std::string& out) {
  out += EncodeSegment("{\"alg\":\"" + signer.AlgName() + std::to_string(bits) + "\"}");
  out += '.';
  out += EncodeSegment(payload);
  auto sig = signer.Sign(bits, out);
  if (!sig) return base::Fail(sig.error());
  out += '.';
  out += EncodeSegment(*sig);
  return {};
}

base::Status Parse(std::string_view token, Parsed_t& parts) {
  const auto format = [] { return base::Fail(std::string(kErrFormat)); };
  const std::size_t dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return format();
  if (auto st = DecodeBase64Url(token.substr(0, dot1), false, parts.header); !st) return st;

  // Only the algorithm text is read out of the header: the value after "alg" and one more
  // character (the colon), between the next two double quotes.
  const std::string_view header = parts.header;
  const std::size_t key = header.find("\"alg\"");
  if (key == std::string_view::npos) return format();
  const std::size_t from = std::min(key + 6, header.size());
  const std::size_t open = header.find('"', from);
  if (open == std::string_view::npos) return format();
  const std::size_t close = header.find('"', open + 1);
  if (close == std::string_view::npos) return format();
  parts.alg = std::string(header.substr(open + 1, close - open - 1));
  // Two letters and at least three digits: the shortest algorithm text peers write.
  constexpr std::size_t kMinAlg = 5;
  if (parts.alg.size() < kMinAlg) return format();
  // The bit count: a signed 64-bit integer with base prefixes (0x, 0o, 0b, a leading 0 for
  // octal) and underscores between digits, as peers' integer readers accept it.
  auto bits = base::ParseInt(std::string_view(parts.alg).substr(2), 0, 64);
  if (!bits) return base::Fail(bits.error());
  parts.bits = *bits;

  const std::size_t dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return format();
  if (auto st = DecodeBase64Url(token.substr(dot1 + 1, dot2 - dot1 - 1), false, parts.payload); !st) return st;
  return DecodeBase64Url(token.substr(dot2 + 1), false, parts.signature);
}

bool Verify(const Verifier& verifier, std::int64_t bits, std::string_view signature, std::string_view token) {
  const std::size_t last = token.rfind('.');
  if (last == std::string_view::npos) return false;
  return verifier.Verify(bits, token.substr(0, last), signature);
}

// ---------------------------------------------------------------------------------------------
// Loaders.

base::Result<std::shared_ptr<const Signer>> NewSignPem(std::string id, std::string_view pem) {
  auto der = PemBlock(pem);
  if (!der) return base::Fail(der.error());
  auto signer = NewSignDer(std::move(id), *der);
  OPENSSL_cleanse(der->data(), der->size());  // private key bytes do not linger on the heap
  return signer;
}

base::Result<std::shared_ptr<const Signer>> NewSignDer(std::string id, std::string_view der) {
  auto key = ParsePrivateDer(der);
  if (!key) return base::Fail(key.error());
  return NewSignKey(std::move(id), std::move(*key));
}

base::Result<std::shared_ptr<const Signer>> NewSignKey(std::string id, PKey_t key) {
  const auto family = key ? FamilyOf(key.get()) : std::nullopt;
  if (!family) return base::Fail(std::string(kErrKeyNotSupported));
  switch (*family) {
    case Family::kDS: return std::make_shared<const Sign_dsa_t>(std::move(id), std::move(key));
    case Family::kRS: return std::make_shared<const Sign_rsa_t>(std::move(id), std::move(key));
    case Family::kES: return std::make_shared<const Sign_ecdsa_t>(std::move(id), std::move(key));
    case Family::kED: return std::make_shared<const Sign_ed25519_t>(std::move(id), std::move(key));
    case Family::kEC: return std::make_shared<const Sign_ecdh_t>(std::move(id), std::move(key));
  }
  return base::Fail(std::string(kErrKeyNotSupported));
}

base::Result<std::shared_ptr<const Verifier>> NewVerifyCertPem(std::string id, std::string_view pem) {
  auto der = PemBlock(pem);
  if (!der) return base::Fail(der.error());
  return NewVerifyCertDer(std::move(id), *der);
}

base::Result<std::shared_ptr<const Verifier>> NewVerifyCertDer(std::string id, std::string_view der) {
  auto key = ParseCertDer(der);
  if (!key) return base::Fail(key.error());
  return NewVerifyKey(std::move(id), std::move(*key));
}

base::Result<std::shared_ptr<const Verifier>> NewVerifyKeyPem(std::string id, std::string_view pem) {
  auto der = PemBlock(pem);
  if (!der) return base::Fail(der.error());
  return NewVerifyKeyDer(std::move(id), *der);
}

base::Result<std::shared_ptr<const Verifier>> NewVerifyKeyDer(std::string id, std::string_view der) {
  auto key = ParsePublicDer(der);
  if (!key) return base::Fail(key.error());
  return NewVerifyKey(std::move(id), std::move(*key));
}

base::Result<std::shared_ptr<const Verifier>> NewVerifyKey(std::string id, PKey_t key) {
  const auto family = key ? FamilyOf(key.get()) : std::nullopt;
  if (!family) return base::Fail(std::string(kErrKeyNotSupported));
  switch (*family) {
    case Family::kED: return std::make_shared<const Verify_ed25519_t>(std::move(id), std::move(key));
    case Family::kEC: return std::make_shared<const Verify_ecdh_t>(std::move(id), std::move(key));
    case Family::kES: return std::make_shared<const Verify_ecdsa_t>(std::move(id), std::move(key));
    case Family::kDS: return std::make_shared<const Verify_dsa_t>(std::move(id), std::move(key));
    case Family::kRS: return std::make_shared<const Verify_rsa_t>(std::move(id), std::move(key));
  }
  return base::Fail(std::string(kErrKeyNotSupported));
}

Hmac_t NewHmacKey(std::string id, std::string_view secret) { return Hmac_t(std::move(id), std::string(secret)); }

bool LooksLikeKey(std::string_view bytes) {
  if (bytes.find("-----BEGIN ") != std::string_view::npos) return true;
  const bool parses = ParsePublicDer(bytes).has_value() || ParseCertDer(bytes).has_value() ||
                      ParsePrivateDer(bytes).has_value();
  ERR_clear_error();
  return parses;
}

}  // namespace jwt
