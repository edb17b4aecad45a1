/*
 * Decides how an office item is presented and classified: its location text, its return and 18+
 * flags, its match against a name search, and its photo and product page addresses. Configuration
 * sits in one shared snapshot behind a mutex; SetModelSettings replaces it whole, and the subject,
 * customer and address functions each take their own reference through GetModelSettings. SetFlags
 * completes a row by way of SetLocationName, which shares WriteLocationName with the free function
 * LocationNameOf. The text helpers walk UTF-8 one character at a time, and the name search rests
 * on their case folding. Reads of outside data report failure through a status or result.
 */
#include "internal/models/shk_in_office.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include <re2/re2.h>

#include "internal/messages/messages.h"
#include "internal/models/location_name.h"
#include "internal/models/staff.h"
#include "lib/base/json.h"
#include "lib/base/strconv.h"

namespace models {

// ---- Sets -----------------------------------------------------------------------------------

bool IsCourierShipmentKind(const null::Int64& sm_id) {
  // Valid is tested first, so a null never matches, whatever number its Data holds. The two tests
  // below follow the same rule.
  return sm_id.Valid && std::find(CourierShipmentKinds.begin(), CourierShipmentKinds.end(), sm_id.Data) !=
                            CourierShipmentKinds.end();
}

bool IsSupplierReturnShipmentKind(const null::Int64& sm_id) {
  return sm_id.Valid && std::find(SupplierReturnShipmentKinds.begin(), SupplierReturnShipmentKinds.end(),
                                  sm_id.Data) != SupplierReturnShipmentKinds.end();
}

bool IsSupplierReturnPaymentType(const null::String& payment_type) {
  return payment_type.Valid && std::find(SupplierReturnPaymentTypes.begin(), SupplierReturnPaymentTypes.end(),
                                         payment_type.Data) != SupplierReturnPaymentTypes.end();
}

// ---- Settings -------------------------------------------------------------------------------

namespace {

// A function-local static is built on first call, so the lock and the slot work even when called
// during the static initialisation of another source file.
std::mutex& SettingsMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const ModelSettings_t>& SettingsSlot() {
  // The slot starts with default settings, so a reader that comes before SetModelSettings gets
  // empty sets and lists, not a null pointer.
  static std::shared_ptr<const ModelSettings_t> slot = std::make_shared<const ModelSettings_t>();
  return slot;
}

}  // namespace

void SetModelSettings(ModelSettings_t settings) {
  // The new settings are built before the lock is taken, so readers wait only for the pointer
  // change. Those who already hold the old snapshot keep it alive until they drop it.
  auto next = std::make_shared<const ModelSettings_t>(std::move(settings));
  std::lock_guard lock(SettingsMu());
  SettingsSlot() = std::move(next);
}

std::shared_ptr<const ModelSettings_t> GetModelSettings() {
  std::lock_guard lock(SettingsMu());
  // The pointer is copied while the lock is still held. The caller then reads the const settings
  // without locking.
  return SettingsSlot();
}

bool IsAdultSubject(const null::Int64& subject_id) {
  // The temporary pointer lives to the end of the whole expression, so the set cannot be freed
  // during the lookup.
  return subject_id.Valid && GetModelSettings()->AdultSubjects.contains(subject_id.Data);
}

bool IsStockCellUser(const null::String& user_id) {
  return user_id.Valid && GetModelSettings()->StockCellUsers.contains(user_id.Data);
}

// ---- Patterns -------------------------------------------------------------------------------

// Each pattern is compiled once, on first use, and shared read-only afterwards.
bool IsDigitsOnly(std::string_view text) {
  // PartialMatch accepts a hit anywhere in the text; only the ^ and $ inside the pattern make this
  // a test of the whole text.
  static const re2::RE2 re(DigitsOnlyPattern);
  return re2::RE2::PartialMatch(text, re);
}
bool IsEmail(std::string_view text) {
  static const re2::RE2 re(EmailPattern);
  return re2::RE2::PartialMatch(text, re);
}
bool IsAndroidAgent(std::string_view user_agent) {
  static const re2::RE2 re(AndroidAgentPattern);
  return re2::RE2::PartialMatch(user_agent, re);
}
bool IsIosAgent(std::string_view user_agent) {
  // The pattern has a space on both sides of the word: "App ios 17" matches, "App iOS/17" does
  // not.
  static const re2::RE2 re(IosAgentPattern);
  return re2::RE2::PartialMatch(user_agent, re);
}

// ---- The item -------------------------------------------------------------------------------

void ShkInOffice::SetFlags() {
  SetLocationName();
  // Only a null count is replaced; a stored 0 stays 0.
  if (!PhotoCount.Valid) PhotoCount = null::Int64{1, true};
  if (IsSupplierReturnShipmentKind(Sm_id)) IsSupplierReturn = null::Bool{true, true};
}

// The record's own text is written over, so a record that serves every row of a long read
// keeps its buffer.
void ShkInOffice::SetLocationName() {
  WriteLocationName(LocationName.Data, LocationTypeId, Location_id, BagId);
  LocationName.Valid = true;
}

null::String LocationNameOf(const null::Int64& type, const null::Int64& location, const null::Int64& bag) {
  null::String name{{}, true};
  WriteLocationName(name.Data, type, location, bag);
  return name;
}

void WriteLocationName(std::string& out, const null::Int64& type, const null::Int64& location, const null::Int64& bag) {
  // An id goes straight into the output buffer. A null id has no number to print, so its String()
  // text stands in.
  const auto append_id = [&out](const null::Int64& id) {
    if (!id.Valid) {
      out += id.String();
      return;
    }
    // The longest int64, -9223372036854775808, takes 20 characters, so the conversion always fits
    // and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, id.Data).ptr;
    out.append(digits, end);
  };
  const auto prefixed = [&](std::string_view prefix) {
    // assign drops the text left by an earlier row, while everything after it appends. A new case
    // must also begin by overwriting, or names would run together.
    out.assign(prefix);
    out += ' ';
    append_id(location);
  };
  switch (type.Data) {
    case LocIncomingBox.Data:
      prefixed(messages::Get("IncomingBox"));
      break;
    case LocReturnBox.Data:
      prefixed(messages::Get("ReturnBox"));
      break;
    case LocShelf.Data:
      prefixed("Полка");
      // The bag is named for shelves alone; the other location types ignore it.
      if (bag.Valid) {
        out += " пакет ";
        append_id(bag);
      }
      break;
    case LocCourier.Data:
      prefixed(messages::Get("CourierItem"));
      break;
    case LocPostamat.Data:
      prefixed(messages::Get("InPostamat"));
      break;
    case LocWavebreakerCell.Data:
      prefixed(messages::Get("WavebreakerCell"));
      break;
    case LocStockShelf.Data:
      prefixed("Складская полка");
      break;
    case LocStockReserve.Data:
      prefixed("Складская полка резерв");
      break;
    default:
      // An unlisted type such as 7 gets this text with no id after it.
      out = messages::Get("Unknown");
      break;
  }
}

void ShkInOffice::SetGoodsSticker(const null::String& text) {
  constexpr std::string_view kBlanks = " \t\v\r\n";
  std::string_view s = text.Data;
  const auto first = s.find_first_not_of(kBlanks);
  // Text made up of blanks alone becomes empty but keeps its validity. Without this branch, substr
  // would throw on the npos position.
  if (first == std::string_view::npos) {
    s = {};
  } else {
    // For "  A 12" followed by a line feed, first is 2 and the last kept position is 5, so the
    // length is 5 - 2 + 1 = 4 and "A 12" remains.
    s = s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
  }
  // The trimmed view is copied into a new string before the assignment, so the argument may be
  // this record's own sticker field.
  Goods_sticker_ro = null::String{std::string(s), text.Valid};
}

bool ShkInOffice::NameForSearchEach(std::string_view search, const WebUser& user) const {
  if (user.HideNames()) return false;
  std::string_view rest = UserName.Data;
  while (true) {
    const auto blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    // The name is split at spaces but the search text is not. For "Anna Petrova", "pet" matches
    // the second word, and "anna p" matches because "Anna" begins it. Double spaces give empty
    // words, which are skipped.
    if (!word.empty() && HasPrefixIgnoreCase(word, search)) return true;
    if (blank == std::string_view::npos) return false;
    rest.remove_prefix(blank + 1);
  }
}

CountMX_t CountMX(const ShkInOfficeList& items) {
  CountMX_t c;
  // Each item raises exactly one counter, so the counters add up to the list size. Courier and
  // parcel locker items, types 4 and 5, land in Other.
  for (const ShkInOffice& item : items) {
    const null::Int64& t = item.LocationTypeId;
    if (t == LocWavebreakerCell) {
      ++c.OnWavebreaker;
    } else if (t == LocIncomingBox) {
      ++c.OnTransfer;
    } else if (t == LocReturnBox) {
      ++c.OnReturn;
    } else if (t == LocShelf) {
      ++c.OnPlace;
    } else if (t == LocStockShelf) {
      ++c.OnStock;
    } else if (t == LocStockReserve) {
      ++c.OnReserv;
    } else {
      ++c.Other;
    }
  }
  return c;
}

std::pair<null::String, null::String> PlaceName(const ShkInOfficeList& items) {
  // List order decides: the first shelf item wins, even if later ones lie on other shelves.
  for (const ShkInOffice& item : items) {
    if (item.LocationTypeId == LocShelf) return {item.LocationName, item.UserName};
  }
  return {};
}

bool IsAdultItem(const ShkInOffice& item) {
  // The two tests are joined by "or", so an explicit false flag does not clear an item whose
  // subject is listed as adult.
  return (item.IsAdult.Valid && item.IsAdult.Data) || IsAdultSubject(item.SubjectId);
}

// ---- Subject ids ----------------------------------------------------------------------------

base::Status Subject_ids_t::Scan(const base::SqlValue& v) {
  std::string_view text;
  if (std::holds_alternative<std::nullptr_t>(v)) return {};
  if (const auto* s = std::get_if<std::string>(&v)) {
    text = *s;
  } else if (const auto* b = std::get_if<base::SqlBlob>(&v)) {
    text = b->bytes;
  } else {
    const char* type = std::holds_alternative<std::int64_t>(v) ? "int64"
                       : std::holds_alternative<double>(v)     ? "float64"
                       : std::holds_alternative<bool>(v)       ? "bool"
                                                               : "time.Time";
    return base::Fail(std::string("UNSUPPORTED: ") + type);
  }
  // The online store's integer arrays arrive in PostgreSQL's literal form "{1,2}"; a JSON object
  // is never a list of ids, so braces around the whole text can only be that form.
  std::string json;
  // "{1,2}" becomes "[1,2]", and "{}" becomes "[]", an empty list rather than null. The json
  // string is declared outside this block because text goes on pointing into it until the parse.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    json.reserve(text.size());
    json += '[';
    json += text.substr(1, text.size() - 2);
    json += ']';
    text = json;
  }
  std::optional<std::vector<std::int64_t>> ids;
  if (base::Status s = base::FromJson(text, ids); !s) return s;
  Ids = std::move(ids);
  return {};
}

