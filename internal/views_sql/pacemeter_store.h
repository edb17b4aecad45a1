#pragma once
// The SQL call store of the request statistics as the store this package records into:
// start-up makes the store (pacemeter::NewStorage) and installs it with
// SetStore(NewPacemeterStore(storage)). Safe from any thread, as the statistics store is.
#include <memory>

#include "internal/views_sql/views_sql.h"
#include "lib/pacemeter/storage.h"

namespace views_sql {

std::shared_ptr<Store> NewPacemeterStore(std::shared_ptr<pacemeter::Storage_t> storage);

}  // namespace views_sql
