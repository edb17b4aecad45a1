#pragma once
// Recognition of every code the staff scan at the pickup point: item stickers and plain item
// barcodes (DecodeShk, the one item reader the goods flow and the hand-out share), safe packs,
// transfer and marketplace boxes, storage places, wavebreaker, customer and courier cells,
// documents, the office barcode, customer codes, the customer's return QR and an item's goods
// text. A scanner types like a keyboard, so prefixes are accepted in any letter case and, where
// they have letters, as typed under the Russian keyboard layout.
//
// A text of the wrong kind gives zero values with ok false, so a caller can try the next kind;
// no reader fails loudly or logs. The patterns are compiled once and shared read-only: every
// function is safe to call from any number of threads at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/null/null.h"

namespace re2 {
class RE2;
}

namespace qxdecode {

// An id read from a code and whether it counts (usually: greater than 0).
struct Id_t {
  std::int64_t id = 0;
  bool ok = false;
};

// The item reader's result: decoded is true when the number came from an item sticker or a
// safe-pack sticker, false when the text was read as a plain number (0 when it is none).
struct Shk_t {
  std::int64_t number = 0;
  bool decoded = false;
};
Shk_t DecodeShk(std::string_view text);
// The item-sticker part of DecodeShk: blanks trimmed, "!" or "*" read, and a failed sticker
// read once more with its letter case swapped (Caps Lock on).
base::Result<std::uint64_t> DecodeShkUint64(std::string_view text);

Id_t DecodeWavebreakerBarcode(std::string_view text);  // WVBR / ЦМИК + digits
Id_t DecodePlaceBarcode(std::string_view text);        // OPLC / ЩЗДС + digits
Id_t DecodeDocBarcode(std::string_view text);          // DOCT / ВЩСЕ + digits
Id_t DecodeMarketplaceBox(std::string_view text);      // $QXMP:1:<n>:<box id>
// TRBX + 9 or 10 digits; ok when the box id exceeds 100000000.
Id_t DecodeBoxTrbx(std::string_view text);

// The transfer box QR "$<n>:<n>:<box id>:<number>".
struct BoxQr_t {
  std::int64_t box_id = 0;
  bool box_ok = false;  // box id above 100000000
  std::int64_t number = 0;
  bool number_ok = false;  // number above 0
};
BoxQr_t DecodeBoxQr(std::string_view text);

// SAFP / ЫФАЗ + a number above 0, else a safe-pack sticker; `error` is the sticker reader's
// failure when neither reads (id then holds the SAFP number, or 0).
struct SafePack_t {
  std::int64_t id = 0;
  bool ok = false;
  std::optional<base::Error> error;
};
SafePack_t DecodeSafepackBarcode(std::string_view text);

// WA / ЦФ + customer id + "_" + number; the number is read with base prefixes (a leading 0 is
// octal). A courier cell when customer_id is not empty and number > 0.
struct CourierCell_t {
  std::string customer_id;
  std::int64_t number = 0;
};
CourierCell_t DecodeCourierBarcode(std::string_view text);

// QXU / ЙЧГ + digits: the customer cell; (digits, true), or ("", false).
struct ClientCell_t {
  std::string customer_id;
  bool ok = false;
};
ClientCell_t DecodeClientBarcode(std::string_view text);
// The customer-cell pattern itself, for callers that match it on their own.
const re2::RE2& CustomerCellPattern();

// A customer code "<id>_<code>" or "<id>_<code>_<code>_<code>"; empty texts where absent.
struct ClientReceive_t {
  std::string customer_id;
  std::string first_code;
  std::string second_code;
  std::string third_code;
};
ClientReceive_t DecodeClientReceiveBarcode(std::string_view text);

// OFFC / ЩААС + 7 digits + 3 digits: the office id of the 7 digits; 0 without a match.
std::int64_t DecodeOfficeShk(std::string_view text);

// The customer's return QR "#CR<customer>;<second id>;<n1>;<n2>;<code>" (separators ";", "Ж"
// or "_"). On failure ("NO MATCH", or the failing number's parse error) `error` is set and the
// fields hold what was read before it, with an empty code.
struct UserReturn_t {
  std::string customer_id;
  std::string second_id;
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::string code;
  std::optional<base::Error> error;
};
UserReturn_t DecodeUserReturn(std::string_view text);

// True for the goods text of an item without a barcode: "#QN" / "№ЙТ", digits, ";", anything.
bool IsQxItem(std::string_view text);

// Nullable texts as the stores and requests carry them.
inline Id_t DecodeBoxTrbx(const null::String& text) { return DecodeBoxTrbx(std::string_view(text.Data)); }
inline bool IsQxItem(const null::String& text) { return text.Valid && IsQxItem(std::string_view(text.Data)); }
inline Id_t DecodeWavebreakerBarcode(const null::String& text) {
  return text.Valid ? DecodeWavebreakerBarcode(std::string_view(text.Data)) : Id_t{};
}
inline Id_t DecodePlaceBarcode(const null::String& text) {
  return text.Valid ? DecodePlaceBarcode(std::string_view(text.Data)) : Id_t{};
}
inline BoxQr_t DecodeBoxQr(const null::String& text) {
  return text.Valid ? DecodeBoxQr(std::string_view(text.Data)) : BoxQr_t{};
}
inline SafePack_t DecodeSafepackBarcode(const null::String& text) {
  return DecodeSafepackBarcode(text.Valid ? std::string_view(text.Data) : std::string_view());
}

}  // namespace qxdecode
