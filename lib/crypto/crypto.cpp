/*
 * Wraps OpenSSL's digests and HMAC in functions on byte strings, and builds key derivation,
 * one-time codes and text encodings beside them. HkdfSha256 and Totp get their bytes from Hmac,
 * which reports failure as an empty string, so both check the length before using the result.
 * Digest and Hmac return raw bytes, which Hex or Base32Encode can turn into text. No function
 * keeps changing state between calls.
 */
#include "lib/crypto/crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace crypto {
namespace {

// Any value other than kSha1 selects SHA-256, so a new Hash value needs its own branch here.
const EVP_MD* Md(Hash hash) { return hash == Hash::kSha1 ? EVP_sha1() : EVP_sha256(); }

// RFC 4648 section 6.
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// RFC 5869: at most 255 blocks of output.
constexpr std::size_t kHkdfMaxBlocks = 255;

// RFC 4226: the dynamic truncation yields 31 bits, so at most 9 decimal digits are meaningful.
constexpr int kTotpMaxDigits = 9;

}  // namespace

std::string Digest(Hash hash, std::string_view data) {
  // The buffer fits OpenSSL's largest digest; len, set by the call, cuts it to 20 or 32 bytes.
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, Md(hash), nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::string Sha256(std::string_view data) { return Digest(Hash::kSha256, data); }

base::Result<std::string> FileMd5Hex(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail("open " + path + ": " + std::strerror(errno));
  // The context frees itself on every return, but the descriptor is closed by hand. That is why
  // errors in the loop only end it and are reported after the close.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = md && EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) == 1;
  std::string failure;
  std::array<char, 64 * 1024> buf{};
  while (ok) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is built at once because the later close may change errno.
      failure = "read " + path + ": " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    // A failed update ends the loop through its condition and is reported below as a digest
    // failure.
    ok = EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  if (!failure.empty()) return base::Fail(failure);
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(md.get(), out.data(), &len) != 1) return base::Fail("md5 " + path + ": digest failed");
  return Hex(std::string_view(reinterpret_cast<const char*>(out.data()), len));
}

std::string Hmac(Hash hash, std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  // A non-null key pointer even for the empty key: HMAC treats a null key as "reuse the last".
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  const auto* d = reinterpret_cast<const unsigned char*>(data.empty() ? "" : data.data());
  if (HMAC(Md(hash), k, static_cast<int>(key.size()), d, data.size(), out.data(), &len) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

base::Result<std::string> HkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info,
                                     std::size_t length) {
  constexpr std::size_t kHashLen = 32;
  if (length > kHkdfMaxBlocks * kHashLen) return base::Fail("hkdf: requested key length too long");
  // An absent salt is HashLen zero bytes; HMAC pads a shorter key with zeros, so the empty
  // salt gives the same key.
  const std::string prk = Hmac(Hash::kSha256, salt, ikm);
  if (prk.size() != kHashLen) return base::Fail("hkdf: hmac failed");
  std::string okm;
  std::string t;
  // Each round hashes the previous block, info and a one-byte counter that starts at 1; t is empty
  // in the first round. The length limit keeps i at or below 255, so the cast loses nothing. For
  // 42 bytes two rounds give 64, cut to 42 below; for 0 bytes no round runs.
  for (std::size_t i = 1; okm.size() < length; ++i) {
    std::string block = t;
    block.append(info);
    block.push_back(static_cast<char>(i));
    t = Hmac(Hash::kSha256, prk, block);
    if (t.size() != kHashLen) return base::Fail("hkdf: hmac failed");
    okm.append(t);
  }
  okm.resize(length);
  return okm;
}

std::string Base32Encode(std::string_view data) {
  std::string out;
  // The number of 5-bit groups, rounded up: 1 byte needs (8 + 4) / 5 = 2 characters.
  out.reserve((data.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    // Old bits may run off the top of the buffer: at most 4 are still unused when 8 more arrive.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Alphabet[(buffer >> bits) & 31]);
    }
  }
  // The last group is filled with zero bits on the right. "f" is 01100110: 01100 gives M, and the
  // remaining 110 becomes 11000, which gives Y.
  if (bits > 0) out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

base::Result<std::string> Base32Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    int v = -1;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a';
    else if (ch >= '2' && ch <= '7') v = ch - '2' + 26;
    // Trailing '=' signs are already gone, so one in the middle fails here like any other foreign
    // character.
    if (v < 0) return base::Fail("illegal base32 data");
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Bits short of a full byte are dropped: "MY" carries 10 bits, yields "f" and leaves 2.
  return out;
}

base::Result<std::string> Totp(std::string_view key, std::int64_t unix_sec, std::int64_t step_sec, int digits) {
  if (digits < 1 || digits > kTotpMaxDigits) return base::Fail("totp: digits out of range");
  if (step_sec < 1) return base::Fail("totp: step out of range");
  // Times before 1970 count as step 0 rather than wrapping to a huge unsigned counter.
  const std::uint64_t counter = unix_sec < 0 ? 0 : static_cast<std::uint64_t>(unix_sec / step_sec);
  std::string msg(8, '\0');
  // The counter is written high byte first. Second 59 with a step of 30 is counter 1, seven zero
  // bytes and then 01.
  for (int i = 0; i < 8; ++i) msg[7 - i] = static_cast<char>((counter >> (8 * i)) & 0xFF);
  const std::string mac = Hmac(Hash::kSha1, key, msg);
  if (mac.size() != 20) return base::Fail("totp: hmac failed");
  const auto* h = reinterpret_cast<const unsigned char*>(mac.data());
  // The offset is 0 to 15, so the four bytes read from it end at index 18 at most, inside the
  // 20-byte MAC.
  const int offset = h[19] & 0x0F;
  const std::uint32_t bin = (static_cast<std::uint32_t>(h[offset] & 0x7F) << 24) |
                            (static_cast<std::uint32_t>(h[offset + 1]) << 16) |
                            (static_cast<std::uint32_t>(h[offset + 2]) << 8) | h[offset + 3];
  // With at most 9 digits mod reaches 10^9, which fits in 32 bits.
  std::uint32_t mod = 1;
  for (int i = 0; i < digits; ++i) mod *= 10;
  std::string code = std::to_string(bin % mod);
  // A remainder of 81804 with 6 digits becomes "081804".
  if (code.size() < static_cast<std::size_t>(digits)) code.insert(0, digits - code.size(), '0');
  return code;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Iterating as unsigned char keeps c >> 4 within 0..15; a negative char would index before the
  // table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace crypto
