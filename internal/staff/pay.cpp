// The staff member's reward balance and payout requests. The balance lives at the operator's
// balance service under the staff member's site user; a payout request is checked here step by
// step and only then handed to the motivation service, which makes the transfer. Nothing is
// stored here: a refusal sends nothing on.
#include <string>
#include <vector>

#include "internal/frame/reply.h"
#include "internal/models/customer.h"
#include "internal/models/staff.h"
#include "internal/models/staff_pay.h"
#include "internal/staff/pay_remote.h"
#include "internal/staff/staff.h"
#include "lib/base/format.h"

namespace staff {
namespace {

using staff::FetchAnswered;

// Ids above this belong to franchise staff, whose pay the operator does not hold.
constexpr std::int64_t kMaxOwnStaffId = 10'000'000;
// Users of the site-user reply looked at; the service lists one employee's accounts first.
constexpr std::size_t kMaxSiteUsers = 30;
// The smallest payout, in roubles.
const null::Decimal64 kMinPayout{100, 0, true};

constexpr std::string_view kProfilePath = "/api/v1/jux/manager_self_profile";
constexpr std::string_view kWithdrawalPath = "/api/v1/motivator/balance/withdrawal-request";

// Reads the first kMaxSiteUsers elements of a JSON array; an element that does not decode
// makes the reply undecodable.
remote::Decode_t DecodeSiteUsers(std::vector<models::QxUserResp_t>& users) {
  // A reply with any other status is not decoded and adds no users; GetBalance then reports the
  // status itself.
  return [&users](const remote::Reply_t& r) -> remote::Receiver_t {
    if (!httpstatus::OkContent(r.StatusCode)) return {};
    return remote::Whole([&users](std::string&& body) -> base::Status {
      // A blank body is an error, while a JSON null below counts as an empty list.
      if (body.find_first_not_of(" \t\r\n") == std::string::npos) return base::Fail("EOF");
      auto doc = base::ParseJson(body);
      if (!doc) return std::unexpected(doc.error());
      const base::JsonValue& root = doc->Root();
      if (root.IsNull()) return {};
      if (!root.IsArray()) return base::Fail("json: cannot unmarshal into []QxUserResp_t: not an array");
      for (const base::JsonValue& item : root.Items()) {
        // The limit is tested before the element is decoded, so a malformed 31st element does no
        // harm, while a malformed 30th fails the whole reply.
        if (users.size() >= kMaxSiteUsers) break;
        models::QxUserResp_t u;
        if (auto st = base::ReadJsonValue(item, u); !st) return st;
        users.push_back(std::move(u));
      }
      return {};
    });
  };
}

// The profile lookup's outcome: the profile, or the reply already written.
bool GetProfile(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, models::Manager_t& profile) {
  return FetchAnswered(h, w, r, h.MANAGER_HIRING, std::string(kProfilePath), profile);
}

bool Empty(const null::String& s) { return !s.Valid || s.Data.empty(); }

}  // namespace

// Works in two calls: the employee id is turned into a site user, and the balance is read under
// that user's id. The site user is returned along with the balance, so that a payout names the
// very account whose balance was checked. Failures are returned and not written; the calling
// handler has to answer them.
base::Result<models::StaffBalance_t> GetBalance(frame::Frame_t& h, const base::Context& ctx,
                                                const models::WebUser& user) {
  const null::Int64 employee = user.EmployeeId();
  // Checked before any remote call. The limit itself still passes: 10000000 is looked up, 10000001
  // is refused.
  if (employee.Data > kMaxOwnStaffId) return base::Fail("Доступно только для сотрудников фирменных пунктов выдачи");

  std::vector<models::QxUserResp_t> users;
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET",
                                 remote::Path_t("/api/v1/users/find").Query("eid", frame::IdText(employee)).String(),
                                 DecodeSiteUsers(users), h.USERINFO, "", frame::Bearer(ctx, "Authorization"));
  if (!err) return std::unexpected(err.error());
  // A refused call is not an error of HttpRequest, so the status needs its own check. Without it a
  // refusal would leave the list empty and be reported as an employee with no site account.
  if (!frame::Answered(st)) return base::Fail(st.StringFull());

  // Points into users, which must not change while the pointer is in use. The first active account
  // wins, and one whose active flag is null counts as inactive.
  const models::QxUserResp_t* site_user = nullptr;
  for (const auto& u : users) {
    if (u.IsActive.Valid && u.IsActive.Data) {
      site_user = &u;
      break;
    }
  }
  if (site_user == nullptr) {
    return base::Fail(base::Sprintf(
        "Для сотрудника %d не существует учетки на сайте! Выплаты вознаграждений невозможны! Обратитесь к руководству",
        employee.Data));
  }

  models::UserBalanceV2_t balance;
  httpstatus::Status_t bst;
  err = remote::HttpRequest(bst, remote::Timeout(ctx), *h.client, "GET",
                            remote::Path_t("/api/v2/balance").Seg(frame::IdText(site_user->QxUserId)).String(),
                            remote::Decode(balance), h.USER_BALANCE2, "", frame::Bearer(ctx, "X-Auth"));
  if (!err) return std::unexpected(err.error());
  // Keeps a refused call from passing off the unfilled record as a balance.
  if (!frame::Answered(bst)) return base::Fail(bst.StringFull());
  // The field holds kopecks in spite of its name: a reply of 100000 stands for 1000 roubles, and
  // the callers convert it with KopecksToRoubles.
  return models::StaffBalance_t{balance.Money_balance_rub, site_user->QxUserId};
}

