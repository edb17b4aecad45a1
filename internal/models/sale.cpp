/*
 * Turns the store's rows of a customer's items into the sale screen's groups, and the items and
 * bags of a sale into JSON lists for SQL parameters. NewSaleViewModel splits the rows by place,
 * and NewShksOnPlace runs each row through NewShkForSale, which masks adult items and works out
 * the price, return and refusal flags. Bag requests go to BagsListToDb, which prices each unit
 * from BAGS, the view of the constant BagCatalog for one moment and country. The sale answer keeps
 * its first error, so a later SetSuccess cannot hide it.
 */
#include "internal/models/sale.h"

#include <array>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>
#include <exception>
#include <utility>

#include "internal/messages/messages.h"
#include "internal/models/shk_in_office.h"
#include "lib/base/format.h"

namespace models {

namespace {

// The product whose first photo stands in for every 18+ item, and the product an 18+ item
// links to, so neither its picture nor its page is shown.
constexpr std::int64_t kAdultPlaceholderNmId = 92646957;
constexpr std::int64_t kAdultLinkNmId = 1;
constexpr std::string_view kAdultItemName = "Товар 18+";
// The refusal reason the sale screen offers by default.
constexpr std::int64_t kDefaultReturnReasonId = 2;

std::vector<std::string> PhotoUrls(const null::Int64& nm_id, const null::Int64& photo_count) {
  return NewSiteProductImageURLs(nm_id.Data, photo_count.Data);
}

}  // namespace

// ---- Items for sale -------------------------------------------------------------------------

null::Int64 PriceInCents(const null::Decimal64& price) {
  constexpr std::int64_t kDigits = 2;
  // With at most two fraction digits, scaling to hundredths loses nothing, so IntPart does it and
  // its failure gives null. Smaller exponents need the rounding below.
  if (price.Exp >= -kDigits) {
    auto [v, ok] = price.IntPart(kDigits);
    if (!ok) return {};
    return {v, true};
  }
  // More than two fraction digits: divide by 10^k and round half away from zero.
  const std::int64_t k = -kDigits - price.Exp;
  // Negating in unsigned arithmetic also covers the lowest 64-bit value, whose magnitude 2^63 has
  // no signed counterpart.
  const std::uint64_t mag = price.Int < 0 ? 0 - static_cast<std::uint64_t>(price.Int) : static_cast<std::uint64_t>(price.Int);
  std::uint64_t q = 0;
  // For a larger k the price is below half a hundredth (2^63 is less than half of 10^20), so q
  // rightly stays 0.
  if (k <= 19) {  // 10^19 is the largest power of ten in 64 unsigned bits
    std::uint64_t d = 1;
    for (std::int64_t i = 0; i < k; ++i) d *= 10;
    q = mag / d;
    const std::uint64_t r = mag % d;
    // Same test as 2 * r >= d, without a doubling that could overflow. 12.345 is Int 12345, Exp
    // -3: k = 1, d = 10, q = 1234, r = 5, so q becomes 1235; -12.345 gives -1235, because the sign
    // is put back only after rounding.
    if (r >= d - r) ++q;
  }
  const auto v = static_cast<std::int64_t>(q);  // q < 2^63: mag / 10 rounded up
  return {price.Int < 0 ? -v : v, true};
}

// A set bit forbids the return, so the answer is the inverse of the bit. With bits 5 (binary 101)
// an office in RU or KZ gets false and one in BY gets true.
null::Bool CanReturn(const WebUser& user, std::int64_t no_return_bits) {
  static constexpr std::array<std::pair<std::string_view, int>, 6> kBits = {{
      {"RU", 0}, {"BY", 1}, {"KZ", 2}, {"KG", 3}, {"AM", 4}, {"PL", 5},
  }};
  std::string country = user.OfficeCountry().Data;
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char can hold.
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (country.size() == 2) {
    for (const auto& [code, bit] : kBits) {
      if (country == code) return {(no_return_bits & (std::int64_t{1} << bit)) == 0, true};
    }
  }
  // Reached for a country outside the table or a code that is not two letters long; the bits are
  // then ignored.
  return {true, true};
}

ShkForSale NewShkForSale(const WebUser& user, const ShkForSaleDto& dto) {
  ShkForSale s;
  s.PaymentType = dto.PaymentType;
  s.PaymentTypeId = dto.PaymentTypeId;
  s.IsPrepayed = dto.IsFullPrepayed;
  s.ShkId = dto.ShkId;
  s.StickerId = dto.StickerId;
  s.Rid = dto.Rid;
  s.Srid = dto.Srid;
  s.ChrtId = dto.ChrtId;
  s.Barcode = dto.Barcode;

  // Either source is enough: the item's own flag or its subject. A null flag counts as not adult,
  // leaving the decision to the subject.
  s.Adult = (dto.IsAdult.Valid && dto.IsAdult.Data) || IsAdultSubject(dto.Subject_id);
  const null::String country = user.OfficeCountry();
  // This branch leaves Size, BrandName, Contents and Description unset, since they could reveal
  // the item. A new descriptive field belongs in the other branch only.
  if (s.Adult) {
    s.Name = {std::string(kAdultItemName), true};
    s.ImgUrls = {NewSiteProductImageURL(kAdultPlaceholderNmId, 1)};
    s.SiteUrl = NewSiteProductURL(country, {kAdultLinkNmId, true});
  } else {
    s.Name = dto.ImtName.Valid ? dto.ImtName : null::String{messages::Get("UnknownItem"), true};
    s.Size = dto.Size;
    s.BrandName = dto.BrandName;
    s.Contents = dto.Contents;
    s.Description = dto.ImtDescription;
    s.ImgUrls = PhotoUrls(dto.NmId, dto.PhotoCount);
    s.SiteUrl = NewSiteProductURL(country, dto.NmId);
  }

  // A null AlreadySold counts as not sold. PriceCent below is filled even for a sold item, so only
  // Price tells the screen that the item is sold.
  if (!(dto.AlreadySold.Valid && dto.AlreadySold.Data)) s.Price = dto.Price;
  s.PriceCent = PriceInCents(dto.Price);
  s.CanReturn = CanReturn(user, dto.NoReturnMap.Data);
  s.IsReturn = {dto.HasReturned.Data, true};
  s.ReturnReasonId = {kDefaultReturnReasonId, true};
  // The flag is null when the shipment kind is unknown. Otherwise it is true only for a
  // supplier-return shipment whose payment type is not a supplier-return one.
  s.DisableReturn = {IsSupplierReturnShipmentKind(dto.Sm_id) && !IsSupplierReturnPaymentType(dto.PaymentType),
                     dto.Sm_id.Valid};
  s.Unrefusable = {(dto.Sale_conditions.Data & 1) != 0, true};
  s.QxItem = dto.QxItem;
  s.SafePackId = dto.SafePackId;
  // The stored minor units become a decimal with exponent -2, so 1550 reads as 15.50. This field
  // is valid even for a null discount, while Discount_orig keeps the null.
  s.Discount = {dto.Discount.Data, -2, true};
  s.Discount_orig = dto.Discount;
  s.Discount_conditions_bitmask = dto.Discount_conditions_bitmask;
  s.SubjectId = dto.Subject_id;
  s.BagId = dto.BagId;
  s.DefectReasons = dto.DefectReasons;
  s.SubstitutionReasons = dto.SubstitutionReasons;
  return s;
}

ShksOnPlace NewShksOnPlace(const null::String& location_name, const null::Int64& location_type,
                           const null::Int64& location_id, const WebUser& user, const ShkForSaleDtoList& items) {
  ShksOnPlace p;
  p.LocationName = location_name;
  p.LocationTypeId = location_type;
  p.Location_id = location_id;
  p.Items.reserve(items.size());
  for (const auto& dto : items) p.Items.push_back(NewShkForSale(user, dto));
  return p;
}

// The group fields are copied from the key and not compared with the items, so the caller must
// pass only items that belong to that key.
SaleViewModel NewSaleViewModel(const null::String& user_id, const ShkForSaleDtoList& items, const WebUser& user,
                               const SaleGroupBy_t& key) {
  SaleViewModel vm;
  vm.IsCourier = key.IsCourier;
  vm.Unrefusable = key.Unrefusable;
  vm.CurrencyCode = key.CurrencyCode;
  vm.Entry = key.Entry;
  vm.OrderShard = key.OrderShard;
  vm.UserId = user_id;

  // The vector keeps the places in order of first occurrence, which the sorted map alone would
  // lose. The map holds positions rather than pointers because growing the vector moves its
  // elements.
  std::vector<std::pair<GroupByLocation_t, ShkForSaleDtoList>> places;
  std::map<GroupByLocation_t, std::size_t> index;
  for (const auto& dto : items) {
    GroupByLocation_t k{dto.LocationName, dto.LocationTypeId, dto.Location_id};
    // places.size() is the slot the next new place will take, so the emplace_back must follow at
    // once. Items at A, B, A give A = 0, B = 1, and the third item joins the first under A.
    auto [it, added] = index.try_emplace(k, places.size());
    if (added) places.emplace_back(k, ShkForSaleDtoList{});
    places[it->second].second.push_back(dto);
  }
  for (const auto& [k, list] : places) {
    vm.ShksOnPlace.push_back(NewShksOnPlace(k.Location, k.LocationType, k.Location_id, user, list));
  }
  return vm;
}

// ---- The sale request -----------------------------------------------------------------------

SaleItemForTranCreate SaleItemForTranCreate::From(const SaleItem& i) {
  // The values are matched by position to the declaration order of SaleItemForTranCreate. Many
  // neighbours share a type, so a swapped pair would still compile; change both places together.
  return {i.Rid,           i.Srid,          i.ShkId,          i.Entry,         i.ChrtId,
          i.Price,         i.CurrencyCode,  i.PaymentTypeId,  i.PaymentType,   i.ReturnReasonId,
          i.ReturnComment, i.DefectReasonId, i.SubstitutionReasonId};
}

bool Unrefusable(const SaleItemPtrList_t& items) {
  for (const auto& i : items) {
    if ((i.Sale_conditions.Data & 1) != 0) return true;
  }
  return false;
}

SaleItemPtrList_t UniqueShk(const SaleItemPtrList_t& items) {
  SaleItemPtrList_t out;
  for (const auto& i : items) {
    bool seen = false;
    // Validity is part of the comparison, so items without an id also collapse into the first of
    // them. The scan is quadratic in the number of distinct ids.
    for (const auto& o : out) seen = seen || o.ShkId == i.ShkId;
    if (!seen) out.push_back(i);
  }
  return out;
}

base::Result<base::SqlValue> Value(const SaleItemPtrList_t& items) {
  std::vector<SaleItemForTranCreate> rows;
  rows.reserve(items.size());
  // Going through From limits the JSON to the transaction's fields and gives them its key names:
  // there Srid is written as "rid" and Rid as "wh_rid".
  for (const auto& i : items) rows.push_back(SaleItemForTranCreate::From(i));
  auto text = base::ToJson(rows);
  if (!text) return std::unexpected(text.error());
  return base::SqlValue(std::move(*text));
}

// ---- Bags -----------------------------------------------------------------------------------

namespace {

// All seven arguments are doubles, so a wrong order compiles silently: RU, UZ, AM, KZ, BY, KG, AZ.
std::map<std::string, BagPrice_t> Prices(double ru, double uz, double am, double kz, double by, double kg, double az) {
  return {{"RU", {ru}}, {"UZ", {uz}}, {"AM", {am}}, {"KZ", {kz}}, {"BY", {by}}, {"KG", {kg}}, {"AZ", {az}}};
}

// Price and Currency stay unset here, because they depend on the country; BAGS fills them in its
// copy.
Bag_t Bag(base::Time nbf, base::Time exp, std::int64_t nm_id, std::int64_t chrt_id, std::string_view name,
          std::string_view barcode, std::map<std::string, BagPrice_t> prices) {
  Bag_t b;
  b.Nbf = nbf;
  b.Exp = exp;
  b.Nm_id = {nm_id, true};
  b.Chrt_id = {chrt_id, true};
  b.Name = {std::string(name), true};
  b.Barcode = {std::string(barcode), true};
  b.CountryPrice = std::move(prices);
  return b;
}

}  // namespace

base::Result<std::string> NewUuidText() {
  try {
    // One generator per thread avoids locking. It is built inside the try, so a failure to
    // construct it is also returned as an error, and the next call on that thread tries again.
    thread_local boost::uuids::random_generator gen;
    return boost::uuids::to_string(gen());
  } catch (const std::exception& e) {
    return base::Fail(std::string("uuid: ") + e.what());
  }
}

const BagList_t& BagCatalog() {
  static const BagList_t catalog = [] {
    const base::Time none;
    // One moment ends the first entry and starts the second. As Exp is exclusive and Nbf
    // inclusive, exactly one of the two applies at any time.
    const base::Time price_switch = base::Time::Date(2024, 12, 10, 0, 0, 0, 0, 0);
    // A zero price still means the bag is on offer in that country. A country missing from the
    // map, such as PL, is not offered the bag at all.
    const auto zero = Prices(0, 0, 0, 0, 0, 0, 0);
    return BagList_t{
        Bag(none, price_switch, 157080896, 261853846, "Пакет майка", "2037666050986",
            Prices(5, 655, 22, 26, 0.17, 5, 0.1)),
        Bag(price_switch, none, 157080896, 261853846, "Пакет майка", "2037666050986", zero),
        Bag(none, none, 144377946, 243570118, "Пакет 22x32", "2037409359888", zero),
        Bag(none, none, 144376875, 243568334, "Пакет металлоцен 40x50", "2037409330825", zero),
        Bag(none, none, 144377664, 243569750, "Пакет 70x56", "2037409343559", zero),
    };
  }();
  return catalog;
}

const std::map<std::string, CurrencyCode_t>& CurrencyByCountry() {
  static const std::map<std::string, CurrencyCode_t> table = {
      {"RU", {"643", "RUB"}}, {"AM", {"051", "AMD"}}, {"AZ", {"944", "AZN"}}, {"BY", {"933", "BYN"}},
      {"KZ", {"398", "KZT"}}, {"KG", {"417", "KGS"}}, {"UZ", {"860", "UZS"}},
  };
  return table;
}

// This is not the inverse of CurrencyByCountry: "985" has a country only here, and "944" and "860"
// fall to the RU default.
std::string CountryOfCurrency(const null::String& currency) {
  // Both spellings the operator's systems use for a code occur ("51" and "051"; the old and
  // the new Belarusian rouble), so the table is by text, not by number.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"51", "AM"}, {"051", "AM"}, {"112", "BY"}, {"933", "BY"},
      {"985", "PL"}, {"398", "KZ"}, {"417", "KG"},
  };
  auto it = table.find(currency.Data);
  return it == table.end() ? "RU" : it->second;
}

