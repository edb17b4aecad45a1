#pragma once
// Who a request acts for: the signed-in employee in one office (`WebUser`), the per-country
// switches of the offline edition that travel with it, the employee and manager records of the
// cached directories, and the readers of the request's bearer-token claims.
//
// Records are plain values: copy them between threads or keep them under their owner's lock.
// The functions are pure (the claim readers only read the request's context) and safe from any
// thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// An error kept with the offline switches. Written as Go writes an error value: null when
// there is none, {} when there is one (its text is not exchanged); read back only from null.
struct SettingsError_t {
  std::optional<base::Error> Error;

  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v);
};

// The switches of the offline edition, each a map from a country code to its value.
// A country without an entry reads as false (or 0): see Lookup.
struct OfflineSettings_t {
  std::map<std::string, bool> Sale22;
  std::map<std::string, std::int64_t> Sale22Limit;
  std::map<std::string, bool> Sale22Unrefusable;
  std::map<std::string, bool> SaleByCode;  // false: the sale needs no customer confirmation code
  std::map<std::string, bool> BagSale;
  std::map<std::string, bool> OfficeCheck;
  std::map<std::string, bool> HideNames;
  std::map<std::string, bool> TokenNoExp;
  SettingsError_t Error;

  ULVO_RECORD(OfflineSettings_t,
              ULVO_FIELD(Sale22, "SALE22"),
              ULVO_FIELD(Sale22Limit, "SALE22LIMIT"),
              ULVO_FIELD(Sale22Unrefusable, "SALE22UNREFUSABLE"),
              ULVO_FIELD(SaleByCode, "SALEBYCODE"),
              ULVO_FIELD(BagSale, "BAGSALE"),
              ULVO_FIELD(OfficeCheck, "OFFICECHECK"),
              ULVO_FIELD(HideNames, "HIDE_NAMES"),
              ULVO_FIELD(TokenNoExp, "TOKEN_NO_EXP"),
              ULVO_FIELD(Error, "error"));

  // The value of a switch for a country; the zero value when the country has none.
  template <class V>
  static V Lookup(const std::map<std::string, V>& m, const null::String& country) {
    auto it = m.find(country.Data);
    return it == m.end() ? V{} : it->second;
  }
};

// The identity of a request: the employee, the office and the office country's switches.
// Built per request by the service frame; handlers only read it.
class WebUser {
 public:
  virtual ~WebUser() = default;
  virtual bool BagSale() const = 0;  // bags are sold here ("BAGSALE" of the office country)
  virtual null::Int64 DbId() const = 0;  // local database the office was activated into
  virtual null::Int64 EmployeeId() const = 0;
  virtual null::String EmployeeName() const = 0;
  virtual null::String EmployeePhone() const = 0;
  virtual bool HideNames() const = 0;  // customer names are hidden ("HIDE_NAMES")
  virtual null::Int64 IsAdmin() const = 0;
  virtual null::String OfficeCountry() const = 0;  // two-letter code, upper case
  virtual null::Int64 OfficeId() const = 0;
  virtual null::String OfficeName() const = 0;
  virtual null::String OfficeShk() const = 0;  // office barcode text (online only)
  virtual OfflineSettings_t Settings() const = 0;
  virtual null::String TokenClientId() const = 0;  // application or device of the token
};

// The record behind WebUser. Only the employee's id, name, admin flag and token client are
// exchanged as JSON.
struct WebUser_t final : WebUser {
  null::Int64 DbId_;
  null::Int64 OfficeId_;
  null::String OfficeShk_;
  null::String OfficeName_;
  null::String OfficeCountry_;
  null::Int64 TypePoint_;  // office kind
  null::Int64 EmployeeId_;
  null::String EmployeeName_;
  null::String EmployeePhone_;
  null::Int64 IsAdmin_;
  null::String TokenClientId_;
  bool HideNames_ = false;
  bool BagSale_ = false;
  OfflineSettings_t Settings_;

  ULVO_RECORD(WebUser_t,
              ULVO_FIELD(EmployeeId_, "id"),
              ULVO_FIELD(EmployeeName_, "name"),
              ULVO_FIELD(IsAdmin_, "isAdmin"),
              ULVO_FIELD(TokenClientId_, "client_id"));

  bool BagSale() const override { return BagSale_; }
  null::Int64 DbId() const override { return DbId_; }
  null::Int64 EmployeeId() const override { return EmployeeId_; }
  null::String EmployeeName() const override { return EmployeeName_; }
  null::String EmployeePhone() const override { return EmployeePhone_; }
  bool HideNames() const override { return HideNames_; }
  null::Int64 IsAdmin() const override { return IsAdmin_; }
  null::String OfficeCountry() const override { return OfficeCountry_; }
  null::Int64 OfficeId() const override { return OfficeId_; }
  null::String OfficeName() const override { return OfficeName_; }
  null::String OfficeShk() const override { return OfficeShk_; }
  OfflineSettings_t Settings() const override { return Settings_; }
  null::String TokenClientId() const override { return TokenClientId_; }
};

// An employee of the cached employee directory.
struct EmployeeInfo_t {
  null::Int64 Employee_id;
  null::String Employee_name;

  ULVO_RECORD(EmployeeInfo_t,
              ULVO_FIELD(Employee_id, "employee_id"),
              ULVO_FIELD(Employee_name, "employee_name"));

  // The key under which the employee cache finds an employee by typed text: the id in decimal
  // ("null" when missing) directly followed by the name (nothing when missing).
  std::string Search() const;
};

// The office manager's profile with bank details.
struct Manager_t {
  null::String FirstName;
  null::String LastName;
  null::String MiddleName;
  null::String BankBic;
  null::String BankName;
  null::String BankAccount;

  ULVO_RECORD(Manager_t,
              ULVO_FIELD(FirstName, "first_name"),
              ULVO_FIELD(LastName, "last_name"),
              ULVO_FIELD(MiddleName, "middle_name"),
              ULVO_FIELD(BankBic, "bank_bic"),
              ULVO_FIELD(BankName, "bank_name"),
              ULVO_FIELD(BankAccount, "bank_account"));

  // Both the bank code and the account are present and not empty.
  bool HasRequisites() const;
};

// A claim of the request's verified bearer tokens, looked up in token order: the first token
// whose claim `name` is a JSON string. Nothing without an authentication result.
std::optional<std::string> AuthString(const base::Context& ctx, std::string_view name);

// The same walk for an integer claim: the first claim that is a JSON number (its integer part,
// truncated toward zero), a string holding an integer (base prefixes "0x", "0o", "0b", leading
// "0" for octal) or a string holding a boolean ("1", "t", "true", ... give 1; "0", "f",
// "false", ... give 0). Other values are passed over.
std::optional<std::int64_t> AuthInt64(const base::Context& ctx, std::string_view name);

}  // namespace models

// Their JSON tables are compiled once, in staff.cpp.
ULVO_RECORD_EXTERN(models::OfflineSettings_t)
ULVO_RECORD_EXTERN(models::WebUser_t)
ULVO_RECORD_EXTERN(models::EmployeeInfo_t)
ULVO_RECORD_EXTERN(models::Manager_t)
