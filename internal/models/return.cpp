/*
 * Builds the records of the goods return flow out of sales, product cards and refund data, and
 * turns a filled return request into the input for creating the return. Three generations of goods
 * share the small helpers at the top: links to photos, joined texts and the reason for a refusal.
 * The third generation is made by building the second and adding to it. Money is summed as integer
 * and exponent with overflow checks, never in floating point, so a sum is either exact or an
 * error.
 */
#include "internal/models/return.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "internal/models/shk_in_office.h"
#include "lib/null/decimal.h"

namespace models {

namespace {

// Matches the reader of Decimal64: a fraction longer than 64 bits ends the number there.
constexpr bool kFracOverflow = false;
// The refundable mask of a good that may be returned.
constexpr std::int64_t kRefundable = 1;
// The comment the refund service gets for a good that did not fit and has none.
constexpr std::string_view kDidNotFitComment = "Не подошел товар";

// Why a good cannot be returned, by refundable-mask bit, in the order they are tested.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 5> kNoReturnReasons = {{
    {4, "Товар не подлежит возврату"},
    {2, "Вещь уже возвращалась"},
    {8, "Возврат поставщику"},
    {16, "Истекла дата возврата"},
    {32, "Документ продажи не найден"},
}};

// Only the numbers are handed on; whether either one was null is not visible to the URL builder.
std::vector<std::string> PhotoUrls(const null::Int64& nm_id, const null::Int64& photo_count) {
  return NewSiteProductImageURLs(nm_id.Data, photo_count.Data);
}

// The texts joined with ","; always set, empty for an absent or empty list.
null::String Joined(const std::optional<std::vector<std::string>>& list) {
  std::string out;
  if (list) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      // The separator goes before every text but the first, so {"a", "b"} gives "a,b" and a single
      // text gets no comma.
      if (i > 0) out += ",";
      out += (*list)[i];
    }
  }
  return {std::move(out), true};
}

null::String NoReturnMsg(const null::Int64& mask) {
  // Table order decides, not bit size: mask 6 has bits 4 and 2 set and yields the text of 4,
  // because that entry comes first. Reordering the table changes what staff see.
  for (const auto& [bit, text] : kNoReturnReasons) {
    if ((mask.Data & bit) != 0) return {std::string(text), true};
  }
  // No listed bit is set, as with mask 1, so the message stays null.
  return {};
}

// a × 10^(from - to) for from >= to, or false when it leaves 64 bits.
bool Align(std::int64_t a, std::int64_t from, std::int64_t to, std::int64_t& out) {
  out = a;
  // Zero is the same at any exponent. Leaving early keeps a wide gap between exponents from
  // failing or looping for nothing.
  if (a == 0) return true;
  std::int64_t shift = 0;
  // Exponents are 64-bit as well, so their difference can itself overflow.
  if (__builtin_sub_overflow(from, to, &shift)) return false;
  for (std::int64_t i = 0; i < shift; ++i) {
    // One decimal place per step: 3 moved from exponent 0 to -2 becomes 30, then 300.
    auto [v, ok] = null::MulAddInt64(out, 10, 0);
    if (!ok) return false;  // at most 19 steps before this
    out = v;
  }
  return true;
}

// The exact sum of two decimals at the smaller exponent.
base::Result<null::DecimalParts> AddExact(const null::DecimalParts& a, const null::DecimalParts& b) {
  // The smaller exponent loses no digits. For 12.5 and 3, that is (125, -1) and (3, 0), it is -1;
  // the 3 becomes 30 and the sum is (155, -1), or 15.5.
  const std::int64_t exp = std::min(a.Exp, b.Exp);
  std::int64_t x = 0;
  std::int64_t y = 0;
  if (!Align(a.Int, a.Exp, exp, x) || !Align(b.Int, b.Exp, exp, y)) return base::Fail("decimal overflow");
  // Multiplying by one turns the checked multiply-and-add into a checked addition.
  auto [sum, ok] = null::MulAddInt64(x, 1, y);
  if (!ok) return base::Fail("decimal overflow");
  return null::DecimalParts{sum, exp};
}

}  // namespace

