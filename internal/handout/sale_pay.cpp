// Payment of a group of sale items: deferred within the country limit, or charged through the
// payment service and polled.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/frame/remote_call.h"
#include "internal/frame/status_error.h"
#include "internal/handout/handout.h"
#include "internal/handout/sale.h"
#include "internal/models/sale.h"
#include "internal/models/staff.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace handout {
namespace {

// The payment types the service reports by their payment system.
constexpr std::int64_t kBalanceTypeId = 29;  // "BAL": the customer's balance
constexpr std::int64_t kCardTypeId = 15;     // "WPG": the card gateway

// The service counts hundredths of the currency unit.
constexpr std::int64_t kCentsDigits = 2;
constexpr std::int64_t kCentsPerUnit = 100;

// The payment type that the service pays by instalments.
constexpr std::string_view kInstalments = "PDL";
constexpr std::int64_t kInstalmentsMethod = 14;

constexpr std::string_view kSucceeded = "succeeded";
// The one status that says no money was taken; any other (pending, unknown) may still end in a
// charge.
constexpr std::string_view kFailed = "failed";

bool Is(const null::String& s, std::string_view text) { return s.Valid && s.Data == text; }
bool Begins(const null::String& s, std::string_view prefix) { return s.Valid && s.Data.starts_with(prefix); }

void Defer(models::SaleItem& item) {
  item.PaymentTypeId = {kDeferredPaymentTypeId, true};
  item.PaymentType = {std::string(kDeferredPaymentType), true};
}

// The charge of one item of `sum` hundredths.
models::MpmPayReq_t PayRequest(const models::SaleItem& item, const null::String& user_id, std::int64_t sum) {
  models::MpmPayReq_t req;
  req.Rid = item.Srid;
  req.Sum = {sum, true};
  req.Currency = item.CurrencyCode;
  req.UserId = user_id;
  if (Is(item.PaymentType, kInstalments) ||
      (item.Payment_type_from_qxx_oof.Data == kInstalmentsMethod && Is(item.PaymentType, "CSH"))) {
    req.PayType = {std::string(kInstalments), true};
  }
  if (Begins(item.Entry, "QXX")) req.PaymentMethod = item.Payment_type_from_qxx_oof;
  if (Begins(item.Entry, "ORDO")) {
    req.PaymentSource = {"ordo", true};
  } else if (Begins(item.Entry, "QXX")) {
    req.PaymentSource = {"nnsz", true};
  }
  req.Discount = item.Discount;
  req.DiscountConditionsBitmask = item.Discount_conditions_bitmask;
  req.UseCashback = item.Use_cashback;
  return req;
}

// Reads the body of a refused payment (400) and nothing else.
remote::Decode_t DecodeRefusal(models::MpmPayError_t& refusal) {
  return [&refusal](const remote::Reply_t& r) -> remote::Receiver_t {
    if (r.StatusCode != 400) return {};
    return remote::Whole([&refusal](std::string&& body) { return remote::DecodeJson(body, refusal); });
  };
}

bool AllLendOut(const models::MpmCheckRespList_t& list) {
  return !list.empty() && std::all_of(list.begin(), list.end(), [](const models::MpmCheckResp_t& e) {
    return e.LendOut.Valid && e.LendOut.Data;
  });
}

base::Arg AnswerArg(const models::MpmCheckRespList_t& list) {
  auto json = base::ToJson(list);
  return base::Arg::Custom("models.MpmCheckRespList_t", json ? *json : std::string("?"));
}

}  // namespace

std::string BuildErrorOf(std::span<const models::SaleItemPtrList_t* const> lists) {
  std::string out = "Внимание: ";
  bool first = true;
  for (const models::SaleItemPtrList_t* list : lists) {
    for (const models::SaleItem& item : *list) {
      if (!first) out += ",";
      first = false;
      out += "шк " + item.ShkId.String();
      if (item.Error.Valid) out += ": " + item.Error.Data;
    }
  }
  return out;
}

bool Sale22CheckLimit(frame::Frame_t&, const base::Context&, const null::String& user_id,
                      const models::SaleItemPtrList_t& items, const models::WebUser& user) {
  // Exact sums in hundredths per currency; a sum that leaves 64 bits is beyond any limit.
  std::map<null::String, std::int64_t> sums;
  for (const models::SaleItem& item : items) {
    auto [cents, ok] = item.Price.IntPart(kCentsDigits);
    if (!ok) return false;
    std::int64_t& sum = sums[item.CurrencyCode];
    if (__builtin_add_overflow(sum, cents, &sum)) return false;
  }
  const models::OfflineSettings_t settings = user.Settings();
  for (const auto& [currency, sum] : sums) {
    const std::string country = models::CountryOfCurrency(currency);
    const std::int64_t limit = models::OfflineSettings_t::Lookup(settings.Sale22Limit, null::String{country, true});
    if (limit <= 0) continue;
    std::int64_t limit_cents = 0;
    // A limit whose hundredths leave 64 bits holds every sum that fits them.
    if (__builtin_mul_overflow(limit, kCentsPerUnit, &limit_cents)) continue;
    if (sum > limit_cents) {
      logger::Debug("LIMIT_CHECK: user_id=%v, country=%v, limit=%v, amount=%v", user_id.Data, country, limit_cents,
                    sum);
      return false;
    }
  }
  return !items.empty();
}

