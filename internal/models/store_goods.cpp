/*
 * Binds two of the goods-flow lists as JSON values for the stores, and holds the one instance of
 * the JSON table of each record declared extern in the header.
 */
#include "internal/models/store_goods.h"

#include "internal/models/shk_in_office.h"

namespace models {

base::Result<base::SqlValue> Value(const Sio_set_defect_db_list_t& list) { return JsonListValue(list); }

base::Result<base::SqlValue> Value(const MarketplaceBoxList_t& list) {
  auto text = base::ToJson(list);
  // A failed conversion passes its error on, so no partial text is bound.
  if (!text) return std::unexpected(text.error());
  return base::SqlValue(base::SqlBlob{std::move(*text)});
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::Sio_set_defect_db_t)
ULVO_RECORD_INSTANCE(models::TransferBox)
ULVO_RECORD_INSTANCE(models::Expected_t)
ULVO_RECORD_INSTANCE(models::Stb_get_shk_by_transfer_box_t)
ULVO_RECORD_INSTANCE(models::DriverScore_t)
ULVO_RECORD_INSTANCE(models::ReturnBox)
ULVO_RECORD_INSTANCE(models::Tb_doc_t)
ULVO_RECORD_INSTANCE(models::MarketplaceBox_t)
