// The sale at the counter: one request checks the customer's code, reads the customer's items
// afresh, pays what is not prepaid, records the sale in one store transaction and then writes
// off the items the staff could not find.
#include <re2/re2.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/detached.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/handout/handout.h"
#include "internal/handout/sale.h"
#include "internal/messages/messages.h"
#include "internal/models/sale.h"
#include "internal/models/staff.h"
#include "internal/user_agent/parse.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/log/log.h"

namespace handout {
namespace {

using db_qxrbo::QXRBO;

// The reasons the not-found act records for the items a sale leaves behind.
constexpr std::int64_t kReasonLost = -1;
constexpr std::int64_t kReasonAlreadySold = -2;

// The pay mode of an order that the customer settles outside the till: sold without a charge.
constexpr std::int64_t kPayModeSettledElsewhere = 30;

// The old Russian rouble code; the store still holds it for some positions, and a sale of such
// an item together with ordinary rouble items is one currency.
constexpr std::string_view kOldRouble = "810";
constexpr std::string_view kRouble = "643";

bool IsTrue(const null::Bool& b) { return b.Valid && b.Data; }
bool Unrefusable(const null::Int64& conditions) { return (conditions.Data & 1) != 0; }
bool IsQxxEntry(const null::String& entry) { return entry.Data.size() >= 3 && entry.Data.starts_with("QXX"); }

// The currency's letters in the mixed-currency refusal.
std::string CurrencyName(const std::string& code) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"051", "AMD"}, {"398", "KZT"}, {"417", "KGS"}, {"860", "UZS"}, {"933", "BYN"},
  };
  auto it = names.find(code);
  return it == names.end() ? "RUR" : it->second;
}

// The response as its JSON text, for the log lines that print it whole.
base::Arg RespArg(const models::SaleResp_t& resp) {
  auto json = base::ToJson(resp);
  return base::Arg::Custom("models.SaleResp_t", json ? *json : std::string("?"));
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out = "[";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out + "]";
}

// The order grouping of the items of "QXX" orders: customer and order shard, order, item rid.
struct OrderShardKey_t {
  null::String UserId;
  null::String OrdersShard;
  auto operator<=>(const OrderShardKey_t&) const = default;
};
using OrderRidMap_t = std::map<std::string, models::SaleItem>;
using OrderIdMap_t = std::map<null::String, OrderRidMap_t>;
using OrderShardMap_t = std::map<OrderShardKey_t, OrderIdMap_t>;

// One sale of a customer in an office at a time in this process: a second sale of the same
// screen would otherwise read the items before the first one sold them and charge them again.
// Entries live only while a sale holds or waits for them.
class SaleLocks_t {
 public:
  class Hold {
   public:
    Hold(SaleLocks_t& locks, std::pair<std::int64_t, std::string> key) : locks_(locks), key_(std::move(key)) {
      std::unique_lock lock(locks_.mx_);
      Entry_t& e = locks_.entries_[key_];
      ++e.users;
      locks_.cv_.wait(lock, [&] { return !e.held; });
      e.held = true;
    }
    ~Hold() {
      std::lock_guard lock(locks_.mx_);
      auto it = locks_.entries_.find(key_);
      it->second.held = false;
      if (--it->second.users == 0) locks_.entries_.erase(it);
      locks_.cv_.notify_all();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    SaleLocks_t& locks_;
    std::pair<std::int64_t, std::string> key_;
  };

 private:
  struct Entry_t {
    bool held = false;
    int users = 0;
  };
  std::mutex mx_;
  std::condition_variable cv_;
  std::map<std::pair<std::int64_t, std::string>, Entry_t> entries_;
};

SaleLocks_t& SaleLocks() {
  static SaleLocks_t locks;
  return locks;
}

// What the sale charged, or may still be charged for, and did not sell. Nothing is refunded
// here: on every way out of a sale after an accepted charge the line tells the operator which
// charges to undo by hand, once.
class NotSold_t {
 public:
  NotSold_t(const base::Context& ctx, const null::String& uuid) : ctx_(ctx), uuid_(uuid) {}
  NotSold_t(const NotSold_t&) = delete;
  NotSold_t& operator=(const NotSold_t&) = delete;
  ~NotSold_t() {
    std::vector<std::string> rids, transactions;
    for (const Charge_t& c : charges_) {
      if (sold_.contains(c.rid)) continue;
      rids.push_back(c.rid);
      if (!c.transaction.empty()) transactions.push_back(c.transaction);
    }
    if (rids.empty()) return;
    logger::ErrorCtx(ctx_, "SALE PAID NOT SOLD: uuid=%v, rids=%v, transactions=%v", uuid_.Data, Joined(rids),
                     Joined(transactions));
  }