// ---- First generation -----------------------------------------------------------------------

void Claim::SetStatus(const null::Int64& status) {
  Status__ = status;
  // Approval follows from status 2 alone and takes over the status's validity: 2 gives true, 3
  // gives false, and a null status gives a null approval. Setting the status through this method
  // keeps the two in step.
  IsApproved = {status.Data == 2, status.Valid};
}

// Joins three sources: the sale's id and time, the sold item's numbers and price, and the card's
// descriptive texts. The country is needed only for the product link.
ReturnGood NewReturnGood(const null::String& sale_uid, const null::Time& sale_dt, const SaleItemDto& item,
                         const ProductDto& card, const null::String& country) {
  ReturnGood g;
  g.SaleUid = sale_uid;
  g.Dt = sale_dt;
  g.SaleId = item.SaleId;
  g.ShkId = item.ShkId;
  g.StickerId = item.StickerId;
  g.Rid = item.Rid;
  g.Barcode = item.Barcode;
  g.ChrtId = item.ChrtId;
  g.Price = item.Price;
  g.BonusSize = item.BonusSize;
  g.Vat = item.Vat;
  g.TnvedCode = item.TnvedCode;
  g.Size = card.Tech_size;
  g.BrandName = card.Brand_name;
  g.Name = card.Imt_name;
  g.Color = card.Color;
  g.Contents = card.Contents;
  g.Description = card.Imt_descr_name;
  g.ImgUrls = PhotoUrls(card.Nm_id, card.Photo_count);
  g.SiteUrl = NewSiteProductURL(country, card.Nm_id);
  // Set without any test, since this generation has no refundable mask to look at.
  g.CanReturn = {true, true};
  return g;
}

// Adds the amounts exactly, and stops at the first one that cannot be read or that overflows. An
// empty list gives a valid result, not a null one.
base::Result<null::Decimal64> PaymentSum(const std::vector<ReturnPayment>& payments) {
  null::DecimalParts total;
  for (const auto& p : payments) {
    // The amount is parsed from its text form to get the integer and exponent that AddExact works
    // on.
    auto d = null::ParseFloatString(p.PaymentSum.String(), kFracOverflow);
    if (!d) return std::unexpected(d.error());
    auto sum = AddExact(total, *d);
    if (!sum) return std::unexpected(sum.error());
    total = *sum;
  }
  return null::Decimal64{total.Int, total.Exp, true};
}

// Merges the new payments with those already possible, leaving one entry per payment type. Types
// 3, 1, 3 with sums 10, 5 and 2.5 become type 3 with 12.5 and type 1 with 5.
base::Status ReturnRequest::AddPayments(const std::vector<ReturnPayment>& payments) {
  std::vector<ReturnPayment> all = PossiblePayments.value_or(std::vector<ReturnPayment>{});
  all.insert(all.end(), payments.begin(), payments.end());

  std::vector<std::pair<null::Int64, std::vector<ReturnPayment>>> groups;
  // Maps a type to its position in groups. The map alone would sort by type; the vector keeps the
  // order in which types first appeared.
  std::map<null::Int64, std::size_t> index;
  for (const auto& p : all) {
    // The size before the append is the position the new group will get, so the index is right
    // whether or not the type was seen before.
    auto [it, added] = index.try_emplace(p.PaymentTypeId, groups.size());
    if (added) groups.emplace_back(p.PaymentTypeId, std::vector<ReturnPayment>{});
    groups[it->second].second.push_back(p);
  }

  // Starts a fresh list that is set even when there is nothing to merge; the earlier entries live
  // on in the copy made above.
  PossiblePayments.emplace();
  for (const auto& [type, group] : groups) {
    auto sum = PaymentSum(group);
    if (!sum) return std::unexpected(sum.error());
    // Only the type and the sum are carried over, as other details of single payments have no
    // meaning for a total.
    ReturnPayment merged;
    merged.PaymentTypeId = type;
    merged.PaymentSum = *sum;
    PossiblePayments->push_back(std::move(merged));
  }
  return {};
}