std::map<null::Int64, Bag_t> BAGS(const base::Time& t, const null::String& country) {
  std::map<null::Int64, Bag_t> out;
  const auto& currencies = CurrencyByCountry();
  for (const Bag_t& entry : BagCatalog()) {
    // The zero-time checks are needed because an unset Exp would otherwise count as long past. At
    // exactly 2024-12-10 00:00 UTC the first entry is skipped and the second taken, so the RU
    // price goes from 5 to 0.
    if (!entry.Exp.IsZero() && t >= entry.Exp) continue;
    if (!entry.Nbf.IsZero() && t < entry.Nbf) continue;
    auto price = entry.CountryPrice.find(country.Data);
    if (price == entry.CountryPrice.end()) continue;
    // Work on a copy, since the catalogue is constant and shared by all callers.
    Bag_t b = entry;
    b.Price = {price->second.Price, true};
    auto cur = currencies.find(country.Data);
    b.Currency = cur == currencies.end() ? null::String{} : null::String{cur->second.Digits, true};
    // std::move is only a cast here; the key is read before the assignment empties b.
    out[b.Nm_id] = std::move(b);
  }
  return out;
}

base::Result<BagSaleDbList_t> BagsListToDb(const std::vector<BagCount_t>& bags, const WebUser& user,
                                           const base::Time& t) {
  // All counts are checked before any unit is built, so an excessive one costs no work.
  for (const auto& b : bags) {
    if (b.Count.Valid && b.Count.Data > kMaxBagUnits) {
      return base::Fail("Превышен лимит продажи пакетов (1 шт для одного типа).");
    }
  }
  const null::String country = user.OfficeCountry();
  std::vector<BagSaleDb_t> out;
  for (const auto& b : bags) {
    // A null, zero or negative count adds no units, and the bag's id is then not looked up.
    for (std::int64_t n = 0; b.Count.Valid && n < b.Count.Data; ++n) {
      const auto offer = BAGS(t, country);
      auto it = offer.find(b.Nm_id);
      if (it == offer.end()) {
        return base::Fail(base::Sprintf("Неверный идентификатор пакета %v для страны %v", b.Nm_id, country));
      }
      // Each unit is a row of its own with its own id: a count of 3 gives three rows that differ
      // only in Srid.
      auto uuid = NewUuidText();
      if (!uuid) return std::unexpected(uuid.error());
      BagSaleDb_t unit;
      unit.Srid = {std::move(*uuid), true};
      unit.Chrt_id = it->second.Chrt_id;
      unit.Nm_id = it->second.Nm_id;
      unit.Payment_type_id = {kBagPaymentTypeId, true};
      unit.Payment_type = {std::string(kBagPaymentType), true};
      unit.Price = it->second.Price;
      unit.Currency = it->second.Currency;
      unit.Force = b.Force;
      out.push_back(std::move(unit));
    }
  }
  return BagSaleDbList_t(std::move(out));
}

