#pragma once
// Returns a customer brings to the counter, in three generations served by their own routes:
// the first builds the returnable goods from the sale-source service's sales and the content
// service's product cards and creates the return with the refund service; the second and third
// take the returnable goods and the defect claims straight from the refund service.
//
// Records are plain values: copy them between threads or keep them under their owner's lock.
// The builders are pure and safe from any thread; methods change only their own record.
// Bank names and accounts of a return's payments must never be logged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/models/staff.h"
#include "lib/base/error.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// ---- First generation: what the services send ----------------------------------------------

// Body of the returnable-goods request.
struct ReturnGoodsInput {
  null::String QxUserId;
  null::Time DateFrom;
  null::Time DateTo;

  ULVO_RECORD(ReturnGoodsInput,
              ULVO_FIELD(QxUserId, "qxUserId"),
              ULVO_FIELD(DateFrom, "dateFrom"),
              ULVO_FIELD(DateTo, "dateTo"));
};

struct SaleItemDto {
  null::Int64 Rid;
  null::String Srid;
  null::Int64 ShkId;
  null::Int64 ChrtId;
  null::Int64 NmId;
  null::Decimal64 Price;
  null::String Barcode;
  null::Int64 StickerId;
  null::Int64 NoReturnMap;
  null::String TnvedCode;
  null::Decimal64 BonusSize;
  null::Int64 Vat;
  null::Int64 SaleId;

  ULVO_RECORD(SaleItemDto,
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(ChrtId, "chrt_id"),
              ULVO_FIELD(NmId, "nm_id"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(StickerId, "qxsticker_id"),
              ULVO_FIELD(NoReturnMap, "no_return_map"),
              ULVO_FIELD(TnvedCode, "tnved_cod"),
              ULVO_FIELD(BonusSize, "bonus_size"),
              ULVO_FIELD(Vat, "vat"),
              ULVO_FIELD(SaleId, "sale_id"));
};

struct PaymentItemDto {
  null::Decimal64 PaymentSum;
  null::Int64 PaymentId;
  null::Int64 PaymentTypeId;

  ULVO_RECORD(PaymentItemDto,
              ULVO_FIELD(PaymentSum, "payment_sum"),
              ULVO_FIELD(PaymentId, "payment_id"),
              ULVO_FIELD(PaymentTypeId, "payment_type_id"));
};

struct ServiceDto {
  null::String Serv_type;
  null::Float64 Price;
  null::Int64 Serv_id;
  null::Int64 Qxsrv_id;

  ULVO_RECORD(ServiceDto,
              ULVO_FIELD(Serv_type, "serv_type"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Serv_id, "serv_id"),
              ULVO_FIELD(Qxsrv_id, "qxsrv_id"));
};

// A sale as the sale-source service sends it.
struct SaleDto {
  null::String Uid;
  null::String Storned_uid;
  null::Int64 QxUserId;
  null::String UserId;
  null::Time Tran_dt;
  null::String CurrencyCode;
  null::Int64 OfficeId;
  null::Int64 Dtask_id;
  null::Int64 Courier_id;
  null::Time Dt;
  null::Int64 EmployeeId;
  null::Int64 Source_doc_type_id;
  null::Int64 Wd_shift_id;
  std::optional<std::vector<SaleItemDto>> SaleItems;
  std::optional<std::vector<PaymentItemDto>> Payments;
  std::optional<std::vector<ServiceDto>> Service;

  ULVO_RECORD(SaleDto,
              ULVO_FIELD(Uid, "uid"),
              ULVO_FIELD(Storned_uid, "storned_uid"),
              ULVO_FIELD(QxUserId, "qxuser_id"),
              ULVO_FIELD(UserId, "user_id"),
              ULVO_FIELD(Tran_dt, "tran_dt"),
              ULVO_FIELD(CurrencyCode, "currency"),
              ULVO_FIELD(OfficeId, "office_id"),
              ULVO_FIELD(Dtask_id, "dtask_id"),
              ULVO_FIELD(Courier_id, "courier_id"),
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(EmployeeId, "employee_id"),
              ULVO_FIELD(Source_doc_type_id, "source_doc_type_id"),
              ULVO_FIELD(Wd_shift_id, "wd_shift_id"),
              ULVO_FIELD(SaleItems, "sale"),
              ULVO_FIELD(Payments, "payment"),
              ULVO_FIELD(Service, "service"));
};

// A product card of the content service, matched to a sale item by chrt_id.
struct ProductDto {
  null::Int64 Chrt_id;
  null::String Tnved_cod;
  null::Int64 No_return_map;
  null::Int64 Photo_count;
  null::Int64 Subject_id;
  null::String Brand_name;
  null::String Imt_name;
  null::String Tech_size;
  null::Int64 Nm_id;
  null::Int64 Imt_id;
  null::Int64 Root_subject_id;
  null::String Imt_descr_name;
  null::String Article;
  null::String Contents;
  null::String Color;