void Subject_ids_t::WriteJson(base::JsonWriter& w) const { base::WriteJsonValue(w, Ids); }

base::Status Subject_ids_t::ReadJson(const base::JsonValue& v) {
  // Reading into a local first keeps the old Ids intact when the value is not a valid list.
  std::optional<std::vector<std::int64_t>> ids;
  if (base::Status s = base::ReadJsonValue(v, ids); !s) return s;
  Ids = std::move(ids);
  return {};
}

// ---- Helpers --------------------------------------------------------------------------------

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const base::DecodedRune ra = base::DecodeRune(a);
    const base::DecodedRune rb = base::DecodeRune(b);
    // Equal characters skip the folding lookup. Simple folding maps one character to one, so "ß"
    // does not equal "ss".
    if (ra.rune != rb.rune && u_foldCase(static_cast<UChar32>(ra.rune), U_FOLD_CASE_DEFAULT) !=
                                  u_foldCase(static_cast<UChar32>(rb.rune), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    // Each side advances by its own size, since characters that fold alike can differ in length:
    // the Kelvin sign takes three bytes and "k" takes one.
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  // The loop stops when either text runs out; leftover characters in the other mean the texts
  // differ.
  return a.empty() && b.empty();
}

bool HasPrefixIgnoreCase(std::string_view a, std::string_view b) {
  // The cut is by bytes: a cut inside a character leaves a broken sequence, which compares as
  // U+FFFD like any other invalid byte.
  if (b.size() < a.size()) return EqualFold(a.substr(0, b.size()), b);
  // Without this test an empty a would count as a prefix of every b.
  if (a.empty()) return b.empty();
  return EqualFold(a, b.substr(0, a.size()));
}

std::string HidePhone(std::string_view text) {
  // Texts this short have nothing left to hide once the first and last four are kept.
  constexpr std::size_t kKeptTail = 4;
  const std::size_t n = text.size();
  // The early return also protects the bound below: n is unsigned, so n - 5 would wrap to a huge
  // number for shorter texts.
  if (n <= kKeptTail + 1) return std::string(text);
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const base::DecodedRune r = base::DecodeRune(text.substr(i));
    // With "12345678", n is 8 and positions 1 to 3 are masked, giving "1***5678". A character of
    // several bytes is judged by its first byte and becomes a single "*", so the result can be
    // shorter than the input.
    if (i >= 1 && i <= n - kKeptTail - 1) {
      out += '*';
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

namespace {

// Products per volume, and the last volume each content host serves (host 26 serves all above).
constexpr std::int64_t kProductsPerVolume = 100000;
constexpr std::int64_t kProductsPerPart = 1000;
// Limits are inclusive and must stay in ascending order, because the binary search in HostOfVolume
// relies on it.
constexpr std::array<std::int64_t, kContentHostCount - 1> kHostLastVolume = {
    143,  287,  431,  719,  1007, 1061, 1115, 1169, 1313, 1601, 1655, 1919, 2045,
    2189, 2405, 2621, 2837, 3053, 3269, 3485, 3701, 3917, 4133, 4349, 4565};

// The base address of the content host that serves volume v; empty when it has none.
std::string_view HostOfVolume(const ModelSettings_t& settings, std::int64_t v) {
  // Finds the first limit not below v: volume 143 gives index 0, 144 gives index 1, and 5000
  // passes every limit and gives index 25, the last host.
  const auto it = std::lower_bound(kHostLastVolume.begin(), kHostLastVolume.end(), v);
  const auto host = static_cast<std::size_t>(it - kHostLastVolume.begin());  // 0-based
  // The returned view points into the settings, so they must outlive it.
  return host < settings.ContentHosts.size() ? std::string_view(settings.ContentHosts[host]) : std::string_view();
}

void AppendInt(std::string& out, std::int64_t v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// A listing builds these for every photo of every item: one buffer, no temporaries.
std::string ImageURL(const ModelSettings_t& settings, std::int64_t nm_id, std::int64_t n) {
  const std::int64_t v = nm_id / kProductsPerVolume;
  // The sign is tested on nm_id, not on v: division truncates toward zero, so -5 would give volume
  // 0 and pick the first host.
  const std::string_view host = nm_id < 0 ? std::string_view() : HostOfVolume(settings, v);
  std::string url;
  // The fixed pieces take 27 characters, leaving 53 for the four numbers; longer numbers only cost
  // a reallocation.
  url.reserve(host.size() + 80);
  url.append(host);
  url += "/vol";
  AppendInt(url, v);
  url += "/part";
  // Product 14412345 gives volume 144 and part 14412, hence
  // "/vol144/part14412/14412345/images/big/1.webp" for photo 1.
  AppendInt(url, nm_id / kProductsPerPart);
  url += '/';
  AppendInt(url, nm_id);
  url += "/images/big/";
  AppendInt(url, n);
  url += ".webp";
  return url;
}

}  // namespace

std::string LowerCase(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    // The mapping takes no account of locale, so "I" becomes "i" for every country.
    base::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.rune))));
    text.remove_prefix(r.size);
  }
  return out;
}