bool Sale22Check(frame::Frame_t& h, const base::Context& ctx, const null::String& user_id,
                 const models::SaleItemPtrList_t& items, const models::WebUser& user) {
  const models::OfflineSettings_t settings = user.Settings();
  const null::String country = user.OfficeCountry();
  if (!models::OfflineSettings_t::Lookup(settings.Sale22, country)) return false;
  if (models::Unrefusable(items) && !models::OfflineSettings_t::Lookup(settings.Sale22Unrefusable, country)) {
    return false;
  }
  return Sale22CheckLimit(h, ctx, user_id, items, user);
}

void ScoringAndLimitCheck(frame::Frame_t& h, const base::Context& ctx, const null::String& user_id,
                          const models::SaleItemPtrList_t& items, const models::WebUser& user, LendOut_t& flags) {
  flags.l = Sale22CheckLimit(h, ctx, user_id, items, user);
  flags.s = true;
  flags.result = flags.m && flags.l;
  logger::Warn("LEND_OUT: user_id=%v, sale_model=%v, limit=%v, scoring=%v, result=%v", user_id.Data,
               static_cast<std::int64_t>(items.size()), flags.l, flags.s, flags.result);
}

base::Result<MpmPayOut_t> MpmPayCheck(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                      const null::String& user_id, const RidMap_t& rids,
                                      const models::SaleItemPtrList_t& items) {
  MpmPayOut_t out;
  std::vector<Charge_t> charges;
  if (auto st = handout::MpmPayCheck(h, ctx, user, user_id, rids, items, out, charges); !st) {
    return std::unexpected(st.error());
  }
  return out;
}

