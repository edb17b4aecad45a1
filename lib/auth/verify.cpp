// Keys, key files, signing keys and the bearer and basic verifiers.
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <re2/re2.h>

#include "lib/auth/auth.h"
#include "lib/base/format.h"

namespace auth {
namespace {

constexpr std::string_view kErrBadPattern = "syntax error in pattern";

// Checks a file-name pattern the way our configuration files are written for: `*`, `?`,
// classes `[...]` / `[^...]` with ranges, and `\` escapes. A class must be closed and must
// not be empty; `-` and `]` inside a class are escaped. glob(3) would take such mistakes as
// literal text and silently match nothing.
bool PatternOk(std::string_view p) {
  std::size_t i = 0;
  const auto class_char = [&](std::size_t& k) -> bool {
    if (k >= p.size()) return false;
    char c = p[k];
    if (c == '-' || c == ']') return false;
    if (c == '\\') {
      if (++k >= p.size()) return false;
    }
    ++k;
    return true;
  };
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      i += 2;
      continue;
    }
    if (c != '[') {
      ++i;
      continue;
    }
    ++i;
    if (i < p.size() && (p[i] == '^' || p[i] == '!')) ++i;
    int ranges = 0;
    while (true) {
      if (i < p.size() && p[i] == ']' && ranges > 0) {
        ++i;
        break;
      }
      if (!class_char(i)) return false;
      if (i < p.size() && p[i] == '-') {
        ++i;
        if (!class_char(i)) return false;
      }
      ++ranges;
    }
  }
  return true;
}

base::Error ReadError(const char* op, const std::string& path, int err) {
  return base::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// The whole file; a folder that matched the pattern fails on its read.
base::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(ReadError("open", path, errno));
  std::string body;
  // Key files are a few kilobytes; one read usually takes a whole one.
  constexpr std::size_t kReadChunk = 64 * 1024;
  char buf[kReadChunk];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return base::Fail(ReadError("read", path, err));
    }
    if (n == 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return body;
}

// An HMAC secret must be a secret: an empty one, or the bytes of a key or certificate file
// (whose public part anyone may hold), would let anyone sign tokens that verify here.
base::Status CheckHmacSecret(std::string_view secret, const std::string& id) {
  if (secret.empty()) return base::Fail(base::Errorf("hmac key is empty: %q", id));
  if (jwt::LooksLikeKey(secret)) return base::Fail(base::Errorf("hmac key holds a key or certificate: %q", id));
  return {};
}

base::Result<std::shared_ptr<const re2::RE2>> CompileApprove(const std::string& approve) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(approve, options);
  if (!re->ok()) return base::Fail("error parsing regexp: " + re->error() + ": `" + approve + "`");
  return re;
}

bool ApproveNames(const re2::RE2& approve, std::span<const TokenPtr> passed) {
  for (const TokenPtr& t : passed) {
    if (re2::RE2::PartialMatch(t->GetName(), approve)) return true;
  }
  return false;
}

// Bearer tokens: the first key whose family letters begin the token's algorithm text and whose
// signature check holds verifies the token.
class VerifyBearer_t final : public Verifier {
 public:
  VerifyBearer_t(std::vector<std::shared_ptr<const jwt::Verifier>> verify, std::shared_ptr<const re2::RE2> approve)
      : verify_(std::move(verify)), approve_(std::move(approve)) {}

  bool Approve(std::span<const TokenPtr> passed) const override { return ApproveNames(*approve_, passed); }

  Verified_t Verify(std::string_view value) const override {
    jwt::Parsed_t parts;
    Verified_t out;
    if (auto st = jwt::Parse(value, parts); !st) {
      out.payload = std::move(parts.payload);
      out.error = st.error();
      return out;
    }
    out.payload = std::move(parts.payload);
    for (const auto& v : verify_) {
      if (parts.alg.starts_with(v->AlgName()) && jwt::Verify(*v, parts.bits, parts.signature, value)) {
        out.key_id = v->KeyId();
        return out;
      }
    }
    out.error = base::Error(std::string(kErrVerifyFailed));
    return out;
  }

 private:
  std::vector<std::shared_ptr<const jwt::Verifier>> verify_;
  std::shared_ptr<const re2::RE2> approve_;
};

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest Sha256(std::string_view s) {
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return d;
}

// Basic credentials: compared as SHA-256 digests against every configured credential, with no
// early exit, so neither the time taken nor its length tells how close a guess came.
class VerifyBasic_t final : public Verifier {
 public:
  VerifyBasic_t(std::vector<Digest> verify, std::shared_ptr<const re2::RE2> approve)
      : verify_(std::move(verify)), approve_(std::move(approve)) {}

  bool Approve(std::span<const TokenPtr> passed) const override { return ApproveNames(*approve_, passed); }