std::string NewSiteProductImageURL(std::int64_t nm_id, std::int64_t n) {
  return ImageURL(*GetModelSettings(), nm_id, n);
}

std::vector<std::string> NewSiteProductImageURLs(std::int64_t nm_id, std::int64_t count) {
  std::vector<std::string> urls;
  const std::int64_t n = std::min(count, kMaxPhotoCount);
  // This must come before the cast below, where a negative count would turn into an enormous size.
  if (n < 1) return urls;
  urls.reserve(static_cast<std::size_t>(n));
  // One snapshot serves the whole list, so all addresses use the same hosts and the lock is taken
  // once.
  const auto settings = GetModelSettings();
  for (std::int64_t i = 1; i <= n; ++i) urls.push_back(ImageURL(*settings, nm_id, i));
  return urls;
}

null::String NewSiteProductURL(const null::String& country, const null::Int64& nm_id) {
  static constexpr std::array<std::string_view, 7> kSites = {"pl", "sk", "ru", "kg", "kz", "am", "by"};
  std::string key = LowerCase(country.Data);
  // The fallback looks at the fixed list, not at the configuration: "DE" turns into "ru", but "kz"
  // with no configured address stays "kz" and yields the path alone.
  if (std::find(kSites.begin(), kSites.end(), key) == kSites.end()) key = "ru";
  const auto settings = GetModelSettings();
  std::string url;
  if (auto it = settings->ProductSites.find(key); it != settings->ProductSites.end()) url = it->second;
  url += "/catalog/" + nm_id.String() + "/detail.aspx";
  return null::String{std::move(url), true};
}