base::Status MpmPayCheck(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                         const null::String& user_id, const RidMap_t& rids, const models::SaleItemPtrList_t& items,
                         MpmPayOut_t& out, std::vector<Charge_t>& charges) {
  out = MpmPayOut_t{};
  charges.clear();
  if (Sale22Check(h, ctx, user_id, items, user)) {
    for (models::SaleItem item : items) {
      if (!item.ReturnReasonId.Valid) Defer(item);
      out.paid.push_back(std::move(item));
    }
    return {};
  }

  std::vector<models::MpmPayReq_t> requests;
  std::vector<bool> sent(items.size(), false);
  models::MpmCheckReq_t status_req;
  status_req.UserId = user_id;
  status_req.Rids.emplace();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const models::SaleItem& item = items[i];
    if (item.ReturnReasonId.Valid) {
      out.paid.push_back(item);
      status_req.Rids->push_back(item.Srid.Data);
      continue;
    }
    // Without a price the service would charge nothing (or be sent no sum at all): such an
    // item is not asked for and stays unpaid.
    auto [cents, ok] = item.Price.IntPart(kCentsDigits);
    if (!item.Price.Valid || !ok) continue;
    requests.push_back(PayRequest(item, user_id, cents));
    status_req.Rids->push_back(item.Srid.Data);
    sent[i] = true;
  }

  // Items that end neither paid nor unpaid by the service's answer, in the group's order.
  auto settle_rest = [&](const std::set<std::string, std::less<>>& listed) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].ReturnReasonId.Valid) continue;
      if (sent[i] && listed.contains(items[i].Srid.Data)) continue;
      models::SaleItem item = items[i];
      item.Error = {std::string(sent[i] ? kRidNotFound : kNoPrice), true};
      out.unpaid.push_back(std::move(item));
    }
  };
  if (requests.empty()) {
    settle_rest({});
    return {};
  }

  const remote::HeaderFunc_t auth = frame::Bearer(ctx, "X-Auth");
  auto pay_body = base::ToJson(requests);
  if (!pay_body) return std::unexpected(pay_body.error());
  models::MpmPayError_t refusal;
  httpstatus::Status_t pay_st;
  auto pay_err = remote::HttpRequest(pay_st, remote::Timeout(ctx), *h.client, "POST", "/api/pay",
                                     DecodeRefusal(refusal), h.MPM_PAY, *pay_body, auth);
  logger::Debug("MPMPAY: err=%v, status=%v, body=%s", frame::ErrOf(pay_err), pay_st.StringFull(), *pay_body);
  if (!pay_err) return pay_err;
  if (!httpstatus::Ok(pay_st.StatusCode)) {
    if (refusal.Error.Valid && !refusal.Error.Data.empty()) return base::Fail(refusal.Error.Data);
    return base::Fail(pay_st.StringFull());
  }

  // The service took the charges: until an answer says otherwise, each may have been made,
  // with the transaction ids the latest answer named.
  const auto charged_unless_told = [&](const models::MpmCheckRespList_t& answer) {
    charges.clear();
    for (const models::MpmPayReq_t& req : requests) {
      Charge_t c{req.Rid.Data, {}};
      for (const models::MpmCheckResp_t& e : answer) {
        if (e.Rid.Data == c.rid && e.TransactionId.Valid) c.transaction = e.TransactionId.Data;
      }
      charges.push_back(std::move(c));
    }
  };
  charged_unless_told({});

  auto status_body = base::ToJson(status_req);
  if (!status_body) return std::unexpected(status_body.error());
  models::MpmCheckRespList_t answer;
  LendOut_t flags;
  for (int poll = 0; poll < kPayPolls; ++poll) {
    if (ctx.WaitFor(kPayPollWait)) {
      auto why = ctx.Err();
      return base::Fail(why ? *why : base::Error("context done"));
    }
    answer.clear();
    httpstatus::Status_t st;
    auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/api/pay_status",
                                   remote::Decode(answer), h.MPM_PAY, *status_body, auth);
    logger::Debug("MPMCHECK: err=%v, status=%v, body=%s, resp=%+v", frame::ErrOf(err), st.StringFull(), *status_body,
                  AnswerArg(answer));
    if (!err) return err;
    if (!httpstatus::Ok(st.StatusCode)) return base::Fail(st.StringFull());
    charged_unless_told(answer);
    if (AllLendOut(answer)) {
      flags.m = true;
      break;
    }
    if (models::Succeeded(answer)) break;
  }
  if (flags.m) ScoringAndLimitCheck(h, ctx, user_id, items, user, flags);

  // An answer about an rid is about the item charged under it. The sale's map keeps one item
  // per rid, the last; a refused item of the same order position would otherwise be taken for
  // the one the customer paid for, and the paid one left unsold.
  std::map<std::string, const models::SaleItem*, std::less<>> charged_items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (sent[i]) charged_items.emplace(items[i].Srid.Data, &items[i]);
  }
  const auto item_of = [&](const std::string& rid) -> const models::SaleItem* {
    if (auto it = charged_items.find(rid); it != charged_items.end()) return it->second;
    auto it = rids.find(rid);
    return it == rids.end() ? nullptr : &it->second;
  };
  std::set<std::string, std::less<>> listed;
  for (const models::MpmCheckResp_t& e : answer) {
    if (item_of(e.Rid.Data) == nullptr) return base::Fail(std::string(kRidNotFound));
  }
  for (const models::MpmCheckResp_t& e : answer) {
    listed.insert(e.Rid.Data);
    models::SaleItem item = *item_of(e.Rid.Data);
    if (Is(e.Status, kSucceeded)) {
      out.charged_rids.push_back(e.Rid.Data);
      if (e.TransactionId.Valid) out.transactions.push_back(e.TransactionId.Data);
      if (Is(e.PaymentSystem, "BAL")) {
        item.PaymentTypeId = {kBalanceTypeId, true};
        item.PaymentType = {"BAL", true};
      } else if (Is(e.PaymentSystem, "WPG")) {
        item.PaymentTypeId = {kCardTypeId, true};
        item.PaymentType = {"WPG", true};
      } else {
        item.PaymentType = e.PaymentSystem;
      }
      out.paid.push_back(std::move(item));
    } else if (flags.result) {
      Defer(item);
      out.paid.push_back(std::move(item));
    } else {
      item.Error = {base::Sprintf("%s, lend_out: m=%v,l=%v,s=%v, tx=%s", e.GetError().Data, flags.m, flags.l, flags.s,
                                  e.TransactionId.Data),
                    true};
      out.unpaid.push_back(std::move(item));
    }
  }
  // Only a charge the service reports failed is known not to have been made.
  std::erase_if(charges, [&](const Charge_t& c) {
    return std::any_of(answer.begin(), answer.end(),
                       [&](const models::MpmCheckResp_t& e) { return e.Rid.Data == c.rid && Is(e.Status, kFailed); });
  });
  for (const models::MpmCheckResp_t& e : answer) {
    if (Is(e.Status, kSucceeded) || Is(e.Status, kFailed)) continue;
    // The customer may yet be charged for it after the sale has taken its decision.
    logger::ErrorCtx(ctx, "MPMCHECK PENDING: user_id=%v, rid=%v, status=%v, transaction_id=%v", user_id.Data,
                     e.Rid.Data, e.Status.ToString(), e.TransactionId.ToString());
  }
  settle_rest(listed);
  return {};
}

}  // namespace handout
