#pragma once
// What the office choice of the online edition exchanges: a hit of the office search, the claims
// of the signed office record, and the office text the staff type or scan, normalised before
// the directory is asked. Plain values; every function is pure and safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// One hit of the office search.
struct OfficeShortInfo {
  null::Int64 OfficeId;
  null::String OfficeName;

  ULVO_RECORD(OfficeShortInfo,
              ULVO_FIELD(OfficeId, "officeId"),
              ULVO_FIELD(OfficeName, "officeName"));
};

// The claims of the signed office record that later requests carry in "X-Office-Sign". A
// missing value of the office is 0 or the empty text here.
struct OfficeSignBody_t {
  std::int64_t Office_id = 0;
  std::int64_t Type_point = 0;
  std::string Office_shk;
  std::string Office_name;
  std::string Office_country;  // upper case
  std::int64_t Exp = 0;        // Unix seconds

  ULVO_RECORD(OfficeSignBody_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Type_point, "type_point"),
              ULVO_FIELD(Office_shk, "office_shk"),
              ULVO_FIELD(Office_name, "office_name"),
              ULVO_FIELD(Office_country, "office_country"),
              ULVO_FIELD(Exp, "exp"));
};

// The text with every character mapped to its Unicode upper case (one character to one).
std::string UpperCase(std::string_view text);

// An office barcode as typed or scanned, in the form the directory is keyed by: upper case,
// white space around it removed, and a leading "ЩААС" (what the keys of "OFFC" give in the
// Russian keyboard layout) read as "OFFC".
std::string NormalizeOfficeShk(std::string_view text);

}  // namespace models

// Their JSON tables are compiled once, in office_choice.cpp.
ULVO_RECORD_EXTERN(models::OfficeShortInfo)
ULVO_RECORD_EXTERN(models::OfficeSignBody_t)
