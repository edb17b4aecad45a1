#pragma once
// Small cryptographic primitives the customer codes need, over OpenSSL's digests and MACs:
// SHA-256 and SHA-1 digests, HMAC, HKDF (RFC 5869), TOTP (RFC 6238), base32 (RFC 4648) and
// our own BLAKE2b (RFC 7693, any output length) and Argon2id (RFC 9106). Our own Argon2id
// exists because the stored customer codes are hashed with an empty salt, which common
// Argon2 libraries refuse. Byte strings are std::string. All functions are pure and safe to
// call from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace crypto {

// The digests that may be asked for by name (for hashers and HMAC).
enum class Hash { kSha1, kSha256 };

// The digest of `data`; SHA-1 gives 20 bytes, SHA-256 32.
std::string Digest(Hash hash, std::string_view data);
std::string Sha256(std::string_view data);
// HMAC (RFC 2104) of `data` under `key`; an empty key is allowed.
std::string Hmac(Hash hash, std::string_view key, std::string_view data);

// HKDF-SHA256 (RFC 5869): `length` bytes from the input keying material, salt and info; empty
// inputs are allowed. Fails only when length exceeds 255 hash lengths or OpenSSL fails.
base::Result<std::string> HkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info,
                                     std::size_t length);

// Base32 of RFC 4648 (alphabet A-Z 2-7) without padding, and its reader (upper or lower case,
// padding allowed at the end).
std::string Base32Encode(std::string_view data);
base::Result<std::string> Base32Decode(std::string_view text);

// TOTP (RFC 6238) with HMAC-SHA-1: the `digits`-digit code (leading zeros kept) of `key` at
// `unix_sec`, counting steps of `step_sec` from 1970. Fails on digits outside 1..9 or a step
// below 1.
base::Result<std::string> Totp(std::string_view key, std::int64_t unix_sec, std::int64_t step_sec = 30,
                               int digits = 6);

// BLAKE2b (RFC 7693) without a key, with an output of 1 to 64 bytes; other lengths fail.
base::Result<std::string> Blake2b(std::string_view data, std::size_t out_len);

// The parameters of one Argon2id computation (RFC 9106, version 0x13).
struct Argon2Params {
  std::uint32_t passes = 1;         // t
  std::uint32_t memory_kib = 1024;  // m
  std::uint32_t lanes = 4;          // p
  std::uint32_t tag_length = 6;     // T, in bytes
  std::string_view secret = {};     // K
  std::string_view associated = {}; // X
};

// The Argon2id tag of a password and salt; an empty salt is allowed. Fails when a parameter is
// outside RFC 9106's ranges or beyond our limits (kMaxArgon2MemoryKib).
base::Result<std::string> Argon2id(std::string_view password, std::string_view salt, const Argon2Params& params);

// Memory bound for one Argon2id call: the customer codes use 1 MiB; anything above this bound
// can only be a mistaken parameter, and refusing it keeps one request from taking the process down.
inline constexpr std::uint32_t kMaxArgon2MemoryKib = 256 * 1024;

// The MD5 digest of the whole file at `path`, read from its start, as 32 lower-case
// hexadecimal digits (the form file hosts publish beside a download). The error when the file
// cannot be opened or read.
base::Result<std::string> FileMd5Hex(const std::string& path);

// Lower-case hexadecimal text of bytes.
std::string Hex(std::string_view bytes);

}  // namespace crypto
