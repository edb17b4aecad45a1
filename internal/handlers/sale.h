#pragma once
// The sale at the counter (sale.cpp): the texts of its own refusals and the device the store
// records with it. The sale itself is CreateSuperSale of Handlers_t.
//
// Pure values and functions; safe from any thread.
#include <string_view>

#include "internal/models/staff.h"
#include "lib/null/null.h"

namespace handlers {

// A request item the store no longer holds for the customer: the screen was read before
// another sale, a move or a write-off changed the items.
inline constexpr std::string_view kScreenOutdated = "Данные на экране устарели. Обновите страницу!";
// Nothing is left to sell once the lost, already sold and unpaid items are taken out.
inline constexpr std::string_view kNothingToSell = "Создание продажи невозможно";

// The device a sale is recorded with: the token's client, "_" and the lower-case system the
// User-Agent names ("android" for an OkHttp or Android client, "ios" for " ios ", "unknown"
// otherwise). Unset when the token names no client.
null::String SaleDeviceId(const models::WebUser& user, std::string_view user_agent);

}  // namespace handlers