base::Result<base::SqlValue> Value(const BagSaleDbList_t& bags) {
  auto text = base::ToJson(bags);
  if (!text) return std::unexpected(text.error());
  return base::SqlValue(std::move(*text));
}

// ---- The sale answer ------------------------------------------------------------------------

void SaleResp_t::SetSuccess(bool v) {
  if (ErrorMsg_.Valid) return;
  Success_ = {v, true};
  IsSuccess_ = {v, true};
}

void SaleResp_t::SetError(std::string_view text) {
  // This test must run before ErrorMsg_ is set below, as that field marks that an error was
  // already recorded.
  if (!ErrorMsg_.Valid) {
    Success_ = {false, true};
    IsSuccess_ = {false, true};
  }
  // Msg_ is tested separately, so a message set earlier stays while ErrorMsg_ still takes the
  // error text.
  if (!Msg_.Valid) Msg_ = {std::string(text), true};
  if (!ErrorMsg_.Valid) ErrorMsg_ = {std::string(text), true};
  if (!Shks) Shks.emplace();
}

// ---- Card payment ---------------------------------------------------------------------------

null::String MpmCheckResp_t::GetError() const {
  if (ErrorReasonDescription.Valid && !ErrorReasonDescription.Data.empty()) return ErrorReasonDescription;
  if (ErrorReason.Valid && !ErrorReason.Data.empty()) return ErrorReason;
  // The status is returned even for a payment that went through, so a non-empty result does not by
  // itself mean failure; Succeeded decides that.
  return Status;
}

