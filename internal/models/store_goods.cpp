#include "internal/models/store_goods.h"

#include "internal/models/shk_in_office.h"

namespace models {

base::Result<base::SqlValue> Value(const Sio_set_defect_db_list_t& list) { return JsonListValue(list); }

base::Result<base::SqlValue> Value(const MarketplaceBoxList_t& list) {
  auto text = base::ToJson(list);
  if (!text) return std::unexpected(text.error());
  return base::SqlValue(base::SqlBlob{std::move(*text)});
}

}  // namespace models
