#pragma once
// Safe-pack stickers: "$Sf;<integrity>;<random symbols>;<version>;<encoded id>", the sticker of
// a sealed package whose id item records carry as their safe-pack id. Numbers are base 65
// ("A".."Z", "a".."z", "0".."9", "+", "/", "#"); the encoded id carries three check characters
// (CRC-16/X-25 of its body and the body's length mod 4) and the integrity value covers the
// rest of the sticker. The reader first repairs a sticker typed under the Russian keyboard
// layout or with Caps Lock on. There is no writer: stickers are printed elsewhere.
// All functions are pure and safe to call from any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace safe_pack {

// One parsed sticker, in the order of its parts.
struct SafePackV1 {
  std::string prefix;             // "$Sf"
  std::string integrityCheckSum;  // non-empty
  std::string randomSymbols;      // 1 to 4 characters
  std::int64_t version = 0;       // greater than 0, and 1 is the only known version
  std::string encodedID;          // non-empty
};

// The safe-pack id of a scanned sticker text.
base::Result<std::int64_t> FullDecode(std::string_view text);
// The id of an encoded id: a base-65 body followed by its three check characters.
base::Result<std::int64_t> DecodeValueStrWithCrc16CCIT(std::string_view s);
// A base-65 number; fails on an empty text, a character outside the alphabet or a value
// beyond 64 signed bits.
base::Result<std::int64_t> CommonDecode(std::string_view s);
// The text as meant when it was typed under the Russian layout (";" for "$", "ж" for ";" ...).
base::Result<std::string> ConverterRusToEng(std::string_view text);
// Swaps the case of every letter and turns ":" into ";" (a sticker typed with Caps Lock on).
std::string CapslockConvert(std::string_view text);

// CRC-16/X-25: reflected polynomial 0x8408, initial value and final XOR 0xFFFF, so
// Update(0, CrcTable(), "123456789") is 0x906E. Update continues a checksum from `crc`.
using Table = std::array<std::uint16_t, 256>;
const Table& CrcTable();
std::uint16_t Update(std::uint16_t crc, const Table& table, std::string_view bytes);

}  // namespace safe_pack