// An absent list of goods or payments is treated like an empty one, so the input then simply has
// no items or no payments.
CreateReturnInput NewCreateReturnInput(const ReturnRequest& request) {
  CreateReturnInput in;
  in.Uid = request.Uid;
  if (request.Goods) {
    for (const auto& g : *request.Goods) {
      CreateReturnItem item;
      item.Shk = g.ShkId;
      item.ChrtId = g.ChrtId;
      item.Rid = g.Rid;
      item.Price = g.Price;
      item.Vat = g.Vat;
      item.TnvedCode = g.TnvedCode;
      item.ReasonId = g.ReasonId;
      item.Comment = g.Comment;
      // The standard comment fills in only for this one reason and only when the comment is null
      // or empty; a comment that was typed in is kept.
      if (g.ReasonId.Valid && g.ReasonId.Data == kReasonDidNotFit && (!g.Comment.Valid || g.Comment.Data.empty())) {
        item.Comment = {std::string(kDidNotFitComment), true};
      }
      item.PretentionId = g.PretentionId;
      item.NoBarcode = g.NoBarcode;
      in.Items.push_back(std::move(item));
    }
  }
  if (request.Payments) {
    for (const auto& p : *request.Payments) {
      CreateReturnPayment pay;
      pay.PaymentSum = p.PaymentSum;
      pay.PaymentType = p.PaymentTypeId;
      // Account and bank name go out only with a bank account payment; for other types the context
      // stays at its defaults, even if the request had them filled.
      if (p.PaymentTypeId.Valid && p.PaymentTypeId.Data == kPaymentTypeBankAccount) {
        pay.Context.Account = p.BankAccount;
        pay.Context.BankName = p.BankName;
      }
      in.Payments.push_back(std::move(pay));
    }
  }
  return in;
}

// ---- Second and third generation ------------------------------------------------------------

ReturnGoodV2 NewReturnGoodV2(const WebUser& user, const ReturnGoodDto& dto) {
  ReturnGoodV2 g;
  // A sale without a time gets the current one, so this date is always set but may differ between
  // two calls for the same good.
  g.Dt = dto.Sale.Dt.Valid ? dto.Sale.Dt : null::Time{base::Time::Now(), true};
  g.ShkId = dto.ShkId;
  g.Rid = dto.Rid;
  g.Srid = dto.Srid;
  g.QxStickerId = dto.QxStickerId;
  g.Barcode = dto.Barcode;
  g.Name = dto.Name;
  g.BrandName = dto.BrandName;
  g.Description = dto.Description;
  g.Size = dto.Size;
  g.Price = dto.Price;
  g.Contents = Joined(dto.Contents);
  g.Colors = Joined(dto.Colors);
  g.SiteUrl = NewSiteProductURL(user.OfficeCountry(), dto.NmId);
  g.ImgUrls = PhotoUrls(dto.NmId, dto.PhotoCount);
  // The whole mask must equal 1, not just contain that bit: mask 9 (8 and 1) is not returnable and
  // gets the text of bit 8. A null mask gives a definite false.
  g.CanReturn = {dto.RefundableMask.Valid && dto.RefundableMask.Data == kRefundable, true};
  g.NoReturnMsg = NoReturnMsg(dto.RefundableMask);
  return g;
}

// Wraps the second generation's good and adds the currency and, where there is one, the claim
// details.
ReturnGoodV3 NewReturnGoodV3(const WebUser& user, const ReturnGoodDtoV2& dto) {
  ReturnGoodV3 g;
  g.ReturnGoodV2 = NewReturnGoodV2(user, dto.ReturnGoodDto);
  // NewReturnGoodV2 does not set the next two members, so they are filled here after its result
  // has been assigned; the other way round they would be overwritten.
  g.ReturnGoodV2.NmId = dto.ReturnGoodDto.NmId;
  g.ReturnGoodV2.Recent_sale = dto.ReturnGoodDto.Recent_sale;
  g.Currency = dto.Currency;
  if (const auto& p = dto.PretensionInfo) {
    // Filled by position, so this order has to match the member order of PretensionInfo; swapping
    // two members of the same type there would compile and mix up the values.
    g.PretensionInfo = PretensionInfo{p->UserComment, p->Images, p->Videos, p->OrderDt, p->AvailabilityStatus,
                                      p->StatusId};
  }
  return g;
}

