// The customer's confirmation code: the check of typed codes, its route and the sale's rule.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/reply.h"
#include "internal/frame/status_error.h"
#include "internal/handout/handout.h"
#include "internal/models/sale.h"
#include "internal/models/staff.h"
#include "internal/qxcode/qxcode.h"
#include "internal/rps/rps.h"
#include "lib/log/log.h"

namespace handout {
namespace {

// Codes are valid for a day around the moment they were shown, so the codes of yesterday and
// tomorrow count too: the customer's phone and the office need not agree on the date.
constexpr std::chrono::hours kCodeDay{24};

// The kind of the codes configured for every customer.
constexpr std::string_view kKindConfigured = "debug";

// The country's code switch: nullopt when the settings have no entry for the country, which is
// not the same as a switch set to false.
std::optional<bool> SaleByCode(const models::WebUser& user) {
  const models::OfflineSettings_t settings = user.Settings();
  auto it = settings.SaleByCode.find(user.OfficeCountry().Data);
  if (it == settings.SaleByCode.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

qxcode::QxCodeScheme CodeScheme(const config::QxCodeScheme_t& c) {
  qxcode::QxCodeScheme s;
  s.Code01Epoch = c.Code01Epoch;
  s.Code01Divisor = c.Code01Divisor;
  s.Code01Decimals = c.Code01Decimals;
  s.Code02DateOrder = c.Code02DateOrder;
  s.Code02Multiplier = c.Code02Multiplier;
  s.Code03TimeOfDay = c.Code03TimeOfDay;
  return s;
}

void CodeStatus_t::Set(const models::WebUser& user, std::string_view code, std::string_view name, bool valid,
                       const base::Status& err) {
  Valid = valid;
  Code = code;
  Name = name;
  Country = user.OfficeCountry().Data;
  if (!err) Error = err.error().Text();
}

CodeResult_t ValidataCode(frame::Frame_t& h, const base::Context& ctx, const null::String& user_id,
                          const std::vector<std::string>& codes, const models::WebUser& user) {
  CodeResult_t out;
  // A country that does not use codes lets every sale through; nothing is counted or read.
  const std::optional<bool> by_code = SaleByCode(user);
  if (by_code.has_value() && !*by_code) {
    out.check.Valid = true;
    return out;
  }
  if (codes.size() > kMaxSaleCodes) {
    out.err = base::Fail(std::string(kTooManyCodes));
    return out;
  }
  const base::Time now = base::Time::Now();
  if (!h.ban->Rps(ctx, now, kSaleCodePrefix, user_id.Data, user_id.Data, kSaleCodeBan, kSaleCodeWindow, kSaleCodeLimit,
                  false)) {
    out.err = base::Fail(std::string(kCodeRateLimited));
    return out;
  }
  const std::vector<base::Time> times{now, now.Add(-kCodeDay), now.Add(kCodeDay)};

  qxcode::Codes map;
  const null::Int64 office = user.OfficeId();
  if (auto st = db_retry::Out1In3<&db_qxrbo::QXRBO::RO_user_codes_get>(h.GetRO(office), ctx, office, user_id, map);
      !st) {
    out.err = st;
    return out;
  }
  for (const std::string& code : h.cfg.QxSaleAppend) map[code] = kKindConfigured;
  const std::vector<std::string> ids{user_id.Data};
  // A failed generation still leaves the stored and configured codes, and what was computed.
  const base::Status generated = qxcode::AppendCodes(map, h.cfg.QxSale, times, ids, CodeScheme(h.cfg.QxCodeScheme));

  qxcode::CodeCheckList_t typed;
  typed.reserve(codes.size());
  for (const std::string& code : codes) {
    qxcode::CodeCheck_t c;
    c.Code = code;
    typed.push_back(std::move(c));
  }
  out.check = typed.Validate(map);
  out.err = generated;
  // The codes themselves never reach the log.
  logger::Debug("VALIDATE_CODE: user_id=%v, valid=%v, name=%v, err=%v", user_id.Data, out.check.Valid, out.check.Name,
                frame::ErrOf(generated));
  return out;
}

base::Status ValidateCodeSale(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                              const models::CreateSaleModel& sale) {
  const std::string& customer = sale.UserId.Data;
  if (std::find(h.cfg.QxSaleExempt.begin(), h.cfg.QxSaleExempt.end(), customer) != h.cfg.QxSaleExempt.end()) return {};

  std::vector<std::string> parts = SplitAt(sale.Code.Data, '_');
  std::vector<std::string> codes;
  if (parts.size() < 2) {
    codes.push_back(sale.Code.Data);
  } else {
    // A code scanned from another customer's screen must not sell this customer's items.
    if (parts.front() != customer) return base::Fail(std::string(kWrongCodeForUser));
    codes.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  }

  // Only validity counts: a refused or failed check reads as a wrong code.
  const CodeResult_t result = ValidataCode(h, ctx, sale.UserId, codes, user);
  if (result.check.Valid) return {};
  // Bags alone are sold without a code.
  if (sale.SaleItems.empty() && sale.Bagsss.has_value() && !sale.Bagsss->empty()) return {};

  const std::optional<bool> by_code = SaleByCode(user);
  if (by_code.value_or(false)) return base::Fail(std::string(kWrongCode));
  const bool has_return = std::any_of(sale.SaleItems.begin(), sale.SaleItems.end(),
                                      [](const models::SaleItem& item) { return item.ReturnReasonId.Valid; });
  if (has_return) return base::Fail(std::string(kWrongCodeForReturn));
  return {};
}

void ValidataCodeCheck(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::String user_id;
  (void)null::ScanQuery(user_id, "userId", r.Query());
  std::vector<std::string> codes;
  if (auto it = r.Query().find("code"); it != r.Query().end()) codes = it->second;

  const CodeResult_t result = ValidataCode(h, r.Context(), user_id, codes, *user);
  CodeStatus_t status;
  status.Set(*user, result.check.Code, result.check.Name, result.check.Valid, result.err);
  frame::WriteJsonDirect(w, status);
}

}  // namespace handout
