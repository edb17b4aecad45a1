#pragma once
// A link of an employee to an office: the element of the brand staff list and the key of the
// franchise and brand pair sets. As a key it compares values and validity flags of both fields,
// so a pair with a null office is a key of its own. A plain value.
#include <cstddef>
#include <functional>

#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

struct EmployeeOffice_t {
  null::Int64 EmployeeId;
  null::Int64 OfficeId;

  ULVO_RECORD(EmployeeOffice_t,
              ULVO_FIELD(EmployeeId, "employee_id"),
              ULVO_FIELD(OfficeId, "office_id"));

  friend bool operator==(const EmployeeOffice_t& a, const EmployeeOffice_t& b) {
    return a.EmployeeId.Valid == b.EmployeeId.Valid && a.EmployeeId.Data == b.EmployeeId.Data &&
           a.OfficeId.Valid == b.OfficeId.Valid && a.OfficeId.Data == b.OfficeId.Data;
  }
};

struct EmployeeOfficeHash {
  std::size_t operator()(const EmployeeOffice_t& k) const {
    std::size_t h = std::hash<std::int64_t>{}(k.EmployeeId.Data);
    h = h * 31 + (k.EmployeeId.Valid ? 1 : 0);
    h = h * 1000003 + std::hash<std::int64_t>{}(k.OfficeId.Data);
    return h * 31 + (k.OfficeId.Valid ? 1 : 0);
  }
};

}  // namespace models

// Their JSON tables are compiled once, in employee_office.cpp.
ULVO_RECORD_EXTERN(models::EmployeeOffice_t)
