#pragma once
// The hand-out (sale) of a customer's items at the counter: the items a store offers for sale
// (`ShkForSaleDto`) and the sale screen's groups built from them (`SaleViewModel`), the sale
// request (`CreateSaleModel`, `SaleItem`) with the lists it hands to the store's sale
// transaction, the answer (`SaleResp_t`), the bags sold at the till (`BagCatalog`, `BAGS`,
// `BagsListToDb`), the currency table, the per-country return rule, the card-payment and
// antifraud records and the customer's stored confirmation codes.
//
// Records are plain values: copy them between threads or keep them under their owner's lock.
// The package tables are constant. Every function is pure (BagsListToDb also draws random
// UUIDs) and safe from any thread; methods change only the record they are called on.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/staff.h"
#include "internal/models/fwd.h"
#include "lib/base/error.h"
#include "lib/base/record.h"
#include "lib/base/sql_value.h"
#include "lib/base/time.h"
#include "lib/null/null.h"

namespace models {

// ---- Items for sale -------------------------------------------------------------------------

// An item of the customer that may be handed out: one row of the store's read of the customer's
// items. The two reason lists are filled by the sale screen, never by the stores.
struct ShkForSaleDto {
  null::Bool IsCourier;
  null::String PaymentType;  // three letters, "CSH"
  null::Int64 PaymentTypeId;
  null::Int64 Rid;  // no store fills it
  null::String Srid;
  null::Int64 ShkId;
  null::String Barcode;
  null::String LocationName;  // online store only
  null::Int64 ChrtId;
  null::Int64 NmId;
  null::Decimal64 Price;  // major currency units
  null::String ImtName;
  null::String ImtDescription;
  null::String Size;
  null::Int64 PhotoCount;
  null::String BrandName;
  null::String Contents;
  null::Int64 NoReturnMap;  // countries where the item may not be returned, see CanReturn
  null::Bool HasReturned;
  null::Int64 StickerId;
  null::Bool IsFullPrepayed;
  null::Bool AlreadySold;
  null::String ExciseShort;
  null::String ExciseActId;
  null::Bool HasExcise;
  null::String CurrencyCode;  // numeric code text, "643"
  null::String Entry;
  null::String OrderShard;
  null::String OrderId;
  null::Int64 Location_id;
  null::Int64 LocationTypeId;
  null::Int64 BagId;
  null::Int64 Sm_id;
  null::Int64 Subject_id;
  null::Int64 Sale_conditions;  // bit 0: the customer may not refuse the item
  null::String QxItem;
  null::Int64 SafePackId;
  null::Int64 Discount;  // minor units (kopecks)
  null::Int64 Discount_conditions_bitmask;
  std::optional<std::vector<std::int64_t>> DefectReasons;
  std::optional<std::vector<std::int64_t>> SubstitutionReasons;
  null::Bool IsAdult;
  null::Bool IsPaid;                 // local store only
  null::Bool NeedPaymentForGiveout;  // local store only
  null::Bool Use_cashback;
  null::Int64 Payment_type_from_qxx_oof;
  null::Int64 Pay_mode_from_qxx_oof;

