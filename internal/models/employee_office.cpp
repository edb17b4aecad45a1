/*
 * Instantiates the JSON code for the employee and office pair.
 */
#include "internal/models/employee_office.h"

ULVO_RECORD_INSTANCE(models::EmployeeOffice_t)