void MotivationBalance(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUser(w, r);
  if (!user) return;
  auto balance = GetBalance(h, r.Context(), *user);
  if (!balance) {
    frame::WriteError(w, r, balance.error(), 400);
    return;
  }
  models::Manager_t profile;
  // GetProfile has already written the reply when it returns false, so writing another here would
  // answer twice.
  if (!GetProfile(h, w, r, profile)) return;

  models::MotivationBalance_t out;
  out.Amount.Value = models::KopecksToRoubles(balance->Kopecks);
  out.HasRequisites = profile.HasRequisites();
  out.BankName = profile.BankName;
  out.BankAccount = profile.BankAccount;
  frame::WriteJsonDirect(w, out);
}

// Runs the checks from cheap to costly: payout type and minimum need only the query, then come the
// balance with its two remote calls and the profile with one more. Each failed check writes its
// reply and returns, so the transfer request at the end is reached only when all have passed.
void MotivationRequestMoneyTransfer(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUser(w, r);
  if (!user) return;
  const auto& query = r.Query();
  null::Decimal64 amount;
  // A missing or unreadable amount becomes zero and is then turned away by the minimum check, so
  // it needs no message of its own.
  if (!null::ScanQuery(amount, "amount", query) || !amount.Valid) amount = {0, 0, true};
  null::Int64 type_id;
  (void)null::ScanQuery(type_id, "type_id", query);
  null::String bic;
  (void)null::ScanQuery(bic, "bic", query);

  if (type_id.Valid && type_id.Data == models::kPayoutFastPayments) {
    frame::WriteError(w, r, "Вывод ДС через СБП в данный момент недоступен. Воспользуйтесь выводом на реквизиты.", 400);
    return;
  }
  // Exactly 100 is accepted.
  if (models::CompareDecimal(amount, kMinPayout) < 0) {
    frame::WriteError(
        w, r,
        "Запрошенная сумма " + models::DecimalText(amount) + " меньше допустимой " + models::DecimalText(kMinPayout),
        400);
    return;
  }
  auto balance = GetBalance(h, r.Context(), *user);
  if (!balance) {
    frame::WriteError(w, r, balance.error(), 400);
    return;
  }
  // Both sides are compared in roubles. With 100000 kopecks the caller may ask for 1000, the whole
  // balance, but not for 1000.01.
  const null::Decimal64 available = models::KopecksToRoubles(balance->Kopecks);
  if (models::CompareDecimal(amount, available) > 0) {
    frame::WriteError(w, r,
                      "Недостаточно средств на балансе, запрос на вывод: " + models::DecimalText(amount) +
                          ", доступно: " + models::DecimalText(available),
                      400);
    return;
  }
  models::Manager_t profile;
  if (!GetProfile(h, w, r, profile)) return;

  // A request without type_id is also treated as a payout to requisites: it is sent with type 0
  // and the BIC and account of the profile.
  const bool to_requisites = !type_id.Valid || type_id.Data == models::kPayoutRequisites;
  // A null last name is taken as a sign that there is no personal card at all. A card whose last
  // name is present but empty gets a different message further down, so the two tests cannot be
  // merged.
  if (!profile.LastName.Valid) {
    frame::WriteError(w, r, "Личная карточка не существует, обратитесь к руководству!", 400);
    return;
  }
  if (type_id.Valid && type_id.Data == models::kPayoutRequisites &&
      (Empty(profile.BankAccount) || Empty(profile.BankBic))) {
    frame::WriteError(w, r, "У вас не заполнены реквизиты, воспользуйтесь приложением Qx Manager!", 400);
    return;
  }
  if (Empty(profile.FirstName)) {
    frame::WriteError(w, r, "В личной карточке не заполнено имя, обратитесь к руководству!", 400);
    return;
  }
  if (profile.LastName.Data.empty()) {
    frame::WriteError(w, r, "В личной карточке не заполнена фамилия, обратитесь к руководству!", 400);
    return;
  }

  models::BalanceWithdrawalRequest_t req;
  req.Type_id = type_id.Valid ? type_id.Data : 0;
  req.Qxuser_id = balance->QxUserId;
  req.Last_name = profile.LastName;
  req.First_name = profile.FirstName;
  req.Middle_name = profile.MiddleName;
  // The BIC from the query is used only for payouts that do not go to requisites; otherwise the
  // profile's own is sent and the caller's is ignored.
  req.Bic = to_requisites ? profile.BankBic : bic;
  if (to_requisites) req.Bank_account = profile.BankAccount;
  // Rounded only now, after the limits were checked on the amount as given: 99.999 is refused as
  // below the minimum even though it would round to 100.
  req.Price_ru.Value = models::RoundDecimal(amount, 2);
  auto body = base::ToJson(req);
  if (!body) {
    frame::WriteError(w, r, body.error(), 400);
    return;
  }

  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", kWithdrawalPath, remote::Skip(),
                                 h.MOTIVATOR, *body, frame::Bearer(ctx, "Authorization"));
  // An error does not prove that the payout was not taken. A timeout after the service received
  // the request ends here too, so this must not be turned into a simple retry.
  if (!err) {
    frame::WriteError(w, r, err.error(), 400);
    return;
  }
  // Here the service's own status code is passed on to the caller, unlike the fixed 400 of the
  // checks above.
  if (!frame::Answered(st)) {
    frame::WriteError(w, r, st.StringLite(), st.StatusCode);
    return;
  }
  w.WriteHeader(200);
}

}  // namespace staff