  ULVO_RECORD(ProductDto,
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Tnved_cod, "tnved_cod"),
              ULVO_FIELD(No_return_map, "no_return_map"),
              ULVO_FIELD(Photo_count, "photo_count"),
              ULVO_FIELD(Subject_id, "subject_id"),
              ULVO_FIELD(Brand_name, "brand_name"),
              ULVO_FIELD(Imt_name, "imt_name"),
              ULVO_FIELD(Tech_size, "tech_size"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Imt_id, "imt_id"),
              ULVO_FIELD(Root_subject_id, "root_subject_id"),
              ULVO_FIELD(Imt_descr_name, "imt_descr_name"),
              ULVO_FIELD(Article, "article"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Color, "color"));
};

// ---- First generation: the screen and the create request -----------------------------------

// A defect claim attached to a returned good.
struct Claim {
  null::Int64 Id;
  null::Int64 Rid;
  null::Time Dt;
  null::Int64 Status__;
  null::Bool Latest;
  std::optional<std::vector<std::string>> Photos;
  null::String UserComment;
  null::Bool IsApproved;

  ULVO_RECORD(Claim,
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(Status__, "status"),
              ULVO_FIELD(Latest, "latest"),
              ULVO_FIELD(Photos, "photos"),
              ULVO_FIELD(UserComment, "user_comment"),
              ULVO_FIELD(IsApproved, "isApproved"));

  // The status, and approved when it is 2; both with the status's validity.
  void SetStatus(const null::Int64& status);
};

// A sold item that may be returned. "imgUrls" and "claim" are left out while empty.
struct ReturnGood {
  null::String SaleUid;
  null::Time Dt;
  null::Int64 SaleId;
  null::Int64 ShkId;
  null::Int64 StickerId;
  null::Int64 Rid;
  null::String Barcode;
  null::Int64 ChrtId;
  null::String Article;
  null::String Size;
  null::String BrandName;
  null::String Name;
  null::String Color;
  null::String Contents;
  null::String Description;
  null::Decimal64 Price;
  null::Decimal64 BonusSize;
  null::Int64 Vat;
  null::String TnvedCode;
  std::vector<std::string> ImgUrls;
  null::String SiteUrl;
  null::Bool CanReturn;
  null::String NoReturnMsg;
  null::Int64 PretentionId;
  null::Int64 ReasonId;
  null::String Comment;
  null::Bool NoBarcode;
  null::Decimal64 ReturnServicePrice;
  std::optional<::models::Claim> Claim;

