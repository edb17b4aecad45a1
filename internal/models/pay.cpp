/*
 * Flattens the pay service's rows, whose sums and counts sit in a nested record, into the flat
 * rows of the pay screen. Values are copied with their null flags, so a missing sum stays null and
 * does not become 0. Only the source type is translated, from a number to a name.
 */
#include "internal/models/pay.h"

namespace models {
namespace {

// Source type of the pickup point's own pay rows.
constexpr std::int64_t kSourcePickupPoint = 1;

}  // namespace

PaysByOfficeUlvoList_t PaysByOfficeUlvo(const std::vector<PaysByOffice_t>& rows) {
  PaysByOfficeUlvoList_t out;
  out.reserve(rows.size());
  for (const PaysByOffice_t& r : rows) {
    const PaysByOfficeItem_t& b = r.By_office;
    PaysByOfficeUlvo_t u;
    u.Dt = r.Date;
    u.OfficeId = r.Office_id;
    u.OfficeRating = r.Office_rating;
    u.SaleSum = b.Sale_sum;
    u.ReturnSum = b.Return_sum;
    u.CancelSum = b.Cancel_sum;
    u.ReturnsSumBySoldOffice = b.Return_sum_by_sold_office;
    u.SaleCount = b.Sale_count;
    u.ReturnCount = b.Return_count;
    u.CancelCount = b.Cancel_count;
    u.ReturnsCountBySoldOffice = b.Return_count_by_sold_office;
    // The member's "С" is Cyrillic; typed in Latin it is a different name and does not compile.
    u.OnPlaceСount = b.On_place_count;
    u.SaleNm144377946Cnt = b.Sale_nm_144377946_cnt;
    u.SaleNm144376875Cnt = b.Sale_nm_144376875_cnt;
    u.SaleNm144377664Cnt = b.Sale_nm_144377664_cnt;
    u.SaleNm157080896Cnt = b.Sale_nm_157080896_cnt;
    u.SourceType = null::String{r.Source_type.Data == kSourcePickupPoint ? "ПВЗ" : "Курьеры", r.Source_type.Valid};
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::PaysByOfficeItem_t)
ULVO_RECORD_INSTANCE(models::PaysByOffice_t)
ULVO_RECORD_INSTANCE(models::PaysByOfficeUlvo_t)