  Verified_t Verify(std::string_view value) const override {
    Verified_t out;
    std::string decoded;
    if (auto st = jwt::DecodeBase64Url(value, /*padded=*/true, decoded); !st) {
      out.payload = std::move(decoded);
      out.error = st.error();
      return out;
    }
    const Digest got = Sha256(value);
    int matched = 0;
    for (const Digest& want : verify_) matched |= CRYPTO_memcmp(got.data(), want.data(), got.size()) == 0 ? 1 : 0;
    if (matched == 0) {
      OPENSSL_cleanse(decoded.data(), decoded.size());
      out.error = base::Error(std::string(kErrVerifyFailed));
      return out;
    }
    const std::size_t colon = decoded.find(':');
    if (colon != std::string::npos) out.key_id = decoded.substr(0, colon);
    out.payload = std::move(decoded);
    return out;
  }

 private:
  std::vector<Digest> verify_;
  std::shared_ptr<const re2::RE2> approve_;
};

base::Result<std::shared_ptr<const jwt::Verifier>> LoadVerifyKey(const Key_t& key) {
  if (key.Hmac) {
    if (auto st = CheckHmacSecret(key.Value, key.Id); !st) return base::Fail(st.error());
    return std::make_shared<const jwt::Hmac_t>(jwt::NewHmacKey(key.Id, key.Value));
  }
  if (key.Cert && key.DER) return jwt::NewVerifyCertDer(key.Id, key.Value);
  if (key.Cert) return jwt::NewVerifyCertPem(key.Id, key.Value);
  if (key.DER) return jwt::NewVerifyKeyDer(key.Id, key.Value);
  return jwt::NewVerifyKeyPem(key.Id, key.Value);
}

}  // namespace

base::Result<VerifierPtr> NewVerifyBearer(const std::vector<Key_t>& keys, const std::string& approve) {
  auto re = CompileApprove(approve);
  if (!re) return base::Fail(re.error());
  std::vector<std::shared_ptr<const jwt::Verifier>> verify;
  for (const Key_t& key : keys) {
    auto v = LoadVerifyKey(key);
    if (!v) return base::Fail(v.error());
    verify.push_back(std::move(*v));
  }
  return std::make_shared<const VerifyBearer_t>(std::move(verify), std::move(*re));
}

base::Result<VerifierPtr> NewVerifyBasic(const std::vector<std::string>& keys, const std::string& approve) {
  std::vector<Digest> verify;
  verify.reserve(keys.size());
  for (const std::string& k : keys) verify.push_back(Sha256(k));
  auto re = CompileApprove(approve);
  if (!re) return base::Fail(re.error());
  return std::make_shared<const VerifyBasic_t>(std::move(verify), std::move(*re));
}

base::Result<std::vector<Key_t>> KeysGlob(const std::string& pattern, bool hmac, bool cert, bool der) {
  if (!PatternOk(pattern)) return base::Fail(std::string(kErrBadPattern));
  // glob(3) wants "^" negation spelled "!".
  std::string posix = pattern;
  for (std::size_t i = 0; i + 1 < posix.size(); ++i) {
    if (posix[i] == '\\') {
      ++i;
    } else if (posix[i] == '[' && posix[i + 1] == '^') {
      posix[i + 1] = '!';
    }
  }
  glob_t found{};
  const int rc = glob(posix.c_str(), 0, nullptr, &found);
  std::vector<std::string> paths;
  if (rc == 0) paths.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  globfree(&found);
  if (rc == GLOB_NOSPACE) return base::Fail("glob: out of memory");
  // Byte order, whatever the process locale says.
  std::sort(paths.begin(), paths.end());

  std::vector<Key_t> keys;
  for (const std::string& path : paths) {
    auto body = ReadFile(path);
    if (!body) return base::Fail(body.error());
    keys.push_back(Key_t{std::move(*body), path, hmac, cert, der});
  }
  return keys;
}

base::Status Sign_t::Sign(std::int64_t bits, std::string_view payload, std::string& out) const {
  return jwt::Sign(*signer_, bits, payload, out);
}

base::Result<SignerPtr> NewSign(std::string_view value, std::string id, bool hmac, bool /*cert*/, bool der) {
  if (hmac) {
    if (auto st = CheckHmacSecret(value, id); !st) return base::Fail(st.error());
    return std::make_shared<const Sign_t>(std::make_shared<const jwt::Hmac_t>(jwt::NewHmacKey(std::move(id), value)));
  }
  auto signer = der ? jwt::NewSignDer(std::move(id), value) : jwt::NewSignPem(std::move(id), value);
  if (!signer) return base::Fail(signer.error());
  return std::make_shared<const Sign_t>(std::move(*signer));
}

}  // namespace auth