std::string FloatNoDot(double x) {
  std::string s = base::FormatFloat(x, 'f', -1, 64);
  // Whole numbers have no point to remove, so 1.5 and 15 both give "15" and the result cannot be
  // turned back into the number.
  if (auto dot = s.find('.'); dot != std::string::npos) s.erase(dot, 1);
  return s;
}

std::string FormatDate(const base::Time& t) { return t.Format(base::kDateOnly); }

base::Result<std::int64_t> RawMessageToInt64(std::string_view raw) {
  auto doc = base::ParseJson(raw);
  if (!doc) return std::unexpected(doc.error());
  const base::JsonValue& v = doc->Root();
  // JSON null reads as nothing into either target: 0 without an error.
  if (v.IsNull()) return 0;
  if (v.IsNumber()) {
    // A number that is no int64, such as 1.5, falls through to the error below, which names string
    // because that is the second reading tried.
    if (auto i = base::ParseInt(v.Raw(), 10, 64)) return *i;
  }
  if (!v.IsString()) {
    return base::Fail("json: cannot unmarshal " + std::string(v.KindName()) + " into Go value of type string");
  }
  // Base 0 honours prefixes, so the string "0x10" reads as 16, while bare numbers above are
  // decimal only.
  auto i = base::ParseInt(v.AsString(), 0, 64);
  if (!i) return std::unexpected(i.error());
  return *i;
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::ShkInOffice)
