#pragma once
// Test support only: fresh keys and certificates made with OpenSSL at test time, in every form
// the loaders read, so no private key ever sits in the repository. Header-only so that the test
// binaries of this package and of its users can share it; never include it from library code.
#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace jwt::testing {

struct KeyForms_t {
  std::string private_pem;   // PKCS #8 "PRIVATE KEY"
  std::string private_der;   // PKCS #8
  std::string sec1_der;      // type-specific form (SEC 1 for EC keys), empty for others
  std::string public_pem;    // SubjectPublicKeyInfo
  std::string public_der;
  std::string cert_pem;      // X.509 over the public key, signed by a throw-away issuer
  std::string cert_der;
};

inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test key: ") + what);
}

inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// kind: "RSA", "P-256", "P-384", "P-521", "DSA", "ED25519", "X25519", "X448", "ED448".
inline PkeyPtr Generate(const std::string& kind) {
  EVP_PKEY* key = nullptr;
  if (kind == "RSA") {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  } else if (kind.starts_with("P-")) {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind.c_str());
  } else if (kind == "DSA") {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    Check(pctx && EVP_PKEY_paramgen_init(pctx) == 1 && EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 2048) == 1 &&
              EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 256) == 1 && EVP_PKEY_paramgen(pctx, &params) == 1,
          "dsa params");
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    Check(kctx && EVP_PKEY_keygen_init(kctx) == 1 && EVP_PKEY_keygen(kctx, &key) == 1, "dsa key");
    EVP_PKEY_CTX_free(kctx);
    EVP_PKEY_free(params);
  } else {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, kind.c_str());
  }
  Check(key != nullptr, kind.c_str());
  return PkeyPtr(key, EVP_PKEY_free);
}

// A certificate for `subject` issued by a fresh Ed25519 key; `expired` puts both dates in the past.
inline X509* MakeCert(EVP_PKEY* subject, bool expired) {
  static PkeyPtr issuer = Generate("ED25519");
  X509* cert = X509_new();
  Check(cert != nullptr, "x509");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  const long day = 24 * 3600;
  X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -30 * day : -day);
  X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -10 * day : 30 * day);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  Check(X509_set_pubkey(cert, subject) == 1, "x509 key");
  Check(X509_sign(cert, issuer.get(), nullptr) > 0, "x509 sign");
  return cert;
}

inline KeyForms_t Forms(EVP_PKEY* key, bool expired_cert = false) {
  KeyForms_t f;
  BIO* bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "pem");
  f.private_pem = BioText(bio);
  bio = BIO_new(BIO_s_mem());
  Check(i2d_PKCS8PrivateKeyInfo_bio(bio, key) == 1, "pkcs8 der");
  f.private_der = BioText(bio);
  if (EVP_PKEY_is_a(key, "EC")) {
    unsigned char* der = nullptr;
    const int len = i2d_PrivateKey(key, &der);
    Check(len > 0, "sec1");
    f.sec1_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
  }
  bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_PUBKEY(bio, key) == 1, "public pem");
  f.public_pem = BioText(bio);
  bio = BIO_new(BIO_s_mem());
  Check(i2d_PUBKEY_bio(bio, key) == 1, "public der");
  f.public_der = BioText(bio);
  X509* cert = MakeCert(key, expired_cert);
  bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_X509(bio, cert) == 1, "cert pem");
  f.cert_pem = BioText(bio);
  bio = BIO_new(BIO_s_mem());
  Check(i2d_X509_bio(bio, cert) == 1, "cert der");
  f.cert_der = BioText(bio);
  X509_free(cert);
  return f;
}

// One key of each kind per test binary: DSA parameters take a while to find.
inline const KeyForms_t& KeysOf(const std::string& kind) {
  static std::map<std::string, KeyForms_t> made;
  auto it = made.find(kind);
  if (it == made.end()) {
    PkeyPtr key = Generate(kind);
    it = made.emplace(kind, Forms(key.get())).first;
  }
  return it->second;
}

}  // namespace jwt::testing
