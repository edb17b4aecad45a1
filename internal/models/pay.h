#pragma once
// Staff pay by office: the pay service's rows and the rows the pay screen reads.
// Plain values; the conversion is pure and safe from any thread.
#include <vector>

#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// The office's sums and counts of one day. The four bag counts are per bag product.
struct PaysByOfficeItem_t {
  null::Float64 Sale_sum;
  null::Int64 Sale_count;
  null::Int64 Cancel_count;
  null::Float64 Cancel_sum;
  null::Int64 Return_count;
  null::Float64 Return_sum;
  null::Int64 Return_count_by_sold_office;
  null::Float64 Return_sum_by_sold_office;
  null::Int64 On_place_count;
  null::Int64 Sale_nm_144377946_cnt;
  null::Int64 Sale_nm_144376875_cnt;
  null::Int64 Sale_nm_144377664_cnt;
  null::Int64 Sale_nm_157080896_cnt;

  ULVO_RECORD(PaysByOfficeItem_t,
              ULVO_FIELD(Sale_sum, "sale_sum"),
              ULVO_FIELD(Sale_count, "sale_count"),
              ULVO_FIELD(Cancel_count, "cancel_count"),
              ULVO_FIELD(Cancel_sum, "cancel_sum"),
              ULVO_FIELD(Return_count, "return_count"),
              ULVO_FIELD(Return_sum, "return_sum"),
              ULVO_FIELD(Return_count_by_sold_office, "return_count_by_sold_office"),
              ULVO_FIELD(Return_sum_by_sold_office, "return_sum_by_sold_office"),
              ULVO_FIELD(On_place_count, "on_place_count"),
              ULVO_FIELD(Sale_nm_144377946_cnt, "sale_nm_144377946_cnt"),
              ULVO_FIELD(Sale_nm_144376875_cnt, "sale_nm_144376875_cnt"),
              ULVO_FIELD(Sale_nm_144377664_cnt, "sale_nm_144377664_cnt"),
              ULVO_FIELD(Sale_nm_157080896_cnt, "sale_nm_157080896_cnt"));
};

// One row of the pay service. Source type 1 is the pickup point itself, anything else couriers.
struct PaysByOffice_t {
  null::Time Date;
  null::Int64 Office_id;
  null::Float64 Office_rating;
  null::Int64 Source_type;
  PaysByOfficeItem_t By_office;

  ULVO_RECORD(PaysByOffice_t,
              ULVO_FIELD(Date, "date"),
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Office_rating, "office_rating"),
              ULVO_FIELD(Source_type, "source_type"),
              ULVO_FIELD(By_office, "by_office"));
};

// One row of the pay screen. The "С" of OnPlaceСount and of its key is the Cyrillic letter,
// as the browser application reads it.
struct PaysByOfficeUlvo_t {
  null::Time Dt;
  null::Int64 OfficeId;
  null::Float64 SaleSum;
  null::Float64 ReturnSum;
  null::Float64 CancelSum;
  null::Float64 ReturnsSumBySoldOffice;
  null::Int64 SaleCount;
  null::Int64 ReturnCount;
  null::Int64 CancelCount;
  null::Int64 ReturnsCountBySoldOffice;
  null::String SourceType;
  null::Int64 OnPlaceСount;
  null::Float64 OfficeRating;
  null::Int64 SaleNm144377946Cnt;
  null::Int64 SaleNm144376875Cnt;
  null::Int64 SaleNm144377664Cnt;
  null::Int64 SaleNm157080896Cnt;

  ULVO_RECORD(PaysByOfficeUlvo_t,
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(OfficeId, "officeId"),
              ULVO_FIELD(SaleSum, "saleSum"),
              ULVO_FIELD(ReturnSum, "returnSum"),
              ULVO_FIELD(CancelSum, "cancelSum"),
              ULVO_FIELD(ReturnsSumBySoldOffice, "returnSumBySoldOffice"),
              ULVO_FIELD(SaleCount, "saleCount"),
              ULVO_FIELD(ReturnCount, "returnCount"),
              ULVO_FIELD(CancelCount, "cancelCount"),
              ULVO_FIELD(ReturnsCountBySoldOffice, "returnCountBySoldOffice"),
              ULVO_FIELD(SourceType, "sourceType"),
              ULVO_FIELD(OnPlaceСount, "onPlaceСount"),
              ULVO_FIELD(OfficeRating, "officeRating"),
              ULVO_FIELD(SaleNm144377946Cnt, "saleNm144377946Cnt"),
              ULVO_FIELD(SaleNm144376875Cnt, "saleNm144376875Cnt"),
              ULVO_FIELD(SaleNm144377664Cnt, "saleNm144377664Cnt"),
              ULVO_FIELD(SaleNm157080896Cnt, "saleNm157080896Cnt"));
};

using PaysByOfficeUlvoList_t = std::vector<PaysByOfficeUlvo_t>;

// One screen row per pay row, in order; no rows give an empty list (written as []).
PaysByOfficeUlvoList_t PaysByOfficeUlvo(const std::vector<PaysByOffice_t>& rows);

}  // namespace models

// Their JSON tables are compiled once, in pay.cpp.
ULVO_RECORD_EXTERN(models::PaysByOfficeItem_t)
ULVO_RECORD_EXTERN(models::PaysByOffice_t)
ULVO_RECORD_EXTERN(models::PaysByOfficeUlvo_t)
