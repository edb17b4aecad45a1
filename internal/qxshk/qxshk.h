#pragma once
// Item sticker codes: the short texts printed on items in place of the numeric item barcode
// (the "shk"). A V1 sticker is "!" and a V2 sticker "*" followed by one number written in
// positional base 64 over the Base64 alphabet; the number packs the id with Verhoeff check
// digits of its decimal chunks (V1: version, checks, 32-bit id, type; V2: checks, 42-bit id).
// The reader also takes the Cyrillic letters on the same keys of the Russian keyboard layout,
// and "." for "/", so a sticker scanned under that layout still reads.
// All functions are pure and safe to call from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace qxshk {

// The fixed failure texts; callers compare an error's Text() with them.
inline constexpr std::string_view kErrBadPrefix = "bad prefix";
inline constexpr std::string_view kErrWrongBarcode = "wrong barcode";
inline constexpr std::string_view kErrBadCountOfBits = "bad count of bits";
inline constexpr std::string_view kErrBadVersion = "bad version";
inline constexpr std::string_view kErrChecksum = "error checksum";
inline constexpr std::string_view kErrWrongType = "wrong qxshk type";
inline constexpr std::string_view kErrVerhoeff = "verhoef checksum error";

// The id ranges the packages hold: 32 id bits in V1, 42 in V2.
inline constexpr std::uint64_t kMaxIdV1 = (std::uint64_t{1} << 32) - 1;
inline constexpr std::uint64_t kMaxIdV2 = (std::uint64_t{1} << 42) - 1;
// A package has at most 50 bits; larger readings are refused.
inline constexpr std::uint64_t kMaxPackage = (std::uint64_t{1} << 50) - 1;

// The sticker text of an id, or "" when the id is beyond the version's range.
std::string EncodeFullV1(std::uint64_t id);
std::string EncodeFullV2(std::uint64_t id);
// Reads a sticker back to its id.
base::Result<std::uint64_t> DecodeFullV1(std::string_view text);
base::Result<std::uint64_t> DecodeFullV2(std::string_view text);

// The package number of an id; 0 (never a valid package) beyond the version's range.
std::uint64_t EncodePackageV1(std::uint64_t id);
std::uint64_t EncodePackageV2(std::uint64_t id);
// The base-64 reading of the text behind the prefix ("bad prefix", "wrong barcode",
// "bad count of bits" once the value would exceed kMaxPackage).
base::Result<std::uint64_t> DecodeV1(std::string_view text);
base::Result<std::uint64_t> DecodeV2(std::string_view text);
// The id held by a package, after its checks.
base::Result<std::uint64_t> DecodePackageV1(std::uint64_t package);
base::Result<std::uint64_t> DecodePackageV2(std::uint64_t package);

// Verhoeff check digits of the decimal chunks of `id` cut every `chunk_length` digits from
// the least significant end, the lowest chunk's first.
std::vector<int> GenerateTwoCheckSum(std::uint64_t id, int chunk_length);
// Whether the check digits match `id`; a check digit above 9 never matches.
bool ValidateTwoCheckSum(std::uint64_t id, int later, int first, int chunk_length);

}  // namespace qxshk
