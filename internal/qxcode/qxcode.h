#pragma once
// Customer confirmation codes. Before items are handed out, or a return by QR is accepted, the
// staff type the short code the customer presents. AppendCodes fills a code map with the codes
// valid for a customer at given times ("code01", "code02", "code03"); the caller adds the codes
// it brings itself (stored code hashes as "code03", configured extra codes as "debug");
// Validate then checks the typed codes against the map.
//
// The scheme constants are shared with the side that issues the codes and come from the
// configuration (QxCodeScheme); a kind whose constants are not all set is not computed.
// Functions keep no state and are safe from any thread; each call works on its caller's map.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/base/time.h"
#include "lib/crypto/crypto.h"

namespace qxcode {

// Code text -> kind name. Codes of six or more characters are held in their hashed form
// (HashCode); shorter ones as typed.
using Codes = std::map<std::string, std::string>;

// The code scheme (configuration setting `QxCodeScheme`); no built-in values.
struct QxCodeScheme {
  std::optional<std::string> Code01Epoch;       // date "YYYY-MM-DD" (midnight UTC)
  std::optional<std::int64_t> Code01Divisor;    // > 0
  std::optional<std::int64_t> Code01Decimals;   // 0..kMaxCode01Decimals
  std::optional<std::string> Code02DateOrder;   // "YYYYMMDD", "DDMMYYYY", "MMDDYYYY" or "YYYYDDMM"
  std::optional<std::uint32_t> Code02Multiplier;
  std::optional<std::string> Code03TimeOfDay;   // "HH:MM:SS", UTC
};
// Decimals beyond this would only print the binary expansion of a double's last digit.
inline constexpr std::int64_t kMaxCode01Decimals = 100;

// The names of the constants that are missing or unusable, for one warning at start-up (the
// values are never shown). Empty when every kind can be computed.
std::vector<std::string> MissingConstants(const QxCodeScheme& scheme);
// Logs one WARN "QXCODE: scheme constants not set: <names>" when any are missing; for start-up.
void WarnMissingConstants(const QxCodeScheme& scheme);

// One typed code and its result (JSON "code", "name", "valid"; keys matched as every record
// matches them).
struct CodeCheck_t {
  std::string Code;
  std::string Name;  // the kind found in the code map, empty when none
  bool Valid = false;

  ULVO_RECORD(CodeCheck_t, ULVO_FIELD(Code, "code"), ULVO_FIELD(Name, "name"), ULVO_FIELD(Valid, "valid"));
  // The declared reading; a failed read leaves the entry as it was.
  base::Status ReadJson(const base::JsonValue& v);
};

// The codes typed for one check (JSON: a list of CodeCheck_t).
struct CodeCheckList_t : std::vector<CodeCheck_t> {
  using std::vector<CodeCheck_t>::vector;
  // Fills Name and Valid of every entry and returns a copy of the last valid entry, or an
  // empty entry with Valid false.
  CodeCheck_t Validate(const Codes& codes);
};

// Something that hashes itself with a given digest.
class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual std::string GetHash(crypto::Hash hash) const = 0;
};

// A list of texts: its hash is the concatenation of one digest per text, in order.
struct Hasher_t : Hasher {
  std::vector<std::string> Texts;
  explicit Hasher_t(std::vector<std::string> texts) : Texts(std::move(texts)) {}
  std::string GetHash(crypto::Hash hash) const override;
};

// Adds every computed code for each time. `keys` are used in consecutive pairs (HKDF input
// keying material, salt; a last unpaired text is ignored); `ids` begin with the customer id.
// Fails with "no user_id provided" without ids, or with a failing key derivation (the codes
// entered before it stay in the map).
base::Status AppendCodes(Codes& codes, std::span<const std::string> keys, std::span<const base::Time> times,
                         std::span<const std::string> ids, const QxCodeScheme& scheme);

// The three code kinds; AppendCodes uses length 5.
base::Result<std::string> QxCodeV1(base::Time t, std::int64_t number, int length, const QxCodeScheme& scheme);
base::Result<std::string> QxCodeV2(base::Time t, std::string_view id, int length, const QxCodeScheme& scheme);
base::Result<std::string> QxCodeV3(base::Time t, const Hasher& hasher, std::string_view first, std::string_view second,
                                   const QxCodeScheme& scheme);

// The stored form of a long code: 12 lower-case hex digits of its Argon2id tag (empty salt,
// 1 pass, 1024 KiB, 4 lanes, 6 bytes).
base::Result<std::string> HashCode(std::string_view code);

// Lower-cases the text and maps the Cyrillic letters of the Russian layout to the Latin
// letters on the same keys.
std::string UnificationQXCode(std::string_view text);
// A client code: after UnificationQXCode, "<uuid>_<decimal integer>".
bool IsQXCode(std::string_view text);

}  // namespace qxcode