  void Add(const std::vector<Charge_t>& charges) { charges_.insert(charges_.end(), charges.begin(), charges.end()); }
  // The store has recorded these items as sold.
  void Sold(const models::SaleItemPtrList_t& items) {
    for (const models::SaleItem& item : items) {
      if (!item.ReturnReasonId.Valid) sold_.insert(item.Srid.Data);
    }
  }

 private:
  const base::Context& ctx_;
  const null::String& uuid_;
  std::vector<Charge_t> charges_;
  std::set<std::string> sold_;
};

// The sales this process has recorded, by transaction id, for a day: a browser that did not
// see the answer sends the same sale again, and a sale of bags alone would be booked twice.
// The local store keeps its own record as well; this one also guards the online edition,
// whose store function is not given the transaction id.
class BookedSales_t {
 public:
  bool Has(const std::string& uuid, base::Time now) {
    std::lock_guard lock(mx_);
    Expire(now);
    return by_uuid_.contains(uuid);
  }
  void Add(const std::string& uuid, base::Time now) {
    std::lock_guard lock(mx_);
    Expire(now);
    if (!by_uuid_.insert(uuid).second) return;
    order_.emplace_back(now, uuid);
    while (order_.size() > kLimit) {
      by_uuid_.erase(order_.front().second);
      order_.pop_front();
    }
  }

 private:
  // A retry comes within minutes; a day covers a browser left open overnight.
  static constexpr std::chrono::hours kKeep{24};
  // Far above the sales of one process in a day; bounds the memory whatever comes.
  static constexpr std::size_t kLimit = 200'000;

  void Expire(base::Time now) {
    while (!order_.empty() && now.Sub(order_.front().first) > kKeep) {
      by_uuid_.erase(order_.front().second);
      order_.pop_front();
    }
  }
  std::mutex mx_;
  std::set<std::string> by_uuid_;
  std::deque<std::pair<base::Time, std::string>> order_;
};

BookedSales_t& BookedSales() {
  static BookedSales_t booked;
  return booked;
}

// The store's refusal of a sale that holds more than one item of one order position: the
// first such rid, with its items in the sale's order.
std::optional<std::string> RepeatedRid(const models::SaleItemPtrList_t& items) {
  std::map<std::string, std::vector<std::string>> by_rid;
  std::vector<std::string> order;
  for (const models::SaleItem& item : items) {
    if (item.ReturnReasonId.Valid || !item.Srid.Valid || item.Srid.Data.empty()) continue;
    auto& shks = by_rid[item.Srid.Data];
    if (shks.empty()) order.push_back(item.Srid.Data);
    shks.push_back(item.ShkId.String());
  }
  for (const std::string& rid : order) {
    const auto& shks = by_rid[rid];
    if (shks.size() < 2) continue;
    std::string text(kOneOfRid);
    for (std::size_t i = 0; i < shks.size(); ++i) text += (i ? "," : "") + shks[i];
    return text + std::string(kOneOfRidEnd);
  }
  return std::nullopt;
}

}  // namespace

null::String SaleDeviceId(const models::WebUser& user, std::string_view user_agent) {
  const null::String client = user.TokenClientId();
  if (!client.Valid) return {};
  static const re2::RE2 android("(?i)okhttp|android");
  static const re2::RE2 ios("(?i) ios ");
  std::string os = user_agent::Parse(user_agent).OS;
  for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (os.empty()) {
    const re2::StringPiece text(user_agent.data(), user_agent.size());
    if (re2::RE2::PartialMatch(text, android)) {
      os = "android";
    } else if (re2::RE2::PartialMatch(text, ios)) {
      os = "ios";
    } else {
      os = "unknown";
    }
  }
  return {client.Data + "_" + os, true};
}