bool Succeeded(const MpmCheckRespList_t& list) {
  // Without this check an empty list would pass the loop and count as paid.
  if (list.empty()) return false;
  for (const auto& p : list) {
    if (!p.Status.Valid || p.Status.Data != "succeeded") return false;
  }
  return true;
}

// ---- Stored confirmation codes --------------------------------------------------------------

base::Status User_hash_code_t::Scan(const base::SqlValue& v) {
  // NULL is a success that keeps the codes already held, so a record reused for several rows would
  // carry over the previous row's codes.
  if (std::holds_alternative<std::nullptr_t>(v)) return {};
  std::string_view text;
  if (const auto* s = std::get_if<std::string>(&v)) {
    text = *s;
  } else if (const auto* b = std::get_if<base::SqlBlob>(&v)) {
    text = b->bytes;
  } else {
    // Only the error text needs this: the value is wrapped by its actual type so that the message
    // can name both type and value.
    base::Arg a;
    if (const auto* i = std::get_if<std::int64_t>(&v)) a = base::Arg(*i);
    if (const auto* d = std::get_if<double>(&v)) a = base::Arg(*d);
    if (const auto* f = std::get_if<bool>(&v)) a = base::Arg(*f);
    if (const auto* t = std::get_if<base::Time>(&v)) a = base::ToArg(*t);
    return base::Fail(base::Sprintf("not supported: %T %v", a, a));
  }
  // Parsing into a separate record keeps the current codes intact when the JSON is malformed.
  User_hash_code_t read;
  if (base::Status st = base::FromJson(text, read); !st) return st;
  *this = std::move(read);
  return {};
}

}  // namespace models

