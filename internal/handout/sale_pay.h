#pragma once
// Payment of the items of a sale that are not prepaid: the records of MpmPayCheck (a member of
// the frame, sale_pay.cpp). A group is either booked as deferred payment without any call,
// when the office country allows it within its limit, or charged through the payment service
// `MPM_PAY`, whose result is polled; every item then ends paid (with the payment type the
// service reports, or deferred when the service lends the sum out) or unpaid with its reason.
//
// Plain values of the calling sale task.
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/sale.h"

namespace handout {

// The items of the whole sale by their rid text (`Srid`); the status answers name items by it.
using RidMap_t = std::map<std::string, models::SaleItem, std::less<>>;

// The settled items of one group. Paid items carry their payment type, unpaid ones `Error`.
struct MpmPayOut_t {
  models::SaleItemPtrList_t paid;
  models::SaleItemPtrList_t unpaid;
  // The rids the service reports charged and the transaction ids it names for them: what the
  // customer has paid whether or not the sale then completes.
  std::vector<std::string> charged_rids;
  std::vector<std::string> transactions;
};

// The lend-out decision of one payment: m, every status answer lends out; l, the sums stay
// within the country limit; s, scoring (asserted: no scoring service is asked); result = m and l.
struct LendOut_t {
  bool m = false;
  bool l = false;
  bool s = false;
  bool result = false;
};

// Deferred payment ("CSP").
inline constexpr std::int64_t kDeferredPaymentTypeId = 22;
inline constexpr std::string_view kDeferredPaymentType = "CSP";

// The status poll: at most kPayPolls status requests, each kPayPollWait after the step before.
inline constexpr int kPayPolls = 3;
inline constexpr std::chrono::seconds kPayPollWait{1};

// An item the service cannot be asked to charge (no price, or one beyond 64 bits of hundredths).
inline constexpr std::string_view kNoPrice = "Оплата невозможна, цена не задана";
// A status answer about an rid the sale does not hold, or no answer about an item charged.
inline constexpr std::string_view kRidNotFound = "Оплата невозможна, rid не найден";

// "Внимание: " and, for every item of the lists in order, comma-separated, "шк <id>" (the id in
// decimal, "null" when unset) followed by ": <Error>" when the item has one.
std::string BuildErrorOf(std::span<const models::SaleItemPtrList_t* const> lists);
template <class... L>
std::string BuildError(const L&... lists) {
  const models::SaleItemPtrList_t* all[] = {&lists...};
  return BuildErrorOf(all);
}

}  // namespace handout
