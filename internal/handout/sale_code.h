#pragma once
// The customer's confirmation code at the sale: the records of the check the browser asks for
// before it sends a sale ("/api/sale/validate-code") and of the rule the sale applies to its
// request. The check itself is a function of the frame (ValidataCode, ValidateCodeSale, in
// sale_code.cpp).
//
// Plain values of the calling request task.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/models/staff.h"
#include "internal/qxcode/qxcode.h"
#include "lib/base/error.h"
#include "lib/base/record.h"

namespace handout {

// Typed codes beyond this many are refused without a look-up: a check must not become a way
// to try many codes at once.
inline constexpr std::size_t kMaxSaleCodes = 10;

// The rate limit of the check, per customer id: at most kSaleCodeLimit checks in a window of
// kSaleCodeWindow seconds from the first, then a ban of kSaleCodeBan seconds.
inline constexpr std::string_view kSaleCodePrefix = "ulvo:sale_code";
inline constexpr std::int64_t kSaleCodeBan = 600;
inline constexpr std::int64_t kSaleCodeWindow = 10;
inline constexpr std::int64_t kSaleCodeLimit = 10;

// The texts of a failed check or sale rule.
inline constexpr std::string_view kTooManyCodes = "Превышен лимит количества кодов";
inline constexpr std::string_view kCodeRateLimited = "Превышен лимит ввода кода";
inline constexpr std::string_view kWrongCodeForUser = "Неверный код подтверждения для пользователя";
inline constexpr std::string_view kWrongCode = "Неверный код подтверждения";
inline constexpr std::string_view kWrongCodeForReturn = "Неверный код подтверждения для возврата";

// What ValidataCode answers: the matching code and its kind (`check.Valid`), and separately
// the error of the check. The error does not decide validity: the codes that could be made
// still count when generating the others failed, so a valid result may carry an error.
struct CodeResult_t {
  qxcode::CodeCheck_t check;
  base::Status err;
};

// The reply of "/api/sale/validate-code".
struct CodeStatus_t {
  bool Valid = false;
  std::string Code;     // the typed code that matched
  std::string Name;     // its kind
  std::string Country;  // the caller's office country
  std::string Error;    // the check's error, left out when empty

  ULVO_RECORD(CodeStatus_t, ULVO_FIELD(Valid, "valid"), ULVO_FIELD(Code, "code"), ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Country, "country"), ULVO_FIELD(Error, "error", base::kOmitEmpty));

  void Set(const models::WebUser& user, std::string_view code, std::string_view name, bool valid,
           const base::Status& err);
};

// The code scheme of the configuration in the form the code package computes with.
qxcode::QxCodeScheme CodeScheme(const config::QxCodeScheme_t& c);

}  // namespace handout
