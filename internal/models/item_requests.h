#pragma once
// The bodies the staff screens send to the item routes and the one the reorder call sends on:
// a bulk placement element, a defect or substitution report, and the reorder of an item.
// Plain values, safe from any thread.
#include <vector>

#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// One item of a bulk placement: where to put it.
struct PutShks_t {
  null::Int64 ShkId;
  null::Int64 LocationId;
  null::Int64 LocationTypeId;

  ULVO_RECORD(PutShks_t,
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(LocationId, "locationId"),
              ULVO_FIELD(LocationTypeId, "locationTypeId"));
};
using PutShksList_t = std::vector<PutShks_t>;

// One defect or substitution report as the screen sends it; the store takes it as
// Sio_set_defect_db_t (store_goods.h), field by field in this order.
struct Sio_set_defect_in_t {
  null::Int64 ShkId;
  null::Int64 SubstitutionId;
  null::Int64 DefectReasonId;
  null::String DefectComment;

  ULVO_RECORD(Sio_set_defect_in_t,
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(SubstitutionId, "substitutionId"),
              ULVO_FIELD(DefectReasonId, "defectReasonId"),
              ULVO_FIELD(DefectComment, "defectComment"));
};

// The reorder of an item: the employee, the office the new item goes to, the old and the new id.
struct ReorderShk_t {
  null::Int64 Employee_id;
  null::Int64 Dst_office_id;
  null::Int64 Old_shk_id;
  null::Int64 New_shk_id;

  ULVO_RECORD(ReorderShk_t,
              ULVO_FIELD(Employee_id, "employee_id"),
              ULVO_FIELD(Dst_office_id, "dst_office_id"),
              ULVO_FIELD(Old_shk_id, "old_shk_id"),
              ULVO_FIELD(New_shk_id, "new_shk_id"));
};

}  // namespace models

// Their JSON tables are compiled once, in item_requests.cpp.
ULVO_RECORD_EXTERN(models::PutShks_t)
ULVO_RECORD_EXTERN(models::Sio_set_defect_in_t)
ULVO_RECORD_EXTERN(models::ReorderShk_t)