  ULVO_RECORD(ReturnGood,
              ULVO_FIELD(SaleUid, "saleUid"),
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(SaleId, "saleId"),
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(StickerId, "stickerId"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(ChrtId, "chrtId"),
              ULVO_FIELD(Article, "article"),
              ULVO_FIELD(Size, "size"),
              ULVO_FIELD(BrandName, "brandName"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Color, "color"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Description, "description"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(BonusSize, "bonusSize"),
              ULVO_FIELD(Vat, "vat"),
              ULVO_FIELD(TnvedCode, "tnvedCode"),
              ULVO_FIELD(ImgUrls, "imgUrls", base::kOmitEmpty),
              ULVO_FIELD(SiteUrl, "siteUrl"),
              ULVO_FIELD(CanReturn, "canReturn"),
              ULVO_FIELD(NoReturnMsg, "noReturnMsg"),
              ULVO_FIELD(PretentionId, "pretentionId"),
              ULVO_FIELD(ReasonId, "reasonId"),
              ULVO_FIELD(Comment, "comment"),
              ULVO_FIELD(NoBarcode, "noBarcode"),
              ULVO_FIELD(ReturnServicePrice, "returnServicePrice"),
              ULVO_FIELD(Claim, "claim", base::kOmitEmpty));

  // The mask and the bit share no set bit.
  static bool IsReturnable(std::int64_t mask, std::int64_t bit) { return (mask & bit) == 0; }
};

// A good of a sale, from the sale's item and the item's product card.
ReturnGood NewReturnGood(const null::String& sale_uid, const null::Time& sale_dt, const SaleItemDto& item,
                         const ProductDto& card, const null::String& country);

struct ReturnPayment {
  null::Int64 PaymentTypeId;
  null::Decimal64 PaymentSum;
  null::String BankName;     // payment type 16 only
  null::String BankAccount;  // payment type 16 only

  ULVO_RECORD(ReturnPayment,
              ULVO_FIELD(PaymentTypeId, "paymentTypeId"),
              ULVO_FIELD(PaymentSum, "paymentSum"),
              ULVO_FIELD(BankName, "bankName"),
              ULVO_FIELD(BankAccount, "bankAccount"));
};

// The exact decimal total of the payments. A null sum fails with the decimal reader's error;
// a total beyond 64 bits fails with "decimal overflow".
base::Result<null::Decimal64> PaymentSum(const std::vector<ReturnPayment>& payments);

// One return request of the screen.
struct ReturnRequest {
  null::String Uid;
  null::String Dt;
  std::optional<std::vector<ReturnGood>> Goods;
  std::optional<std::vector<ReturnPayment>> PossiblePayments;
  std::optional<std::vector<ReturnPayment>> Payments;

  ULVO_RECORD(ReturnRequest,
              ULVO_FIELD(Uid, "uid"),
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(Goods, "goods"),
              ULVO_FIELD(PossiblePayments, "possiblePayments"),
              ULVO_FIELD(Payments, "payments"));

  // Adds the payments to the possible ones, then keeps one per payment type with the type's
  // total (types in the order they first occur). When a total fails, its error is returned
  // and the possible payments hold the types totalled before it.
  base::Status AddPayments(const std::vector<ReturnPayment>& payments);
};

// Body of the first-generation create request.
struct CreateReturnModel {
  null::String QxUserId;
  std::optional<std::vector<ReturnRequest>> ReturnRequests;

  ULVO_RECORD(CreateReturnModel,
              ULVO_FIELD(QxUserId, "qxUserId"),
              ULVO_FIELD(ReturnRequests, "returnRequests"));
};

struct CreateReturnItem {
  null::Int64 Shk;
  null::Int64 ChrtId;
  null::Int64 Rid;
  null::Decimal64 Price;
  null::Int64 Vat;
  null::String TnvedCode;
  null::Int64 ReasonId;
  null::String Comment;
  null::Int64 PretentionId;
  null::Bool NoBarcode;

  ULVO_RECORD(CreateReturnItem,
              ULVO_FIELD(Shk, "shk"),
              ULVO_FIELD(ChrtId, "chrt"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Vat, "vat"),
              ULVO_FIELD(TnvedCode, "tnvedCode"),
              ULVO_FIELD(ReasonId, "reasonId"),
              ULVO_FIELD(Comment, "comment"),
              ULVO_FIELD(PretentionId, "pretensionId"),
              ULVO_FIELD(NoBarcode, "withoutBarcode"));
};

struct PaymentContext {
  null::String Account;
  null::String BankName;

  ULVO_RECORD(PaymentContext,
              ULVO_FIELD(Account, "account"),
              ULVO_FIELD(BankName, "bank_name"));
};

struct CreateReturnPayment {
  null::Decimal64 PaymentSum;
  null::Int64 PaymentType;
  PaymentContext Context;

  ULVO_RECORD(CreateReturnPayment,
              ULVO_FIELD(PaymentSum, "payment_sum"),
              ULVO_FIELD(PaymentType, "payment_type"),
              ULVO_FIELD(Context, "context"));
};

// The create request sent to the refund service.
struct CreateReturnInput {
  null::String Uid;
  std::vector<CreateReturnItem> Items;
  std::vector<CreateReturnPayment> Payments;

  ULVO_RECORD(CreateReturnInput,
              ULVO_FIELD(Uid, "uid"),
              ULVO_FIELD(Items, "shk"),
              ULVO_FIELD(Payments, "payment"));
};

// The payment type whose refund goes to a bank account.
inline constexpr std::int64_t kPaymentTypeBankAccount = 16;
// The refusal reason "did not fit", and the comment sent when the staff gave none.
inline constexpr std::int64_t kReasonDidNotFit = 2;

// The refund service's create request of a return request: its goods and its chosen payments.
CreateReturnInput NewCreateReturnInput(const ReturnRequest& request);

// The refund service's answer, and its error body.
struct CreateReturnResultDto {
  null::Int64 RequestId;

  ULVO_RECORD(CreateReturnResultDto, ULVO_FIELD(RequestId, "requestID"));
};

struct CreateReturnError_t {
  null::String Error;
  null::Int64 Code;

  ULVO_RECORD(CreateReturnError_t,
              ULVO_FIELD(Error, "error"),
              ULVO_FIELD(Code, "code"));
};

// The answer of the first-generation create.
struct ReturnCreateOut_t {
  std::string RequestShk;
  std::int64_t RequestID = 0;

  ULVO_RECORD(ReturnCreateOut_t,
              ULVO_FIELD(RequestShk, "requestShk"),
              ULVO_FIELD(RequestID, "requestId"));
};

// ---- Second and third generation ------------------------------------------------------------

struct ReturnSaleDto {
  null::Time Dt;

  ULVO_RECORD(ReturnSaleDto, ULVO_FIELD(Dt, "dt"));
};

// A returnable good as the refund service sends it.
struct ReturnGoodDto {
  null::Int64 ShkId;
  null::Int64 Rid;
  null::String Srid;
  null::Int64 QxStickerId;
  null::String Barcode;
  null::Int64 ChrtId;
  null::String Name;
  null::String BrandName;
  null::String Description;
  std::optional<std::vector<std::string>> Contents;
  std::optional<std::vector<std::string>> Colors;
  null::Int64 NmId;
  null::Int64 PhotoCount;
  null::String Size;
  null::Decimal64 Price;
  null::Int64 RefundableMask;  // 1: returnable; other bits say why not
  ReturnSaleDto Sale;
  null::Bool Recent_sale;

  ULVO_RECORD(ReturnGoodDto,
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(QxStickerId, "qxsticker_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(ChrtId, "chrt_id"),
              ULVO_FIELD(Name, "chrt_info"),
              ULVO_FIELD(BrandName, "brand_name"),
              ULVO_FIELD(Description, "description"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Colors, "colors"),
              ULVO_FIELD(NmId, "nm_id"),
              ULVO_FIELD(PhotoCount, "photo_count"),
              ULVO_FIELD(Size, "tech_size"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(RefundableMask, "refundable_mask"),
              ULVO_FIELD(Sale, "sale"),
              ULVO_FIELD(Recent_sale, "recent_sale"));
};

struct PretensionInfoDto {
  null::String UserComment;
  std::optional<std::vector<std::string>> Images;
  std::optional<std::vector<std::string>> Videos;
  null::Int64 ImageCount;
  null::Int64 VideoCount;
  null::Time OrderDt;
  null::Int64 AvailabilityStatus;
  null::Int64 StatusId;

  ULVO_RECORD(PretensionInfoDto,
              ULVO_FIELD(UserComment, "user_comment"),
              ULVO_FIELD(Images, "photo_images"),
              ULVO_FIELD(Videos, "video_paths"),
              ULVO_FIELD(ImageCount, "images"),
              ULVO_FIELD(VideoCount, "videos"),
              ULVO_FIELD(OrderDt, "order_dt"),
              ULVO_FIELD(AvailabilityStatus, "availability_status"),
              ULVO_FIELD(StatusId, "status_id"));
};

// The third generation's good: the second's keys with the currency and the customer's claim.
struct ReturnGoodDtoV2 {
  ::models::ReturnGoodDto ReturnGoodDto;
  null::String Currency;
  std::optional<PretensionInfoDto> PretensionInfo;

  ULVO_RECORD(ReturnGoodDtoV2,
              ULVO_EMBED(ReturnGoodDto),
              ULVO_FIELD(Currency, "currency"),
              ULVO_FIELD(PretensionInfo, "pretension_info"));
};

struct PretensionInfo {
  null::String UserComment;
  std::optional<std::vector<std::string>> Images;
  std::optional<std::vector<std::string>> Videos;
  null::Time OrderDt;
  null::Int64 AvailabilityStatus;
  null::Int64 StatusId;

  ULVO_RECORD(PretensionInfo,
              ULVO_FIELD(UserComment, "userComment"),
              ULVO_FIELD(Images, "images"),
              ULVO_FIELD(Videos, "videos"),
              ULVO_FIELD(OrderDt, "orderDt"),
              ULVO_FIELD(AvailabilityStatus, "availabilityStatus"),
              ULVO_FIELD(StatusId, "statusId"));
};

// The second generation's screen item.
struct ReturnGoodV2 {
  null::Time Dt;
  null::Int64 ShkId;
  null::Int64 Rid;
  null::String Srid;
  null::Int64 QxStickerId;
  null::String Barcode;
  null::Int64 NmId;
  null::String Name;
  null::String BrandName;
  null::String Description;
  null::String Contents;
  null::String Colors;
  null::String SiteUrl;
  std::vector<std::string> ImgUrls;
  null::String Size;
  null::Decimal64 Price;
  null::Bool CanReturn;
  null::String NoReturnMsg;
  null::Bool Recent_sale;

  ULVO_RECORD(ReturnGoodV2,
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(QxStickerId, "qxStickerId"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(NmId, "nmId"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(BrandName, "brandName"),
              ULVO_FIELD(Description, "description"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Colors, "colors"),
              ULVO_FIELD(SiteUrl, "siteUrl"),
              ULVO_FIELD(ImgUrls, "imgUrls"),
              ULVO_FIELD(Size, "size"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(CanReturn, "canReturn"),
              ULVO_FIELD(NoReturnMsg, "noReturnMsg"),
              ULVO_FIELD(Recent_sale, "recent_sale"));
};

using ReturnGoodV2List = std::vector<ReturnGoodV2>;

// The third generation's screen item.
struct ReturnGoodV3 {
  ::models::ReturnGoodV2 ReturnGoodV2;
  null::String Currency;
  std::optional<::models::PretensionInfo> PretensionInfo;

  ULVO_RECORD(ReturnGoodV3,
              ULVO_EMBED(ReturnGoodV2),
              ULVO_FIELD(Currency, "currency"),
              ULVO_FIELD(PretensionInfo, "pretensionInfo"));
};

using ReturnGoodV3List = std::vector<ReturnGoodV3>;

// The good as the screen shows it: returnable exactly when the refundable mask is 1, else with
// the first reason its bits give. A good without a sale date shows the current time.
ReturnGoodV2 NewReturnGoodV2(const WebUser& user, const ReturnGoodDto& dto);
// As NewReturnGoodV2, with the article, the recent-sale flag, the currency and the claim.
ReturnGoodV3 NewReturnGoodV3(const WebUser& user, const ReturnGoodDtoV2& dto);

// A defect claim as the refund service sends it.
struct ReturnClaimDto {
  null::Int64 ShkId;
  null::Int64 Rid;
  null::String Srid;
  null::Int64 QxStickerId;
  null::String Barcode;
  null::Int64 ChrtId;
  null::String Name;
  null::String BrandName;
  null::String Description;
  std::optional<std::vector<std::string>> Contents;
  std::optional<std::vector<std::string>> Colors;
  null::Int64 NmId;
  null::Int64 PhotoCount;
  null::String Size;
  null::Decimal64 Price;
  null::Int64 PretentionId;
  null::Time Dt;
  std::optional<std::vector<std::string>> PretentionImages;
  std::optional<std::vector<std::string>> PretentionVideos;
  null::String UserComment;
  null::Int64 Status_id;
  null::Int64 Availability_status;

  ULVO_RECORD(ReturnClaimDto,
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(QxStickerId, "qxsticker_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(ChrtId, "chrt_id"),
              ULVO_FIELD(Name, "chrt_info"),
              ULVO_FIELD(BrandName, "brand_name"),
              ULVO_FIELD(Description, "description"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Colors, "colors"),
              ULVO_FIELD(NmId, "nm_id"),
              ULVO_FIELD(PhotoCount, "photo_count"),
              ULVO_FIELD(Size, "tech_size"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(PretentionId, "pretension_id"),
              ULVO_FIELD(Dt, "order_dt"),
              ULVO_FIELD(PretentionImages, "photo_images"),
              ULVO_FIELD(PretentionVideos, "video_paths"),
              ULVO_FIELD(UserComment, "user_comment"),
              ULVO_FIELD(Status_id, "status_id"),
              ULVO_FIELD(Availability_status, "availability_status"));
};

// The claim on the screen.
struct ReturnClaim {
  null::Time Dt;
  null::Int64 ShkId;
  null::Int64 Rid;
  null::String Srid;
  null::Int64 QxStickerId;
  null::String Barcode;
  null::String Name;
  null::String BrandName;
  null::String Description;
  null::String Contents;
  null::String Colors;
  null::String SiteUrl;
  std::vector<std::string> ImgUrls;
  null::String Size;
  null::Decimal64 Price;
  null::Bool CanReturn;
  null::String NoReturnMsg;
  null::Int64 PretentionId;
  std::optional<std::vector<std::string>> PretentionImages;
  std::optional<std::vector<std::string>> PretentionVideos;
  null::String UserComment;
  null::Int64 Status_id;
  null::Int64 Availability_status;

  ULVO_RECORD(ReturnClaim,
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(QxStickerId, "qxStickerId"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(BrandName, "brandName"),
              ULVO_FIELD(Description, "description"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Colors, "colors"),
              ULVO_FIELD(SiteUrl, "siteUrl"),
              ULVO_FIELD(ImgUrls, "imgUrls"),
              ULVO_FIELD(Size, "size"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(CanReturn, "canReturn"),
              ULVO_FIELD(NoReturnMsg, "noReturnMsg"),
              ULVO_FIELD(PretentionId, "pretentionId"),
              ULVO_FIELD(PretentionImages, "pretentionImages"),
              ULVO_FIELD(PretentionVideos, "pretentionVideos"),
              ULVO_FIELD(UserComment, "userComment"),
              ULVO_FIELD(Status_id, "statusId"),
              ULVO_FIELD(Availability_status, "availabilityStatus"));
};

// The claim as the screen shows it; a claim can always be returned.
ReturnClaim NewReturnClaim(const WebUser& user, const ReturnClaimDto& dto);

struct ReturnRid {
  null::Int64 Rid;
  null::String Srid;
  null::Int64 PretentionId;
  null::Int64 ReasonId;
  null::String Comment;

  ULVO_RECORD(ReturnRid,
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(PretentionId, "pretentionId"),
              ULVO_FIELD(ReasonId, "reason_id"),
              ULVO_FIELD(Comment, "comment"));
};

// Body of the second-generation create request.
struct CreateReturnModelInV2 {
  null::String UserId;
  std::optional<std::vector<ReturnRid>> Rids;

  ULVO_RECORD(CreateReturnModelInV2,
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(Rids, "rids"));
};

// The second-generation create request sent to the refund service.
struct CreateReturnModelOutV2 {
  null::String UserId;
  null::Int64 OfficeId;
  null::Bool NeedToPlaceGoods;
  std::optional<std::vector<ReturnRid>> Rids;

  ULVO_RECORD(CreateReturnModelOutV2,
              ULVO_FIELD(UserId, "user_id"),
              ULVO_FIELD(OfficeId, "office_id"),
              ULVO_FIELD(NeedToPlaceGoods, "need_to_place_goods"),
              ULVO_FIELD(Rids, "orders"));
};

}  // namespace models

// Their JSON tables are compiled once, in return.cpp.
ULVO_RECORD_EXTERN(models::ReturnGoodsInput)
ULVO_RECORD_EXTERN(models::SaleItemDto)
ULVO_RECORD_EXTERN(models::PaymentItemDto)
ULVO_RECORD_EXTERN(models::ServiceDto)
ULVO_RECORD_EXTERN(models::SaleDto)
ULVO_RECORD_EXTERN(models::ProductDto)
ULVO_RECORD_EXTERN(models::Claim)
ULVO_RECORD_EXTERN(models::ReturnGood)
ULVO_RECORD_EXTERN(models::ReturnPayment)
ULVO_RECORD_EXTERN(models::ReturnRequest)
ULVO_RECORD_EXTERN(models::CreateReturnModel)
ULVO_RECORD_EXTERN(models::CreateReturnItem)
ULVO_RECORD_EXTERN(models::PaymentContext)
ULVO_RECORD_EXTERN(models::CreateReturnPayment)
ULVO_RECORD_EXTERN(models::CreateReturnInput)
ULVO_RECORD_EXTERN(models::CreateReturnResultDto)
ULVO_RECORD_EXTERN(models::CreateReturnError_t)
ULVO_RECORD_EXTERN(models::ReturnCreateOut_t)
ULVO_RECORD_EXTERN(models::ReturnSaleDto)
ULVO_RECORD_EXTERN(models::ReturnGoodDto)
ULVO_RECORD_EXTERN(models::PretensionInfoDto)
ULVO_RECORD_EXTERN(models::ReturnGoodDtoV2)
ULVO_RECORD_EXTERN(models::PretensionInfo)
ULVO_RECORD_EXTERN(models::ReturnGoodV2)
ULVO_RECORD_EXTERN(models::ReturnGoodV3)
ULVO_RECORD_EXTERN(models::ReturnClaimDto)
ULVO_RECORD_EXTERN(models::ReturnClaim)
ULVO_RECORD_EXTERN(models::ReturnRid)
ULVO_RECORD_EXTERN(models::CreateReturnModelInV2)
ULVO_RECORD_EXTERN(models::CreateReturnModelOutV2)
