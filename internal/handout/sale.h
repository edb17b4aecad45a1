#pragma once
// The sale at the counter (sale.cpp): the texts of its own refusals, the device the store
// records with it, and the payment of a group of items with what it charged. The sale itself is
// CreateSuperSale (sale.cpp).
//
// Pure values and functions, safe from any thread, except MpmPayCheck, which runs in the
// calling sale's task.
#include <string>
#include <string_view>
#include <vector>

#include "internal/handout/sale_pay.h"
#include "internal/models/staff.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/null/null.h"

namespace frame {
class Frame_t;
}

namespace handout {

// A request item the store no longer holds for the customer: the screen was read before
// another sale, a move or a write-off changed the items.
inline constexpr std::string_view kScreenOutdated = "Данные на экране устарели. Обновите страницу!";
// Nothing is left to sell once the lost, already sold and unpaid items are taken out.
inline constexpr std::string_view kNothingToSell = "Создание продажи невозможно";

// The device a sale is recorded with: the token's client, "_" and the lower-case system the
// User-Agent names ("android" for an OkHttp or Android client, "ios" for " ios ", "unknown"
// otherwise). Unset when the token names no client.
null::String SaleDeviceId(const models::WebUser& user, std::string_view user_agent);

// Several items of one order position (rid) in one sale: the store sells only one of them.
inline constexpr std::string_view kOneOfRid = "Среди следующих ШК можно выкупить только один: ";
inline constexpr std::string_view kOneOfRidEnd = ". Остальные дубли. Проставьте им отказ.";

// One charge the payment service took, or may still make, for an rid of the sale; the
// transaction id is empty while no status answer has named one.
struct Charge_t {
  std::string rid;
  std::string transaction;
};

// MpmPayCheck settling into `out`, which also tells what the customer may have been
// charged: once the service has taken the charges, `charges` holds every rid sent to it that no
// status answer reported failed, on success and on every error alike, so that a sale that then
// does not complete can say which charges to undo. A charge still not settled after the last
// status answer is logged at ERROR with its transaction id.
base::Status MpmPayCheck(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                         const null::String& user_id, const RidMap_t& rids, const models::SaleItemPtrList_t& items,
                         MpmPayOut_t& out, std::vector<Charge_t>& charges);

}  // namespace handout
