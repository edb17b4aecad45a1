#pragma once
// Customers at the counter: a customer found among the office's items (`Client`), a customer
// present in the office (`ClientInOffice`), and the marketplace customer of the user-information
// service with the criteria of its search (`QxUserSearchModel`). Phones are always shown
// masked; names are masked too for offices that hide names.
//
// Records are plain values: copy them between threads or keep them under their owner's lock.
// The builders are pure and safe from any thread; methods change only their own record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// A customer found among the office's items, with the two parts of a scanned customer code.
struct Client {
  std::string DisplayName;
  std::string Phone;  // masked
  null::String ClientId;
  null::String UserId;
  null::String UserName;
  null::String Code1;
  null::String Code2;

  ULVO_RECORD(Client,
              ULVO_FIELD(DisplayName, "displayName"),
              ULVO_FIELD(Phone, "phone"),
              ULVO_FIELD(ClientId, "clientId"),
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(UserName, "userName"),
              ULVO_FIELD(Code1, "code"),
              ULVO_FIELD(Code2, "code2"));
};

// The customer of an office item. A customer without a name shows the masked phone as user
// name while the display name stays empty.
Client NewClient(const null::String& code1, const null::String& code2, const WebUser& user, const ShkInOffice& item);

// The answer of the office customer search. A search that finds nobody answers no list (null),
// not an empty one.
struct SearchUser {
  std::optional<std::vector<Client>> Clients;
  null::Bool NeedClearSearch;

  ULVO_RECORD(SearchUser,
              ULVO_FIELD(Clients, "users"),
              ULVO_FIELD(NeedClearSearch, "needClearSearch"));
};

// A customer present in the office (trying items on).
struct ClientInOffice {
  null::String UserId;
  null::String Name;
  null::String EmployeeName;
  null::Time Dt;  // arrival; not exchanged
  null::String Phone;
  null::Int64 Items;            // the customer's items in the office
  null::Int64 Items_no_return;  // of them, the items that may not be returned
  null::Int64 Avatar_id;        // the picture shown for the customer

  ULVO_RECORD(ClientInOffice,
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(EmployeeName, "employeeName"),
              ULVO_FIELD(Phone, "phone"),
              ULVO_FIELD(Items, "items"),
              ULVO_FIELD(Items_no_return, "items_no_return"),
              ULVO_FIELD(Avatar_id, "avatar_id"));

  // A missing name becomes an empty one.
  void SetFlags();
};

using ClientInOfficeList = std::vector<ClientInOffice>;

// A marketplace customer as the user-information service sends it.
struct QxUserResp_t {
  null::String QxSuserId;  // not exchanged
  null::String FirstName;
  null::String LastName;
  null::String UserName;
  null::Int64 QxUserId;
  null::Int64 Phone;
  null::Bool IsActive;

  ULVO_RECORD(QxUserResp_t,
              ULVO_FIELD(FirstName, "FirstName"),
              ULVO_FIELD(LastName, "LastName"),
              ULVO_FIELD(UserName, "userName"),
              ULVO_FIELD(QxUserId, "ID"),
              ULVO_FIELD(Phone, "Phone"),
              ULVO_FIELD(IsActive, "IsActive"));
};

struct QxUserRespIdOnly_t {
  null::Int64 UserID;
  null::Int64 ID;

  ULVO_RECORD(QxUserRespIdOnly_t,
              ULVO_FIELD(UserID, "UserID"),
              ULVO_FIELD(ID, "ID"));
};

// The marketplace customer as the staff see it.
struct QxUserViewModel {
  null::String UserId;
  null::String UserName;
  null::String FirstName;
  null::String Phone;
  null::String Email;

  ULVO_RECORD(QxUserViewModel,
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(UserName, "userName"),
              ULVO_FIELD(FirstName, "firstName"),
              ULVO_FIELD(Phone, "phone"),
              ULVO_FIELD(Email, "email"));
};

QxUserViewModel NewQxUserViewModel(const WebUser& user, const QxUserResp_t& resp);

// The criteria of the marketplace customer search; sent only as a URL query.
struct QxUserSearchModel {
  null::String FirstName;
  null::String MiddleName;
  null::String LastName;
  null::String Email;
  null::String Phone;
  null::String Eid;

  // The set criteria as a URL query, keys in alphabetical order and values encoded; empty
  // when none is set.
  std::string QueryArgs() const;
};

// The criteria a typed text gives: an e-mail, a phone of digits, and (unless names are hidden)
// last, first and middle name from its blank-separated words. Also the number of criteria set.
std::pair<QxUserSearchModel, int> NewQxUserSearchModel(std::string_view text, const WebUser& user);

// The buyer of an item as the sale-source service sends it.
struct UserByShk {
  null::String QxuserId;
  null::String UserName;
  null::Int64 UserPhone;  // not exchanged
  null::Time CreateDt;
  null::Time TransactionDt;

  ULVO_RECORD(UserByShk,
              ULVO_FIELD(QxuserId, "user_id"),
              ULVO_FIELD(UserName, "user_name"),
              ULVO_FIELD(CreateDt, "dt"),
              ULVO_FIELD(TransactionDt, "transactionDt"));
};

// A request body naming a customer.
struct User_t {
  null::String User_id;

  ULVO_RECORD(User_t, ULVO_FIELD(User_id, "user_id"));
};

}  // namespace models

// Their JSON tables are compiled once, in customer.cpp.
ULVO_RECORD_EXTERN(models::Client)
ULVO_RECORD_EXTERN(models::SearchUser)
ULVO_RECORD_EXTERN(models::ClientInOffice)
ULVO_RECORD_EXTERN(models::QxUserResp_t)
ULVO_RECORD_EXTERN(models::QxUserRespIdOnly_t)
ULVO_RECORD_EXTERN(models::QxUserViewModel)
ULVO_RECORD_EXTERN(models::UserByShk)
ULVO_RECORD_EXTERN(models::User_t)
