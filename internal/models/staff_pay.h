#pragma once
// A staff member's pay: the reward balance held by the balance service, the payout request
// sent to the motivation service, and the withdrawal requests it lists. The balance service
// counts kopecks, the browser application and the motivation service roubles with two
// decimals; amounts move between them only through the exact decimal functions below, never
// through floating point, so a balance of 12345 kopecks is exactly 123.45 roubles.
//
// Plain values; every function is pure and safe from any thread.
#include <cstdint>
#include <string>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/base/time.h"
#include "lib/null/null.h"

namespace models {

// ---- Exact amounts --------------------------------------------------------------------------

// The sign of a − b (-1, 0 or 1), exact for every mantissa and exponent. Valid is not looked at.
int CompareDecimal(const null::Decimal64& a, const null::Decimal64& b);

// The value as plain decimal text without trailing zeros: 123.45, 100, 0, -0.5. A value that
// would need more than kDecimalTextDigits digits that way is written as "<int>e<exp>" with its
// trailing zeros folded into the exponent, so no amount ever makes a huge text.
inline constexpr std::int64_t kDecimalTextDigits = 40;
std::string DecimalText(const null::Decimal64& d);

// The value rounded to `places` decimals, halves away from zero (1500.555 gives 1500.56).
// A value with no more decimals than that is returned unchanged. The result is valid.
null::Decimal64 RoundDecimal(const null::Decimal64& d, std::int64_t places);

// An amount in roubles as the browser application and the motivation service read it: a JSON
// number in plain decimal form (DecimalText), never an exponent for ordinary amounts.
struct Roubles_t {
  null::Decimal64 Value{0, 0, true};

  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v);
  bool operator==(const Roubles_t&) const = default;
};

// Kopecks as roubles: 12345 is 123.45; a null balance is 0.
null::Decimal64 KopecksToRoubles(const null::Int64& kopecks);

// ---- Balance --------------------------------------------------------------------------------

// The balance service's reply. "money_balance_rub" holds kopecks in spite of its name.
struct UserBalanceV2_t {
  null::Int64 Money_balance_rub;

  ULVO_RECORD(UserBalanceV2_t, ULVO_FIELD(Money_balance_rub, "money_balance_rub"));
};

// What the balance lookup found: the balance in kopecks (null when the service gave none) and
// the staff member's site user.
struct StaffBalance_t {
  null::Int64 Kopecks;
  null::Int64 QxUserId;
};

// The balance page: the balance in roubles and the bank requisites of the staff profile.
struct MotivationBalance_t {
  Roubles_t Amount;
  bool HasRequisites = false;
  null::String BankName;
  null::String BankAccount;

  ULVO_RECORD(MotivationBalance_t,
              ULVO_FIELD(Amount, "amount"),
              ULVO_FIELD(HasRequisites, "hasRequisites"),
              ULVO_FIELD(BankName, "bankName"),
              ULVO_FIELD(BankAccount, "bankAccount"));
};

// Payout types of a money transfer request.
inline constexpr std::int64_t kPayoutFastPayments = 1;  // refused: not offered at the moment
inline constexpr std::int64_t kPayoutRequisites = 2;    // to the bank requisites of the profile

// The payout request as the motivation service takes it.
struct BalanceWithdrawalRequest_t {
  std::int64_t Type_id = 0;
  null::Int64 Qxuser_id;
  null::String Last_name;
  null::String First_name;
  null::String Middle_name;
  null::String Bic;
  null::String Bank_account;
  Roubles_t Price_ru;
  null::Int64 Phone;
  null::Int64 Balance_src;

  ULVO_RECORD(BalanceWithdrawalRequest_t,
              ULVO_FIELD(Type_id, "type_id"),
              ULVO_FIELD(Qxuser_id, "qxuser_id"),
              ULVO_FIELD(Last_name, "last_name"),
              ULVO_FIELD(First_name, "first_name"),
              ULVO_FIELD(Middle_name, "middle_name"),
              ULVO_FIELD(Bic, "bic"),
              ULVO_FIELD(Bank_account, "bank_account"),
              ULVO_FIELD(Price_ru, "price_ru"),
              ULVO_FIELD(Phone, "phone"),
              ULVO_FIELD(Balance_src, "balance_src"));
};

// One withdrawal request as the motivation service lists it; shown, never computed with.
struct BalanceWithdrawalRequestGet_t {
  null::Time Dt;
  null::Float64 Price_ru;
  null::Int64 State_id;
  null::String State_name;
  null::String Transaction_id;
  null::String Bank_account;
  null::Int64 Phone;
  null::String Bic;
  null::String Bank_name;
  null::Int64 Type_id;

  ULVO_RECORD(BalanceWithdrawalRequestGet_t,
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(Price_ru, "price_ru"),
              ULVO_FIELD(State_id, "state_id"),
              ULVO_FIELD(State_name, "state_name"),
              ULVO_FIELD(Transaction_id, "transaction_id"),
              ULVO_FIELD(Bank_account, "bank_account"),
              ULVO_FIELD(Phone, "phone"),
              ULVO_FIELD(Bic, "bic"),
              ULVO_FIELD(Bank_name, "bank_name"),
              ULVO_FIELD(Type_id, "type_id"));
};

// ---- Salary period --------------------------------------------------------------------------

// The first and last day (YYYY-MM-DD) of the calendar month of `now` in its own offset, or of
// the month before it when `prev_month` (January gives December of the year before).
std::pair<std::string, std::string> SalaryPeriod(const base::Time& now, bool prev_month);

}  // namespace models

// Their JSON tables are compiled once, in staff_pay.cpp.
ULVO_RECORD_EXTERN(models::UserBalanceV2_t)
ULVO_RECORD_EXTERN(models::MotivationBalance_t)
ULVO_RECORD_EXTERN(models::BalanceWithdrawalRequest_t)
ULVO_RECORD_EXTERN(models::BalanceWithdrawalRequestGet_t)
