#pragma once
// Returns at the counter, filed with the operator's refund service: the records of the return
// routes that are not the domain's own (returns.cpp holds the routes, functions of the frame).
//
// The first generation looks the customer's purchases up at the sale-source service, joins
// them with the content service's product cards and files a return request; the second and
// third list returnable goods and defect claims straight from the refund service, file a return
// by order lines, and find the goods a customer's return QR names. No route reads or writes a
// store: all work alike offline and online, and need the network in both.
//
// Plain values of the calling request task.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/return.h"
#include "lib/base/error.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace handout {

// The widest range of sale dates one purchase lookup may span (both ends included).
inline constexpr std::int64_t kReturnRangeSeconds = 31 * 24 * 3600;

// The prefix of a return request's barcode text; the request number follows in decimal.
inline constexpr std::string_view kReturnRequestPrefix = "BARN";

// What the second-generation create sends for every order line: a line of a defect claim goes
// as a claim return with the claim's id in the comment, any other as goods that did not fit.
inline constexpr std::int64_t kReturnReasonClaim = 9;
inline constexpr std::string_view kReturnClaimComment = "Возврат по заявке на брак ";
inline constexpr std::int64_t kReturnReasonDidNotFit = 2;
inline constexpr std::string_view kReturnDidNotFitComment = "Не подошел товар";

// The refusal of a return QR whose code is not the customer's.
inline constexpr std::string_view kWrongReturnCode = "Невалидный код";

// Body of "/api/return/goods_by_qr": the QR text as scanned.
struct ReturnQr_t {
  null::String ReturnQr;

  ULVO_RECORD(ReturnQr_t, ULVO_FIELD(ReturnQr, "return_qr"));
};

// What the purchase lookup found, or why it failed. A service that answered without success
// sets `remote_status` (its code, which may be 0 or negative) and `remote_text` (its short
// text) beside `err`, which then holds the full status text; any other failure sets `err`
// alone.
struct ReturnGoodsOut_t {
  std::vector<models::ReturnGood> goods;
  std::optional<base::Error> err;
  std::optional<std::int64_t> remote_status;
  std::string remote_text;
};

// What a first-generation create gives back when no error stopped it: a positive request id
// with remote status 0, or request id 0 with the refund service's unsuccessful status (negative
// when its body could not be read, 0 when no address answered).
struct CreateReturnOut_t {
  std::int64_t request_id = 0;
  std::int64_t remote_status = 0;
};

// The refund country of a sale's numeric currency code, compared as exact text.
std::string ReturnCountry(std::string_view currency);

// A customer or office id as the return services take it inside their paths: escaped as a
// query component (a blank becomes "+", "/" becomes "%2F"), "." and ".." as a whole encoded so
// that no server resolves them as dot segments, and "null" for an absent id.
std::string ReturnPathId(const null::String& id);

}  // namespace handout
