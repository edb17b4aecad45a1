#pragma once
// Rows of the reference data and courier-task reads of the stores: defect and substitution
// reasons, the schema version, and the courier tasks assigned to the office. Plain values,
// safe from any thread.
#include <optional>
#include <vector>

#include "internal/models/shk_in_office.h"
#include "internal/models/fwd.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

struct DefectReason_t {
  null::Int64 Defect_reason_id;
  null::String Defect_reason_name;
  Subject_ids_t Subject_ids;
  null::Time Dt;

  ULVO_RECORD(DefectReason_t,
              ULVO_FIELD(Defect_reason_id, "defect_reason_id"),
              ULVO_FIELD(Defect_reason_name, "defect_reason_name"),
              ULVO_FIELD(Subject_ids, "subject_ids"),
              ULVO_FIELD(Dt, "dt"));
};

struct SubstitutionReason_t {
  null::Int64 Substitution_reason_id;
  null::String Substitution_reason_name;
  Subject_ids_t Subject_ids;
  null::Time Dt;

  ULVO_RECORD(SubstitutionReason_t,
              ULVO_FIELD(Substitution_reason_id, "substitution_reason_id"),
              ULVO_FIELD(Substitution_reason_name, "substitution_reason_name"),
              ULVO_FIELD(Subject_ids, "subject_ids"),
              ULVO_FIELD(Dt, "dt"));
};

// The schema version and its dirty flag, as the migration runner keeps them.
struct Db_version_t {
  null::Int64 Version;
  null::Bool Dirty;

  ULVO_RECORD(Db_version_t,
              ULVO_FIELD(Version, "Version"),
              ULVO_FIELD(Dirty, "Dirty"));
};

// One courier task assigned to the office, with the time of the assignment.
struct Courier_task_get_t {
  null::String Task_uid;
  null::Time Event_dt;

  ULVO_RECORD(Courier_task_get_t,
              ULVO_FIELD(Task_uid, "task_uid"),
              ULVO_FIELD(Event_dt, "event_dt"));
};

}  // namespace models

// Their JSON tables are compiled once, in store_handout.cpp.
ULVO_RECORD_EXTERN(models::DefectReason_t)
ULVO_RECORD_EXTERN(models::SubstitutionReason_t)
ULVO_RECORD_EXTERN(models::Db_version_t)
ULVO_RECORD_EXTERN(models::Courier_task_get_t)
