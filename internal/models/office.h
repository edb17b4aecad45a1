#pragma once
// Offices as the office directory caches them and as the local store is bound to one.
// Plain values; every function is pure and safe from any thread.
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// An office of the cached office directory, keyed there by its barcode.
struct Office {
  null::Int64 OfficeId;
  null::String OfficeName;
  null::String OfficeShk;
  null::Int64 TypePoint;  // kind of point; not exchanged
  null::String Country;
  null::Int64 Subnet;  // not exchanged
  null::String Search;
  null::String OfficeSign;

  ULVO_RECORD(Office,
              ULVO_FIELD(OfficeId, "office_id"),
              ULVO_FIELD(OfficeName, "office_name"),
              ULVO_FIELD(OfficeShk, "office_shk"),
              ULVO_FIELD(Country, "country"),
              ULVO_FIELD(Search, "search"),
              ULVO_FIELD(OfficeSign, "office_sign"));

  // Search = the id in decimal ("null" when missing) directly followed by the name ("null"
  // when missing); always valid.
  void SetFlags();
};

// The office that the local store is bound to.
struct OfficeInfo_t {
  null::Int64 Office_id;
  null::String Office_name;
  null::Int64 TypePoint;
  null::String Country;
  null::Int64 Db_id;

  ULVO_RECORD(OfficeInfo_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Office_name, "office_name"),
              ULVO_FIELD(TypePoint, "type_point"),
              ULVO_FIELD(Country, "country"),
              ULVO_FIELD(Db_id, "db_id"));
};

}  // namespace models

// Their JSON tables are compiled once, in office.cpp.
ULVO_RECORD_EXTERN(models::Office)
ULVO_RECORD_EXTERN(models::OfficeInfo_t)
