#pragma once
// Item reads that hand their records over one at a time instead of gathering them into a list,
// for the listings that write every item out at once: a large office holds ten thousand items,
// and a list of them all is megabytes built only to be walked once and freed.
//
// A back-end offers them by also deriving from ItemStream_t; SioGetByLocationEach and
// SioGetAllEach ask for it and otherwise walk the list read of the same name (the online
// store, test doubles), so a caller gets the same records in the same order from either. Same
// threads as QXRBO.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/models/shk_in_office.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/null/null.h"

namespace db_qxrbo {

class ItemStream_t {
 public:
  // Takes one item; the record lives only during the call. A failure ends the read.
  using Each = std::function<base::Status(const models::ShkInOffice&)>;

  virtual ~ItemStream_t() = default;

  // The items RO_sio_get_by_location lists, in its order, completed as it completes them. A
  // failing row or `each` ends the read with that error, logged as the list read logs it; the
  // items before it have been handed over.
  virtual base::Status RO_sio_get_by_location_each(const base::Context& ctx, null::Int64 office,
                                                   null::Int64 location_id, null::Int64 location_type,
                                                   const Each& each) = 0;
  // The same for the items RO_sio_get_all lists.
  virtual base::Status RO_sio_get_all_each(const base::Context& ctx, null::Int64 office, null::String customer,
                                           const std::optional<std::vector<std::int64_t>>& location_types,
                                           null::String search, const Each& each) = 0;
};

// Hands over `list` when its read succeeded, else its error and nothing.
template <class Out>
base::Status WalkList(const Out& list, const ItemStream_t::Each& each) {
  if (list.err) return std::unexpected(*list.err);
  for (const models::ShkInOffice& item : list.value) {
    if (auto st = each(item); !st) return st;
  }
  return {};
}

// The items of RO_sio_get_by_location of `backend` through `each`: streamed where the back-end
// can, else read as the list and walked (a failed list read hands over nothing).
inline base::Status SioGetByLocationEach(QXRBO& backend, const base::Context& ctx, null::Int64 office,
                                         null::Int64 location_id, null::Int64 location_type,
                                         const ItemStream_t::Each& each) {
  if (auto* stream = dynamic_cast<ItemStream_t*>(&backend)) {
    return stream->RO_sio_get_by_location_each(ctx, office, location_id, location_type, each);
  }
  return WalkList(backend.RO_sio_get_by_location(ctx, office, location_id, location_type), each);
}

// The items of RO_sio_get_all of `backend` through `each`, in the same way.
inline base::Status SioGetAllEach(QXRBO& backend, const base::Context& ctx, null::Int64 office, null::String customer,
                                  const std::optional<std::vector<std::int64_t>>& location_types, null::String search,
                                  const ItemStream_t::Each& each) {
  if (auto* stream = dynamic_cast<ItemStream_t*>(&backend)) {
    return stream->RO_sio_get_all_each(ctx, office, std::move(customer), location_types, std::move(search), each);
  }
  return WalkList(backend.RO_sio_get_all(ctx, office, std::move(customer), location_types, std::move(search)), each);
}

}  // namespace db_qxrbo
