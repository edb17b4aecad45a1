#pragma once
// The hand-out: the sale screen and the sale itself, the confirmation codes, the payment checks,
// the returns and the customers in the office.
#include "internal/frame/handler.h"
#include "internal/handout/returns.h"
#include "internal/handout/sale_code.h"
#include "internal/handout/sale_pay.h"

namespace handout {

// ---- Sale confirmation code (sale_code.cpp) ----

// "/api/sale/validate-code": the check of the typed "code" values for the customer "userId".
// Every outcome is the CodeStatus_t as JSON and a line end, status 200.
void ValidataCodeCheck(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Whether one of `codes` is a confirmation code of the customer now: a code stored for the
// customer, one configured for everybody (`QxSaleAppend`) or one computed from `QxSale`; the
// last typed code that matches wins. In a country whose code switch is off, valid at once
// without a look-up. Every other call counts against the customer's rate limit, and a banned
// customer is not valid whatever the code.
CodeResult_t ValidataCode(frame::Frame_t& h, const base::Context& ctx, const null::String& user_id,
                          const std::vector<std::string>& codes, const models::WebUser& user);
// The sale's code rule: no error means the sale may go on. "<customer id>_<code>[_<code>...]"
// carries several codes, whose first part must be the sale's customer.
base::Status ValidateCodeSale(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                              const models::CreateSaleModel& sale);
// ---- Returns (returns.cpp) ----
// Each starts with GetUserAndOffice and calls the return services with the caller's token.

// The customer's purchases of a date range as returnable goods, and the return request filed
// for chosen goods ("BARN" and its number).
void ReturnGetGoods(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReturnCreate(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The refund service's returnable goods, claims, return by order lines and goods of a return
// QR; the first QR route checks the code the QR carries before it asks.
void ReturnGoodsGetV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReturnGoodsGetV3(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReturnGoodsClaimsV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReturnGoodsCreateV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReturnGoodsByQrV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReturnGoodsByQrV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The sales of the customer with sale times from `date_from` to `date_to` (absent: the zero
// time; at most kReturnRangeSeconds apart), joined with their product cards; reversed sales
// give no goods. No sales is no error.
ReturnGoodsOut_t GetReturnGoods(frame::Frame_t& h, const base::Context& ctx, const null::String& customer,
                                const null::Time& date_from, const null::Time& date_to);
// Files the return requests for the customer in the user's office once every request has
// goods and payments; nothing is sent when one lacks them.
base::Result<CreateReturnOut_t> CreateReturn(frame::Frame_t& h, const base::Context& ctx, const null::String& customer,
                                             const std::vector<models::ReturnRequest>& requests,
                                             const models::WebUser& user);
// ---- Sale screen and bags (sale_screen.cpp) ----

// "/api/sale/v2/get": the customer's items in their sale groups (what may not be refused
// first, then the counter's own before a courier's), each item with its subject's reasons;
// registers the customer as present when items were found.
void SaleGetV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// "/api/sale/bags" (at "dt", else now) and "/api/v2/sale/bags" (for a customer id above 0):
// the bags of the office country when it sells bags, else an empty list.
void SaleBagsV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void SaleBagsV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Sale (sale.cpp) ----

// "/api/sale/v4/create": the sale's outcome as SaleResp_t, status 200, also when it failed;
// only an undecodable body is answered as an error (405). The sale runs to its end when the
// browser goes away.
void SaleCreateV4(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The whole sale: code, a fresh read of the customer's items, checks, payment, the store's
// transaction, then the not-found acts. Fills `resp` as far as it got; an error ends the
// sale (the caller puts its text into `resp`). Sales of one customer in one office run one
// after another in this process. Payments are not undone when a later step fails; such a
// sale is logged at ERROR with its charges.
base::Status CreateSuperSale(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                             const null::String& device_id, models::CreateSaleModel sale, models::SaleResp_t& resp);
// A not-found act for each id in order with `reason`; stops at the first failure.
base::Status reportLostShksList(frame::Frame_t& h, const base::Context& ctx, const std::vector<std::int64_t>& ids,
                                null::Int64 reason, const models::WebUser& user);
// ---- Sale payment (sale_pay.cpp) ----

// Settles one group of sale items for the customer `user_id`. `rids` holds every item of the
// sale. Returns are passed as paid without a charge. An error (the service unreachable or
// refusing the payment, an answer naming an rid the sale does not hold) ends the payment;
// what was settled before is then dropped. Waits up to kPayPolls * kPayPollWait besides the
// calls; runs in the sale's task.
base::Result<MpmPayOut_t> MpmPayCheck(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                      const null::String& user_id, const RidMap_t& rids,
                                      const models::SaleItemPtrList_t& items);
// Whether deferred payment may be used for all the items: the country allows it (and allows
// it for items the customer may not refuse, when there are any) and Sale22CheckLimit passes.
bool Sale22Check(frame::Frame_t& h, const base::Context& ctx, const null::String& user_id,
                 const models::SaleItemPtrList_t& items, const models::WebUser& user);
// Whether the items' sums per currency stay within the limit of the currency's country (an
// exact comparison in hundredths; a limit of 0 or below is none). False for no items.
bool Sale22CheckLimit(frame::Frame_t& h, const base::Context& ctx, const null::String& user_id,
                      const models::SaleItemPtrList_t& items, const models::WebUser& user);
// Takes the lend-out decision into `flags` (m as the poll left it).
void ScoringAndLimitCheck(frame::Frame_t& h, const base::Context& ctx, const null::String& user_id,
                          const models::SaleItemPtrList_t& items, const models::WebUser& user, LendOut_t& flags);
// ---- Marketplace customers (customers.cpp) ----
// Site users and customer ratings from the operator's services, under the caller's token
// ("X-Auth"); no store is read. The rating is relayed as the rating service answers it; the
// anti-fraud rating is the empty one whenever it cannot be had.

void UserSearchByArgs(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void UserSearch(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void RateUser(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void GetAntifraudRating(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The site users a typed text leads to, in this order: the customer of the newest sale of
// the item it names (at most one), up to 30 users its criteria find, the user whose id it is
// (one user may come twice). Refusals and unreadable answers only shrink the list; the error
// is the transport failure of the last user-service call, and then no list.
base::Result<std::vector<models::QxUserResp_t>> FindUsers(frame::Frame_t& h, const base::Context& ctx,
                                                          const null::String& search, const models::WebUser& user);
// The customer of the newest sale of an item (by its goods text when `goods`, else by its
// decoded id) into `target`; left empty when the sales name none or cannot be read. A
// customer id that is no positive number is kept as it is, without asking the user service.
// The error is the user service's transport failure.
base::Status FindUserByShk(frame::Frame_t& h, const base::Context& ctx, std::int64_t shk, bool decoded,
                           const std::string& search, bool goods, models::QxUserResp_t& target);
// ---- Customers in the office (customers_office.cpp) ----
// Customers among the items of the caller's office: those present (trying items on), one by
// customer id, and the counter search by receive code, phone, name, customer id or item code.
// Store failures are answered with their text; receive codes are never logged.

void ClientsInOffice(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ClientInOfficeDrop(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ClientByID(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void UserSearchNew(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The customer of the last of its items in the store's order; the UserNotFound text when it
// has none in the office.
base::Result<models::Client> ClientsGetByID(frame::Frame_t& h, const base::Context& ctx, const null::String& customer,
                                            const models::WebUser& user);
// The customers a non-empty search text finds, with whether the screen should clear the
// search (a receive code, or a match by phone). Finding nobody is no error.
base::Result<models::SearchUser> ClientsSearchUsers(frame::Frame_t& h, const base::Context& ctx, std::string search,
                                                    const models::WebUser& user);

}  // namespace handout