  ULVO_RECORD(ShkForSaleDto,
              ULVO_FIELD(IsCourier, "is_courier"),
              ULVO_FIELD(PaymentType, "payment_type"),
              ULVO_FIELD(PaymentTypeId, "payment_type_id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(LocationName, "place_name"),
              ULVO_FIELD(ChrtId, "chrtId"),
              ULVO_FIELD(NmId, "nm_id"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(ImtName, "imt_name"),
              ULVO_FIELD(ImtDescription, "imt_descr_name"),
              ULVO_FIELD(Size, "tech_size"),
              ULVO_FIELD(PhotoCount, "photo_count"),
              ULVO_FIELD(BrandName, "brand_name"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(NoReturnMap, "no_return_map"),
              ULVO_FIELD(HasReturned, "has_returned"),
              ULVO_FIELD(StickerId, "qxsticker_id"),
              ULVO_FIELD(IsFullPrepayed, "is_full_prepayed"),
              ULVO_FIELD(AlreadySold, "already_sold"),
              ULVO_FIELD(ExciseShort, "excise_short"),
              ULVO_FIELD(ExciseActId, "excise_act_id"),
              ULVO_FIELD(HasExcise, "has_excise"),
              ULVO_FIELD(CurrencyCode, "currency_code"),
              ULVO_FIELD(Entry, "entry"),
              ULVO_FIELD(OrderShard, "order_shard"),
              ULVO_FIELD(OrderId, "order_id"),
              ULVO_FIELD(Location_id, "location_id"),
              ULVO_FIELD(LocationTypeId, "location_type_id"),
              ULVO_FIELD(BagId, "bag_id"),
              ULVO_FIELD(Sm_id, "sm_id"),
              ULVO_FIELD(Subject_id, "subject_id"),
              ULVO_FIELD(Sale_conditions, "sale_conditions"),
              ULVO_FIELD(QxItem, "qx_item"),
              ULVO_FIELD(SafePackId, "sfpack_id"),
              ULVO_FIELD(Discount, "discount"),
              ULVO_FIELD(Discount_conditions_bitmask, "discount_conditions_bitmask"),
              ULVO_FIELD(DefectReasons, "defect_reasons"),
              ULVO_FIELD(SubstitutionReasons, "substitution_reasons"),
              ULVO_FIELD(IsAdult, "is_adult"),
              ULVO_FIELD(IsPaid, "is_paid"),
              ULVO_FIELD(NeedPaymentForGiveout, "need_payment_for_giveout"),
              ULVO_FIELD(Use_cashback, "use_cashback"),
              ULVO_FIELD(Payment_type_from_qxx_oof, "payment_type_from_qxx_oof"),
              ULVO_FIELD(Pay_mode_from_qxx_oof, "pay_mode_from_qxx_oof"));
};


// An item as the sale screen shows it; built by NewShkForSale.
struct ShkForSale {
  null::String PaymentType;
  null::Int64 PaymentTypeId;
  null::Bool IsPrepayed;
  null::Int64 ShkId;
  null::Int64 StickerId;
  null::Int64 Rid;
  null::String Srid;
  null::Int64 ChrtId;
  null::String Barcode;
  null::String Name;
  null::String Size;
  null::String BrandName;
  null::String Contents;
  null::String Description;
  null::Decimal64 Price;  // null once the item counts as sold
  null::Int64 PriceCent;  // hundredths, rounded
  null::Bool CanReturn;
  null::Bool IsReturn;
  std::vector<std::string> ImgUrls;
  null::String SiteUrl;
  null::Int64 ReturnReasonId;
  null::Bool DisableReturn;
  bool Adult = false;
  null::Bool Unrefusable;
  null::String QxItem;
  null::Int64 SafePackId;
  null::Decimal64 Discount;  // major units
  null::Int64 Discount_orig;  // minor units, as stored
  null::Int64 Discount_conditions_bitmask;
  null::Int64 SubjectId;
  null::Int64 BagId;
  std::optional<std::vector<std::int64_t>> DefectReasons;
  std::optional<std::vector<std::int64_t>> SubstitutionReasons;

  ULVO_RECORD(ShkForSale,
              ULVO_FIELD(PaymentType, "paymentType"),
              ULVO_FIELD(PaymentTypeId, "paymentTypeId"),
              ULVO_FIELD(IsPrepayed, "isPrepayed"),
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(StickerId, "stickerId"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(ChrtId, "chrtId"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Size, "size"),
              ULVO_FIELD(BrandName, "brandName"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Description, "description"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(PriceCent, "price_cent"),
              ULVO_FIELD(CanReturn, "canReturn"),
              ULVO_FIELD(IsReturn, "isReturn"),
              ULVO_FIELD(ImgUrls, "imgUrls"),
              ULVO_FIELD(SiteUrl, "siteUrl"),
              ULVO_FIELD(ReturnReasonId, "returnReasonId"),
              ULVO_FIELD(DisableReturn, "disableReturn"),
              ULVO_FIELD(Adult, "isAdult"),
              ULVO_FIELD(Unrefusable, "unrefusable"),
              ULVO_FIELD(QxItem, "qxItem"),
              ULVO_FIELD(SafePackId, "safePackId"),
              ULVO_FIELD(Discount, "discount"),
              ULVO_FIELD(Discount_orig, "discount_orig"),
              ULVO_FIELD(Discount_conditions_bitmask, "discountConditionsBitmask"),
              ULVO_FIELD(SubjectId, "subject_id"),
              ULVO_FIELD(BagId, "bagId"),
              ULVO_FIELD(DefectReasons, "defect_reasons"),
              ULVO_FIELD(SubstitutionReasons, "substitution_reasons"));
};

// The items of one place on the sale screen.
struct ShksOnPlace {
  null::String LocationName;
  null::Int64 LocationTypeId;
  null::Int64 Location_id;
  std::vector<ShkForSale> Items;

  ULVO_RECORD(ShksOnPlace,
              ULVO_FIELD(LocationName, "locationName"),
              ULVO_FIELD(LocationTypeId, "locationTypeId"),
              ULVO_FIELD(Location_id, "locationId"),
              ULVO_FIELD(Items, "items"));
};

// One group of the sale screen: the items of one customer that are sold together.
struct SaleViewModel {
  null::Bool IsCourier;
  null::Bool Unrefusable;
  null::String CurrencyCode;
  null::String Entry;
  null::String OrderShard;
  null::String UserId;
  std::vector<::models::ShksOnPlace> ShksOnPlace;

  ULVO_RECORD(SaleViewModel,
              ULVO_FIELD(IsCourier, "isCourier"),
              ULVO_FIELD(Unrefusable, "unrefusable"),
              ULVO_FIELD(CurrencyCode, "currencyCode"),
              ULVO_FIELD(Entry, "entry"),
              ULVO_FIELD(OrderShard, "orderShard"),
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(ShksOnPlace, "shksOnPlace"));
};

using SaleViewModelList = std::vector<SaleViewModel>;

// The key by which the caller splits a customer's items into sale groups.
struct SaleGroupBy_t {
  null::Bool IsCourier;
  null::Bool Unrefusable;
  null::String CurrencyCode;
  null::String Entry;
  null::String OrderShard;
  auto operator<=>(const SaleGroupBy_t&) const = default;
};

// The key of one place inside a sale group.
struct GroupByLocation_t {
  null::String Location;
  null::Int64 LocationType;
  null::Int64 Location_id;
  auto operator<=>(const GroupByLocation_t&) const = default;
};

// The group's fields from the key, its places in the order they first occur among the items
// and the items of each place in their order.
SaleViewModel NewSaleViewModel(const null::String& user_id, const ShkForSaleDtoList& items, const WebUser& user,
                               const SaleGroupBy_t& key);
ShksOnPlace NewShksOnPlace(const null::String& location_name, const null::Int64& location_type,
                           const null::Int64& location_id, const WebUser& user, const ShkForSaleDtoList& items);
// Adult items are masked ("Товар 18+", placeholder photo, link to product 1).
ShkForSale NewShkForSale(const WebUser& user, const ShkForSaleDto& dto);

// Whether an item with the no-return bits may be returned in the office's country: RU bit 0,
// BY 1, KZ 2, KG 3, AM 4, PL 5 must be clear; other countries always may. Always valid.
null::Bool CanReturn(const WebUser& user, std::int64_t no_return_bits);

// The price in hundredths of the currency unit, rounded half away from zero (a null price
// gives 0); null when it does not fit 64 bits.
null::Int64 PriceInCents(const null::Decimal64& price);

// ---- The sale request -----------------------------------------------------------------------

// One item of the sale. Only the item and the refusal fields come from the request body; the
// rest is filled by the sale from the items re-read from the store, so a client cannot set a
// price or a payment type.
struct SaleItem {
  null::Int64 Rid;
  null::String Srid;
  null::Int64 ShkId;
  null::String Entry;
  null::Int64 ChrtId;
  null::Decimal64 Price;
  null::String CurrencyCode;
  null::Int64 PaymentTypeId;
  null::String PaymentType;
  null::Int64 ReturnReasonId;  // set: the customer refuses the item
  null::String ReturnComment;
  null::Int64 DefectReasonId;
  null::Int64 SubstitutionReasonId;
  null::Int64 Sale_conditions;
  null::Bool IsFullPrepayed;
  null::Int64 Payment_type_from_qxx_oof;
  null::Int64 Pay_mode_from_qxx_oof;
  null::Int64 Discount;
  null::Int64 Discount_conditions_bitmask;
  null::Bool Use_cashback;
  null::String Error;  // payment failure of this item

  ULVO_RECORD(SaleItem,
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(ReturnReasonId, "returnReasonId"),
              ULVO_FIELD(ReturnComment, "returnComment"),
              ULVO_FIELD(DefectReasonId, "defectReasonId"),
              ULVO_FIELD(SubstitutionReasonId, "substitutionReasonId"));
};

// A sale item as the store's sale transaction reads it.
struct SaleItemForTranCreate {
  null::Int64 Rid;
  null::String Srid;
  null::Int64 ShkId;
  null::String Entry;
  null::Int64 ChrtId;
  null::Decimal64 Price;
  null::String CurrencyCode;
  null::Int64 PaymentTypeId;
  null::String PaymentType;
  null::Int64 ReturnReasonId;
  null::String ReturnComment;
  null::Int64 DefectReasonId;
  null::Int64 SubstitutionReasonId;

  ULVO_RECORD(SaleItemForTranCreate,
              ULVO_FIELD(Rid, "wh_rid"),
              ULVO_FIELD(Srid, "rid"),
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(Entry, "entry"),
              ULVO_FIELD(ChrtId, "chrt_id"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(CurrencyCode, "currency_code"),
              ULVO_FIELD(PaymentTypeId, "payment_type_id"),
              ULVO_FIELD(PaymentType, "payment_type"),
              ULVO_FIELD(ReturnReasonId, "cancel_reason_id"),
              ULVO_FIELD(ReturnComment, "cancel_comment"),
              ULVO_FIELD(DefectReasonId, "defect_reason_id"),
              ULVO_FIELD(SubstitutionReasonId, "substitution_reason_id"));

  static SaleItemForTranCreate From(const SaleItem& item);
};


// Some item may not be refused (bit 0 of its sale conditions).
bool Unrefusable(const SaleItemPtrList_t& items);
// The items in order, only the first of each shk id (number and validity equal).
SaleItemPtrList_t UniqueShk(const SaleItemPtrList_t& items);
// The JSON text of the items in the transaction's form ("[]" when empty), as an SQL parameter.
base::Result<base::SqlValue> Value(const SaleItemPtrList_t& items);

// Bags asked for in a sale request.
struct BagCount_t {
  null::Int64 Nm_id;
  null::Int64 Count;  // units
  null::Bool Force;   // sell even when the customer bought nothing here today

  ULVO_RECORD(BagCount_t,
              ULVO_FIELD(Nm_id, "nmId"),
              ULVO_FIELD(Count, "count"),
              ULVO_FIELD(Force, "force"));
};

// The sale request body.
struct CreateSaleModel {
  null::String UserId;  // the customer
  SaleItemPtrList_t SaleItems;
  null::String Uuid;  // the sale's transaction id
  std::optional<std::vector<BagCount_t>> Bagsss;
  std::optional<std::vector<std::int64_t>> ShkLost;  // items the staff report as lost
  null::String Code;  // the customer's confirmation code

  ULVO_RECORD(CreateSaleModel,
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(SaleItems, "saleItems"),
              ULVO_FIELD(Uuid, "uuid"),
              ULVO_FIELD(Bagsss, "bags"),
              ULVO_FIELD(ShkLost, "shkLost"),
              ULVO_FIELD(Code, "code"));
};

// ---- Bags -----------------------------------------------------------------------------------

struct BagPrice_t {
  double Price = 0;  // major units of the country's currency
};

// A bag product offered at the till.
struct Bag_t {
  base::Time Nbf;  // valid from; the zero time: no lower bound
  base::Time Exp;  // valid until, exclusive; the zero time: no upper bound
  null::Int64 Nm_id;
  null::Int64 Chrt_id;
  null::String Name;
  null::String Barcode;
  null::Float64 Price;     // major units, for one country (BAGS)
  null::String Currency;   // numeric currency code text (BAGS)
  std::map<std::string, BagPrice_t> CountryPrice;  // by two-letter country code

  ULVO_RECORD(Bag_t,
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Currency, "currency_iso"));
};

using BagList_t = std::vector<Bag_t>;

// One bag unit sold with a sale.
struct BagSaleDb_t {
  null::String Srid;  // a new random UUID per unit
  null::Int64 Chrt_id;
  null::Int64 Nm_id;
  null::Int64 Payment_type_id;
  null::String Payment_type;
  null::Float64 Price;  // major units
  null::String Currency;
  null::Bool Force;

  ULVO_RECORD(BagSaleDb_t,
              ULVO_FIELD(Srid, "rid"),
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Payment_type_id, "payment_type_id"),
              ULVO_FIELD(Payment_type, "payment_type"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Currency, "currency_iso"),
              ULVO_FIELD(Force, "force"));
};


// The JSON text of the bag units, as an SQL parameter: "[]" when empty, null when absent.
base::Result<base::SqlValue> Value(const BagSaleDbList_t& bags);

// The payment kind of a bag unit: paid at the till.
inline constexpr std::int64_t kBagPaymentTypeId = 22;
inline constexpr std::string_view kBagPaymentType = "CSP";
// Most units of one bag a sale request may ask for; far above what a till sells (the store
// refuses a second unit of one article anyway), it keeps a request from making millions.
inline constexpr std::int64_t kMaxBagUnits = 1000;

// The bags of the package, in catalogue order. Entries 1 and 2 are one bag before and after
// its price switch on 2024-12-10 00:00 UTC.
const BagList_t& BagCatalog();

// The bags on offer at t in the country (exact code, no case folding), by nm_id, each with the
// country's price and currency; a later entry of one nm_id replaces an earlier one.
std::map<null::Int64, Bag_t> BAGS(const base::Time& t, const null::String& country);

// One unit per bag asked for, priced from BAGS at t for the user's office country. A count
// above kMaxBagUnits, or a bag the country does not sell, fails and gives no list; no units
// give an empty list.
base::Result<BagSaleDbList_t> BagsListToDb(const std::vector<BagCount_t>& bags, const WebUser& user,
                                           const base::Time& t);

// A currency: the three-digit numeric code and the three letters.
struct CurrencyCode_t {
  std::string Digits;
  std::string String;
};

// The currencies of the countries served, by two-letter country code.
const std::map<std::string, CurrencyCode_t>& CurrencyByCountry();

// The country whose limits and rules apply to an amount in the currency, by the exact text of
// the numeric code: "51"/"051" AM, "112"/"933" BY, "985" PL, "398" KZ, "417" KG; every other
// text (an unset code included) RU.
std::string CountryOfCurrency(const null::String& currency);

// ---- The sale answer ------------------------------------------------------------------------

// The result of one item of the sale.
struct SaleItemResp_t {
  null::Int64 ShkId;
  null::Bool IsSold;
  null::Bool IsCancel;
  null::Bool IsPayed;
  null::String ErrorMsg;

  ULVO_RECORD(SaleItemResp_t,
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(IsSold, "isSold"),
              ULVO_FIELD(IsCancel, "isCancel"),
              ULVO_FIELD(IsPayed, "isPayed"),
              ULVO_FIELD(ErrorMsg, "errorMsg"));
};

// The sale answer. The pairs success/isSuccess and msg/errorMsg carry the same values for the
// two generations of the browser application.
struct SaleResp_t {
  null::Bool Success_;
  null::String Msg_;
  null::Bool IsSuccess_;
  null::String ErrorMsg_;
  null::Int64 ErrorCode;
  std::optional<std::vector<SaleItemResp_t>> Shks;
  BagSaleDbList_t Bags;

  ULVO_RECORD(SaleResp_t,
              ULVO_FIELD(Success_, "success"),
              ULVO_FIELD(Msg_, "msg"),
              ULVO_FIELD(IsSuccess_, "isSuccess"),
              ULVO_FIELD(ErrorMsg_, "errorMsg"),
              ULVO_FIELD(ErrorCode, "errorCode"),
              ULVO_FIELD(Shks, "shks"),
              ULVO_FIELD(Bags, "bags"));

  // Sets both success flags, unless an error was set.
  void SetSuccess(bool v);
  // The first error wins: clears the success flags and sets both texts unless already set;
  // an absent item list becomes empty.
  void SetError(std::string_view text);
};

// ---- Card payment ---------------------------------------------------------------------------

// A payment request for one item.
struct MpmPayReq_t {
  null::String Rid;
  null::Int64 Sum;  // minor units
  null::String Currency;
  null::String UserId;
  null::String CardId;
  null::String CallbackUrl;
  null::Bool BypassBalance;
  null::Bool ForceBalance;
  null::String PayType;
  null::Bool NotifyOnFail;
  null::Int64 PaymentMethod;
  null::String PaymentSource;
  null::Int64 Discount;
  null::Int64 DiscountConditionsBitmask;
  null::Bool UseCashback;

  ULVO_RECORD(MpmPayReq_t,
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Sum, "sum"),
              ULVO_FIELD(Currency, "currency"),
              ULVO_FIELD(UserId, "user_id"),
              ULVO_FIELD(CardId, "card_id"),
              ULVO_FIELD(CallbackUrl, "callback_url"),
              ULVO_FIELD(BypassBalance, "bypass_balance"),
              ULVO_FIELD(ForceBalance, "force_balance"),
              ULVO_FIELD(PayType, "pay_type"),
              ULVO_FIELD(NotifyOnFail, "notify_on_fail"),
              ULVO_FIELD(PaymentMethod, "payment_method"),
              ULVO_FIELD(PaymentSource, "payment_source"),
              ULVO_FIELD(Discount, "discount"),
              ULVO_FIELD(DiscountConditionsBitmask, "discount_conditions_bitmask"),
              ULVO_FIELD(UseCashback, "use_cashback"));
};

// The body of a refused payment request.
struct MpmPayError_t {
  null::String Error;
  null::String RequestId;

  ULVO_RECORD(MpmPayError_t,
              ULVO_FIELD(Error, "error"),
              ULVO_FIELD(RequestId, "request_id"));
};

// A status request for the payments of a customer.
struct MpmCheckReq_t {
  null::String UserId;
  std::optional<std::vector<std::string>> Rids;

  ULVO_RECORD(MpmCheckReq_t,
              ULVO_FIELD(UserId, "user_id"),
              ULVO_FIELD(Rids, "rids"));
};

// The status of one payment.
struct MpmCheckResp_t {
  null::String Rid;
  null::String TransactionId;
  null::String Status;
  null::String ErrorReason;
  null::String ErrorReasonDescription;
  null::String Link3ds;
  null::String PaymentSystem;
  null::Int64 Discount;
  null::Bool Refunded;
  null::Int64 Sum;
  null::Bool LendOut;  // the payment may be deferred

  ULVO_RECORD(MpmCheckResp_t,
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(TransactionId, "transaction_id"),
              ULVO_FIELD(Status, "status"),
              ULVO_FIELD(ErrorReason, "error_reason"),
              ULVO_FIELD(ErrorReasonDescription, "error_reason_description"),
              ULVO_FIELD(Link3ds, "3ds_link"),
              ULVO_FIELD(PaymentSystem, "payment_system"),
              ULVO_FIELD(Discount, "discount"),
              ULVO_FIELD(Refunded, "refunded"),
              ULVO_FIELD(Sum, "sum"),
              ULVO_FIELD(LendOut, "lend_out"));

  // The most specific failure text: the description, else the reason (each when not empty),
  // else the status.
  null::String GetError() const;
};

using MpmCheckRespList_t = std::vector<MpmCheckResp_t>;

// The list is not empty and every payment is exactly "succeeded".
bool Succeeded(const MpmCheckRespList_t& list);

// ---- Antifraud ------------------------------------------------------------------------------

struct AntifraudRatingView {
  std::string UserID;
  double Rating = 0;

  ULVO_RECORD(AntifraudRatingView,
              ULVO_FIELD(UserID, "user_id"),
              ULVO_FIELD(Rating, "rating"));
};

// The antifraud service's rating of a customer.
struct AntifraudRatingDto {
  std::string UserID;
  double Rating = 0;

  ULVO_RECORD(AntifraudRatingDto,
              ULVO_FIELD(UserID, "UserId"),
              ULVO_FIELD(Rating, "rating"));

  AntifraudRatingView ToView() const { return {UserID, Rating}; }
};

// ---- Stored confirmation codes --------------------------------------------------------------

// A customer's stored confirmation codes (their digests) for one day.
struct User_hash_code_t {
  std::optional<std::vector<std::string>> Code_v1;

  ULVO_RECORD(User_hash_code_t, ULVO_FIELD(Code_v1, "code_v1"));

  // Reads the store column: NULL changes nothing, a text or bytes is the JSON object
  // {"code_v1": [...]}, any other value fails with "not supported: <type> <value>". A failed
  // read changes nothing.
  base::Status Scan(const base::SqlValue& v);
};

// A random UUID text (for sale transactions and units); the generator reads the system's entropy
// source, and its failure is the error. Safe from any thread.
base::Result<std::string> NewUuidText();

}  // namespace models

// Their JSON tables are compiled once, in sale.cpp.
ULVO_RECORD_EXTERN(models::ShkForSaleDto)
ULVO_RECORD_EXTERN(models::ShkForSale)
ULVO_RECORD_EXTERN(models::ShksOnPlace)
ULVO_RECORD_EXTERN(models::SaleViewModel)
ULVO_RECORD_EXTERN(models::SaleItem)
ULVO_RECORD_EXTERN(models::SaleItemForTranCreate)
ULVO_RECORD_EXTERN(models::BagCount_t)
ULVO_RECORD_EXTERN(models::CreateSaleModel)
ULVO_RECORD_EXTERN(models::Bag_t)
ULVO_RECORD_EXTERN(models::BagSaleDb_t)
ULVO_RECORD_EXTERN(models::SaleItemResp_t)
ULVO_RECORD_EXTERN(models::SaleResp_t)
ULVO_RECORD_EXTERN(models::MpmPayReq_t)
ULVO_RECORD_EXTERN(models::MpmPayError_t)
ULVO_RECORD_EXTERN(models::MpmCheckReq_t)
ULVO_RECORD_EXTERN(models::MpmCheckResp_t)
ULVO_RECORD_EXTERN(models::AntifraudRatingView)
ULVO_RECORD_EXTERN(models::AntifraudRatingDto)
ULVO_RECORD_EXTERN(models::User_hash_code_t)