ReturnClaim NewReturnClaim(const WebUser& user, const ReturnClaimDto& dto) {
  ReturnClaim c;
  // Copied as it is, null included; unlike NewReturnGoodV2, there is no fallback to the current
  // time.
  c.Dt = dto.Dt;
  c.ShkId = dto.ShkId;
  c.Rid = dto.Rid;
  c.Srid = dto.Srid;
  c.QxStickerId = dto.QxStickerId;
  c.Barcode = dto.Barcode;
  c.Name = dto.Name;
  c.BrandName = dto.BrandName;
  c.Description = dto.Description;
  c.Contents = Joined(dto.Contents);
  c.Colors = Joined(dto.Colors);
  c.SiteUrl = NewSiteProductURL(user.OfficeCountry(), dto.NmId);
  c.ImgUrls = PhotoUrls(dto.NmId, dto.PhotoCount);
  c.Size = dto.Size;
  c.Price = dto.Price;
  // A claim is offered as returnable without a mask test, and no refusal text is set; its state is
  // carried by the two status members below.
  c.CanReturn = {true, true};
  c.PretentionId = dto.PretentionId;
  c.PretentionImages = dto.PretentionImages;
  c.PretentionVideos = dto.PretentionVideos;
  c.UserComment = dto.UserComment;
  c.Status_id = dto.Status_id;
  c.Availability_status = dto.Availability_status;
  return c;
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::ReturnGoodsInput)
ULVO_RECORD_INSTANCE(models::SaleItemDto)
ULVO_RECORD_INSTANCE(models::PaymentItemDto)
ULVO_RECORD_INSTANCE(models::ServiceDto)
ULVO_RECORD_INSTANCE(models::SaleDto)
ULVO_RECORD_INSTANCE(models::ProductDto)
ULVO_RECORD_INSTANCE(models::Claim)
ULVO_RECORD_INSTANCE(models::ReturnGood)
ULVO_RECORD_INSTANCE(models::ReturnPayment)
ULVO_RECORD_INSTANCE(models::ReturnRequest)
ULVO_RECORD_INSTANCE(models::CreateReturnModel)
ULVO_RECORD_INSTANCE(models::CreateReturnItem)
ULVO_RECORD_INSTANCE(models::PaymentContext)
ULVO_RECORD_INSTANCE(models::CreateReturnPayment)
ULVO_RECORD_INSTANCE(models::CreateReturnInput)
ULVO_RECORD_INSTANCE(models::CreateReturnResultDto)
ULVO_RECORD_INSTANCE(models::CreateReturnError_t)
ULVO_RECORD_INSTANCE(models::ReturnCreateOut_t)
ULVO_RECORD_INSTANCE(models::ReturnSaleDto)
ULVO_RECORD_INSTANCE(models::ReturnGoodDto)
ULVO_RECORD_INSTANCE(models::PretensionInfoDto)
ULVO_RECORD_INSTANCE(models::ReturnGoodDtoV2)
ULVO_RECORD_INSTANCE(models::PretensionInfo)
ULVO_RECORD_INSTANCE(models::ReturnGoodV2)
ULVO_RECORD_INSTANCE(models::ReturnGoodV3)
ULVO_RECORD_INSTANCE(models::ReturnClaimDto)
ULVO_RECORD_INSTANCE(models::ReturnClaim)
ULVO_RECORD_INSTANCE(models::ReturnRid)
ULVO_RECORD_INSTANCE(models::CreateReturnModelInV2)
ULVO_RECORD_INSTANCE(models::CreateReturnModelOutV2)