// These lines pair with the ULVO_RECORD_EXTERN list at the end of the header; a record added to
// one list belongs in the other too.
ULVO_RECORD_INSTANCE(models::ShkForSaleDto)
ULVO_RECORD_INSTANCE(models::ShkForSale)
ULVO_RECORD_INSTANCE(models::ShksOnPlace)
ULVO_RECORD_INSTANCE(models::SaleViewModel)
ULVO_RECORD_INSTANCE(models::SaleItem)
ULVO_RECORD_INSTANCE(models::SaleItemForTranCreate)
ULVO_RECORD_INSTANCE(models::BagCount_t)
ULVO_RECORD_INSTANCE(models::CreateSaleModel)
ULVO_RECORD_INSTANCE(models::Bag_t)
ULVO_RECORD_INSTANCE(models::BagSaleDb_t)
ULVO_RECORD_INSTANCE(models::SaleItemResp_t)
ULVO_RECORD_INSTANCE(models::SaleResp_t)
ULVO_RECORD_INSTANCE(models::MpmPayReq_t)
ULVO_RECORD_INSTANCE(models::MpmPayError_t)
ULVO_RECORD_INSTANCE(models::MpmCheckReq_t)
ULVO_RECORD_INSTANCE(models::MpmCheckResp_t)
ULVO_RECORD_INSTANCE(models::AntifraudRatingView)
ULVO_RECORD_INSTANCE(models::AntifraudRatingDto)
ULVO_RECORD_INSTANCE(models::User_hash_code_t)