void SaleCreateV4(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::CreateSaleModel sale;
  if (auto st = base::FromJson(r.body, sale); !st) {
    logger::ErrorCtx(r.Context(), "DECODE: %v", st.error());
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  const null::String device = SaleDeviceId(*user, r.header.Get("User-Agent"));

  // A browser that goes away must not leave the sale half done: paid and not recorded.
  const frame::Detached_t detached(r.Context());
  models::SaleResp_t resp;
  if (auto st = CreateSuperSale(h, detached.Context(), *user, device, std::move(sale), resp); !st) {
    resp.SetError(st.error().Text());
    logger::DebugCtx(r.Context(), "CREATE_SALE ERROR: err=%v, resp=%+v", st.error(), RespArg(resp));
  } else {
    resp.SetSuccess(true);
    logger::DebugCtx(r.Context(), "CREATE_SALE OK: resp=%+v", RespArg(resp));
  }
  frame::WriteJson(w, r, resp);
}

base::Status CreateSuperSale(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                             const null::String& device_id, models::CreateSaleModel sale, models::SaleResp_t& resp) {
  const frame::Detached_t d(ctx);
  const base::Time now = base::Time::Now();
  if (!sale.Uuid.Valid) {
    auto uuid = models::NewUuidText();
    if (!uuid) return std::unexpected(uuid.error());
    sale.Uuid = {std::move(*uuid), true};
  }
  sale.SaleItems = models::UniqueShk(sale.SaleItems);
  const null::Int64 office = user.OfficeId();
  const SaleLocks_t::Hold hold(SaleLocks(), {office.Data, sale.UserId.Data});

  if (auto st = d.Store([&](const base::Context& c) { return ValidateCodeSale(h, c, user, sale); }); !st) {
    resp.ErrorCode = {1, true};
    return st;
  }
  if (BookedSales().Has(sale.Uuid.Data, now)) return base::Fail(std::string(kScreenOutdated));

  auto rows = d.Store([&](const base::Context& c) {
    return db_retry::Out2In2<&QXRBO::RO_shk_get_by_user>(h.GetRO(office), c, office, sale.UserId);
  });
  if (rows.err) return std::unexpected(*rows.err);

  auto bags = models::BagsListToDb(sale.Bagsss.value_or(std::vector<models::BagCount_t>{}), user, now);
  if (!bags) return std::unexpected(bags.error());
  resp.Bags = std::move(*bags);

  if (rows.value.empty() && (!resp.Bags || resp.Bags->empty())) {
    return base::Fail(messages::Get("ItemsForSaleNotFound"));
  }

  // A later row of one item replaces an earlier one.
  std::map<std::int64_t, const models::ShkForSaleDto*> stock;
  std::vector<std::int64_t> already_sold;
  for (const models::ShkForSaleDto& row : rows.value) {
    if (row.ShkId.Valid) stock[row.ShkId.Data] = &row;
    if (IsTrue(row.AlreadySold) && row.ShkId.Valid) already_sold.push_back(row.ShkId.Data);
  }

  // Only items this customer has in the office are written off as lost: an id of someone
  // else's item (a stale screen, a typing error) must not take that item out of the stock.
  std::set<std::int64_t> lost;
  std::vector<std::int64_t> lost_in_order;
  for (std::int64_t id : sale.ShkLost.value_or(std::vector<std::int64_t>{})) {
    auto it = stock.find(id);
    if (it == stock.end()) continue;
    if (Unrefusable(it->second->Sale_conditions)) return base::Fail(base::Sprintf("потеряна неотказная ШК %v", id));
    if (lost.insert(id).second) lost_in_order.push_back(id);
  }

  models::SaleItemPtrList_t to_sell, to_pay, kept;
  OrderShardMap_t orders;
  RidMap_t rid_map;
  std::set<std::string> currencies;
  for (models::SaleItem& item : sale.SaleItems) {
    auto found = item.ShkId.Valid ? stock.find(item.ShkId.Data) : stock.end();
    if (found == stock.end()) return base::Fail(std::string(kScreenOutdated));
    const models::ShkForSaleDto& row = *found->second;
    if (lost.contains(item.ShkId.Data) || IsTrue(row.AlreadySold)) continue;
    if (item.ReturnReasonId.Valid && Unrefusable(row.Sale_conditions)) {
      return base::Fail(base::Sprintf("возврат неотказной ШК %v", item.ShkId));
    }

    // The sale trusts only the store for what an item costs and how it is paid.
    item.Rid = row.Rid;
    if (row.Srid.Valid) {
      item.Srid = row.Srid;
    } else {
      item.Srid = row.Rid.Valid ? null::String{std::to_string(row.Rid.Data), true} : null::String{};
    }
    item.Entry = row.Entry;
    item.ChrtId = row.ChrtId;
    item.Price = row.Price;
    item.PaymentType = row.PaymentType;
    item.PaymentTypeId = row.PaymentTypeId;
    item.CurrencyCode = row.CurrencyCode;
    if (item.CurrencyCode.Valid && item.CurrencyCode.Data == kOldRouble) item.CurrencyCode.Data = kRouble;
    item.Sale_conditions = row.Sale_conditions;
    item.IsFullPrepayed = row.IsFullPrepayed;
    item.Discount = row.Discount;
    item.Discount_conditions_bitmask = row.Discount_conditions_bitmask;
    item.Use_cashback = row.Use_cashback;
    item.Payment_type_from_qxx_oof = row.Payment_type_from_qxx_oof;
    item.Pay_mode_from_qxx_oof = row.Pay_mode_from_qxx_oof;

    if (IsQxxEntry(item.Entry)) {
      orders[OrderShardKey_t{sale.UserId, row.OrderShard}][row.OrderId][item.Srid.Data] = item;
    } else if (IsTrue(item.IsFullPrepayed) || item.ReturnReasonId.Valid) {
      to_sell.push_back(item);
    } else {
      to_pay.push_back(item);
    }
    currencies.insert(item.CurrencyCode.Data);
    rid_map.insert_or_assign(item.Srid.Data, item);
    kept.push_back(item);
  }

  if (currencies.size() >= 2) {
    std::string names;
    for (const std::string& code : currencies) names += (names.empty() ? "" : ",") + CurrencyName(code);
    return base::Fail(base::Sprintf("В продаже содержатся шк в разных валютах: %s. Продайте по отдельности!", names));
  }
  // The store would refuse such a sale only after each of the items had been charged.
  if (auto repeated = RepeatedRid(kept)) return base::Fail(*repeated);

  models::SaleItemPtrList_t order_pay;
  for (const auto& [key, by_order] : orders) {
    for (const auto& [order_id, by_rid] : by_order) {
      for (const auto& [rid, item] : by_rid) {
        const bool settled_elsewhere =
            item.Pay_mode_from_qxx_oof.Valid && item.Pay_mode_from_qxx_oof.Data == kPayModeSettledElsewhere;
        if (item.ReturnReasonId.Valid || settled_elsewhere) {
          to_sell.push_back(item);
        } else {
          order_pay.push_back(item);
        }
      }
    }
  }

  NotSold_t not_sold(ctx, sale.Uuid);
  models::SaleItemPtrList_t order_unpaid, other_unpaid;
  const auto pay = [&](const models::SaleItemPtrList_t& group, models::SaleItemPtrList_t& unpaid) -> base::Status {
    MpmPayOut_t paid;
    std::vector<Charge_t> charges;
    auto st = handout::MpmPayCheck(h, d.Context(), user, sale.UserId, rid_map, group, paid, charges);
    not_sold.Add(charges);
    if (!st) return st;
    to_sell.insert(to_sell.end(), paid.paid.begin(), paid.paid.end());
    unpaid = std::move(paid.unpaid);
    return {};
  };
  if (!order_pay.empty()) {
    if (auto st = pay(order_pay, order_unpaid); !st) return st;
  }
  if (!order_unpaid.empty()) resp.SetError(BuildError(order_unpaid));

  if (!to_pay.empty()) {
    if (auto st = pay(to_pay, other_unpaid); !st) return st;
  }
  if (!other_unpaid.empty()) {
    // Every ordinary item is paid or nothing is sold: the customer pays the rest and comes back.
    resp.SetError(BuildError(other_unpaid));
    return {};
  }
  if (!order_unpaid.empty()) resp.Bags.emplace();

  if (to_sell.empty() && (!resp.Bags || resp.Bags->empty())) {
    resp.SetError(kNothingToSell);
    return {};
  }

  const null::Int64 employee = user.EmployeeId();
  auto st = d.Store([&](const base::Context& c) {
    return db_retry::Out1In7<&QXRBO::RW_sale_tran_create>(h.GetRW(office), c, office, employee, sale.Uuid, device_id,
                                                          sale.UserId, to_sell, resp.Bags);
  });
  if (!st) return st;
  BookedSales().Add(sale.Uuid.Data, base::Time::Now());
  not_sold.Sold(to_sell);

  const auto answer = [&](const models::SaleItem& item, bool sold) {
    models::SaleItemResp_t out;
    out.ShkId = item.ShkId;
    out.IsSold = {sold, true};
    out.IsCancel = {item.ReturnReasonId.Valid, true};
    out.IsPayed = {sold && (item.PaymentTypeId.Valid || IsTrue(item.IsFullPrepayed)), true};
    out.ErrorMsg = item.Error;
    if (!resp.Shks) resp.Shks.emplace();
    resp.Shks->push_back(std::move(out));
  };
  for (const models::SaleItem& item : to_sell) answer(item, true);
  for (const models::SaleItem& item : order_unpaid) answer(item, false);

  // The sale stands; a failed act only leaves the item for the staff to write off by hand.
  (void)reportLostShksList(h, ctx, lost_in_order, {kReasonLost, true}, user);
  (void)reportLostShksList(h, ctx, already_sold, {kReasonAlreadySold, true}, user);
  return {};
}

base::Status reportLostShksList(frame::Frame_t& h, const base::Context& ctx, const std::vector<std::int64_t>& ids,
                                null::Int64 reason, const models::WebUser& user) {
  const frame::Detached_t d(ctx);
  for (std::int64_t id : ids) {
    auto st = d.Store([&](const base::Context& c) {
      return goods::Dict_sio_not_found(h, c, {id, true}, reason, {true, true}, user);
    });
    if (!st) return st;
  }
  return {};
}

}  // namespace handout
