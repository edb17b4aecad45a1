#pragma once
// The item in the office (`ShkInOffice`): where it lies, whose it is, what it is and the flags
// that decide what the staff may do with it. The stores return lists of it and complete every
// row with SetFlags; the goods flow and the hand-out work on it and the item views are built
// from it. Also the package-wide constants the other subsystems share: location types, scan
// result codes, shipment-kind and payment-type sets, the settings with the content hosts,
// product sites, 18+ subjects and stock-cell customers, and the small text helpers (phone
// masking, name search, photo and product page addresses).
//
// Records are plain values: copy them between threads or keep them under their owner's lock.
// Constants are read-only. The settings are installed once at start-up (SetModelSettings) and
// read by any thread. Every function is pure apart from the setters, which change only the
// record they are called on.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/models/fwd.h"
#include "lib/base/error.h"
#include "lib/base/record.h"
#include "lib/base/sql_value.h"
#include "lib/base/time.h"
#include "lib/null/null.h"

namespace models {

class WebUser;

// ---- Location types -------------------------------------------------------------------------

inline constexpr null::Int64 LocIncomingBox{1, true};      // incoming transfer box
inline constexpr null::Int64 LocReturnBox{2, true};        // outgoing (return) box
inline constexpr null::Int64 LocShelf{3, true};            // shelf
inline constexpr null::Int64 LocCourier{4, true};          // handed to a courier
inline constexpr null::Int64 LocPostamat{5, true};         // parcel locker
inline constexpr null::Int64 LocWavebreakerCell{6, true};  // wavebreaker cell
inline constexpr null::Int64 LocStockShelf{10, true};      // stock shelf
inline constexpr null::Int64 LocStockReserve{11, true};    // stock reserve shelf

// ---- Scan result codes (the `result` of a put or move answer) -------------------------------

inline constexpr null::Int64 ScanPutOnCell{0, true};     // put on a wavebreaker cell
inline constexpr null::Int64 ScanError{1, true};         // the scan failed
inline constexpr null::Int64 ScanRepeated{2, true};      // already lay where it was put
inline constexpr null::Int64 ScanSurplus{3, true};       // surplus item
inline constexpr null::Int64 ScanCellChosen{4, true};    // a cell became the current cell
inline constexpr null::Int64 ScanPlaceNoCell{5, true};   // a place scanned with no current cell
inline constexpr null::Int64 ScanMovedToCell{6, true};   // a cell's items moved to another cell
inline constexpr null::Int64 ScanMoved{7, true};         // moved to a place or another cell
inline constexpr null::Int64 ScanBoxAccepted{10, true};  // a transfer box was accepted
inline constexpr null::Int64 ScanBoxUnpacked{11, true};  // unpacking of a box finished
inline constexpr null::Int64 ScanPutOnStock{13, true};   // put on a stock shelf
inline constexpr null::Int64 ScanHousehold{14, true};    // household item, no shelf

// ---- Shipment kinds and payment types -------------------------------------------------------

// Courier orders: the put answers count the customer's expected courier items for them.
inline constexpr std::array<std::int64_t, 2> CourierShipmentKinds = {5, 17};
// Returns to the supplier.
inline constexpr std::array<std::int64_t, 2> SupplierReturnShipmentKinds = {30, 83};
// Payment types for which a supplier-return item may still be returned at the sale.
inline constexpr std::array<std::string_view, 2> SupplierReturnPaymentTypes = {"SRG", "SRT"};

bool IsCourierShipmentKind(const null::Int64& sm_id);
bool IsSupplierReturnShipmentKind(const null::Int64& sm_id);
bool IsSupplierReturnPaymentType(const null::String& payment_type);

// ---- Settings -------------------------------------------------------------------------------

// Number of content hosts that serve product photos, by volume of the product id.
inline constexpr std::size_t kContentHostCount = 26;

// Data of this package that comes from the configuration; nothing is built in.
struct ModelSettings_t {
  // Base addresses of the content hosts 1..26 in volume order; a missing one gives the photo
  // path alone.
  std::vector<std::string> ContentHosts;
  // Base address of the product site by site key ("pl", "sk", "ru", "kg", "kz", "am", "by");
  // a missing one gives the page path alone.
  std::map<std::string, std::string> ProductSites;
  // Product subjects whose items are shown masked as 18+.
  std::set<std::int64_t> AdultSubjects;
  // Customers whose items go to stock shelves instead of wavebreaker cells.
  std::set<std::string> StockCellUsers;
};

// Installs the settings (start-up calls it once the configuration is read; tests may call it
// again). Safe from any thread; readers see the old or the new settings whole.
void SetModelSettings(ModelSettings_t settings);
std::shared_ptr<const ModelSettings_t> GetModelSettings();

bool IsAdultSubject(const null::Int64& subject_id);
bool IsStockCellUser(const null::String& user_id);

// ---- Patterns -------------------------------------------------------------------------------

inline constexpr std::string_view DigitsOnlyPattern = "^\\d+$";  // customer search: a phone
inline constexpr std::string_view EmailPattern = "^.+?@.+?$";    // customer search: an e-mail
inline constexpr std::string_view AndroidAgentPattern = "(?i)okhttp|android";  // User-Agent
inline constexpr std::string_view IosAgentPattern = "(?i) ios ";                 // User-Agent

bool IsDigitsOnly(std::string_view text);
bool IsEmail(std::string_view text);
bool IsAndroidAgent(std::string_view user_agent);
bool IsIosAgent(std::string_view user_agent);

// ---- The item -------------------------------------------------------------------------------

struct ShkInOffice {
  null::Int64 ShkId;
  null::Int64 Location_id;
  null::Int64 LocationTypeId;
  null::String LocationName;  // set by SetLocationName
  null::String UserId;
  null::String Barcode;
  null::String Srid;
  null::String UserName;
  null::Int64 ChrtId;
  null::Int64 NmId;
  null::Decimal64 Price;
  null::Int64 PhotoCount;
  null::String BrandName;
  null::String Contents;
  null::String ImtName;
  null::String Size;
  null::Time CancelDt;
  null::Int64 SafePackId;
  null::Int64 UserPhone;
  null::Bool NeedReturn;  // rejected: to be returned
  null::Int64 StickerId;
  null::Bool NeedReturnExists;
  null::Bool IsCourier;
  null::String CourierAddress;
  null::String SridForShipping;
  null::Int64 Sm_id;  // shipment kind
  null::String Payment_type;
  null::String QxItem;  // goods text of an item without an item barcode
  null::Int64 SaleConitions;
  null::Bool NeedUtilization;
  null::Int64 BagId;
  null::Float64 CourierLat;
  null::Float64 CourierLong;
  null::Int64 SubjectId;
  null::Bool IsAdult;
  null::Time CreateDt;
  null::Bool Is_final_status;
  null::Bool Is_household;
  null::Int64 EmployeeId;
  null::Bool IsSupplierReturn;  // set by SetFlags
  null::Time ReturnDt;
  null::Int64 CancelType;
  null::String Goods_sticker_ro;  // set by SetGoodsSticker
  null::Bool IsDeleted;
  null::Int64 Office_id_to_delete;

  ULVO_RECORD(ShkInOffice,
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(Location_id, "location_id"),
              ULVO_FIELD(LocationTypeId, "location_type_id"),
              ULVO_FIELD(LocationName, "location_name"),
              ULVO_FIELD(UserId, "user_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Srid, "rid"),
              ULVO_FIELD(UserName, "user_name"),
              ULVO_FIELD(ChrtId, "chrt_id"),
              ULVO_FIELD(NmId, "nm_id"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(PhotoCount, "photo_count"),
              ULVO_FIELD(BrandName, "brand_name"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(ImtName, "imt_name"),
              ULVO_FIELD(Size, "tech_size"),
              ULVO_FIELD(CancelDt, "cancel_dt"),
              ULVO_FIELD(SafePackId, "sfpack_id"),
              ULVO_FIELD(UserPhone, "user_phone"),
              ULVO_FIELD(NeedReturn, "need_return"),
              ULVO_FIELD(StickerId, "qxsticker_id"),
              ULVO_FIELD(NeedReturnExists, "need_return_exists"),
              ULVO_FIELD(IsCourier, "is_courier"),
              ULVO_FIELD(CourierAddress, "address"),
              ULVO_FIELD(SridForShipping, "srid_for_shipping"),
              ULVO_FIELD(Sm_id, "sm_id"),
              ULVO_FIELD(Payment_type, "payment_type"),
              ULVO_FIELD(QxItem, "qx_item"),
              ULVO_FIELD(SaleConitions, "sale_conditions"),
              ULVO_FIELD(NeedUtilization, "needUtilization"),
              ULVO_FIELD(BagId, "bag_id"),
              ULVO_FIELD(CourierLat, "lat"),
              ULVO_FIELD(CourierLong, "long"),
              ULVO_FIELD(SubjectId, "subject_id"),
              ULVO_FIELD(IsAdult, "is_adult"),
              ULVO_FIELD(CreateDt, "dt"),
              ULVO_FIELD(Is_final_status, "is_final_status"),
              ULVO_FIELD(Is_household, "is_household"),
              ULVO_FIELD(EmployeeId, "employee_id"),
              ULVO_FIELD(IsSupplierReturn, "isSupplierReturn"),
              ULVO_FIELD(ReturnDt, "return_dt"),
              ULVO_FIELD(CancelType, "cancel_type"),
              ULVO_FIELD(Goods_sticker_ro, "goods_sticker"),
              ULVO_FIELD(IsDeleted, "is_deleted"),
              ULVO_FIELD(Office_id_to_delete, "office_id_to_delete"));

  // Completes a row read by a store: the location name; a missing photo count becomes 1;
  // shipment kinds 30 and 83 mark a return to the supplier (other kinds keep the store's flag).
  void SetFlags();
  // LocationName from the location type and id ("Полка 12 пакет 4", "<WavebreakerCell> 7",
  // ...); always valid.
  void SetLocationName();
  // Goods_sticker_ro = the text with blanks, tabs, vertical tabs, carriage returns and line
  // feeds removed from both ends (null stays null).
  void SetGoodsSticker(const null::String& text);
  // Whether a word of the customer name and the search text are prefixes of each other,
  // ignoring case; never while the user's names are hidden.
  bool NameForSearchEach(std::string_view search, const WebUser& user) const;
};


// Counts of items by location type.
struct CountMX_t {
  std::int64_t OnWavebreaker = 0;  // type 6
  std::int64_t OnTransfer = 0;     // type 1
  std::int64_t OnReturn = 0;       // type 2
  std::int64_t OnPlace = 0;        // type 3
  std::int64_t OnStock = 0;        // type 10
  std::int64_t OnReserv = 0;       // type 11
  std::int64_t Other = 0;          // any other type, a missing one too
};

CountMX_t CountMX(const ShkInOfficeList& items);

// The location name and the customer name of the first item on a shelf; both null when no item
// lies on one.
std::pair<null::String, null::String> PlaceName(const ShkInOfficeList& items);

// A list as the one JSON text argument of the stores' write functions.
template <class T>
base::Result<base::SqlValue> JsonListValue(const std::vector<T>& list) {
  auto text = base::ToJson(list);
  if (!text) return std::unexpected(text.error());
  return base::SqlValue(std::move(*text));
}
inline base::Result<base::SqlValue> Value(const ShkInOfficeList& list) { return JsonListValue(list); }

// The 18+ rule of the item views: flagged adult, or of an adult subject.
bool IsAdultItem(const ShkInOffice& item);

// Product subject ids as a store column holds them: a JSON array in a text or byte value.
// Null stays apart from an empty list.
struct Subject_ids_t {
  std::optional<std::vector<std::int64_t>> Ids;

  // A NULL column leaves the value unchanged; text or bytes are read as a JSON array; any
  // other column fails with "UNSUPPORTED: <type name>". A failed read changes nothing.
  base::Status Scan(const base::SqlValue& v);
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v);
  bool operator==(const Subject_ids_t&) const = default;
};

// ---- Helpers --------------------------------------------------------------------------------

// Whether either text is a prefix of the other under Unicode simple case folding: when b is
// shorter than a, whether b begins a; otherwise, when a is not empty, whether a begins b. An
// empty a matches only an empty b.
bool HasPrefixIgnoreCase(std::string_view a, std::string_view b);
// Unicode simple case folding equality of two texts.
bool EqualFold(std::string_view a, std::string_view b);
// The text with every character mapped to its Unicode lower case (one character to one).
std::string LowerCase(std::string_view text);

// A phone for display: every character that starts at a byte position 1 .. n-5 (n the length
// in bytes) becomes "*", so the first character and the last four bytes stay; texts of five
// bytes or fewer are returned unchanged.
std::string HidePhone(std::string_view text);

// Address of photo n (from 1) of a product: the content host of its volume (nm_id / 100000),
// then "/vol<v>/part<nm_id/1000>/<nm_id>/images/big/<n>.webp". A negative nm_id, or a host
// without a configured base, gives the path alone.
std::string NewSiteProductImageURL(std::int64_t nm_id, std::int64_t n);

// Most photos a view lists for one product. The count comes from outside (a store row, a
// remote product card) and a product card holds a few dozen photos; without a bound one bad
// count would build addresses until memory runs out.
inline constexpr std::int64_t kMaxPhotoCount = 100;

// Addresses of photos 1 .. count of a product, at most kMaxPhotoCount of them; none for a
// count below 1.
std::vector<std::string> NewSiteProductImageURLs(std::int64_t nm_id, std::int64_t count);

// Address of a product's page on the marketplace site of a country (compared in lower case):
// "pl" and "sk" the European site of that country, "ru", "kg", "kz", "am", "by" the national
// site, any other the "ru" site; then "/catalog/<nm_id or null>/detail.aspx". Always valid.
null::String NewSiteProductURL(const null::String& country, const null::Int64& nm_id);

// x in its shortest exact decimal form without exponent, with its first "." removed
// (1.5 gives "15", 0.5 "05", 2.25 "225").
std::string FloatNoDot(double x);

// The date of t in its own zone as YYYY-MM-DD.
std::string FormatDate(const base::Time& t);

// A JSON integer, else a JSON string read as an integer with base prefixes; the error of the
// last failed reading.
base::Result<std::int64_t> RawMessageToInt64(std::string_view raw);

}  // namespace models

// Their JSON tables are compiled once, in shk_in_office.cpp.
ULVO_RECORD_EXTERN(models::ShkInOffice)
