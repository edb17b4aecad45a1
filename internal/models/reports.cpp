/*
 * Compiles the JSON tables of the report records, from the barcode answers to the dashboard
 * counters, so that other sources only refer to them.
 */
#include "internal/models/reports.h"

ULVO_RECORD_INSTANCE(models::HandleShkDecodeOut_t)
ULVO_RECORD_INSTANCE(models::HandleShkIdDecodeOut_t)
ULVO_RECORD_INSTANCE(models::Goods_info_t)
ULVO_RECORD_INSTANCE(models::Input_values_by_goods_id_t)
ULVO_RECORD_INSTANCE(models::Goods_data_t)
ULVO_RECORD_INSTANCE(models::GoodsRepoResp_t)
ULVO_RECORD_INSTANCE(models::Content_t)
ULVO_RECORD_INSTANCE(models::ReportAccepted_t)
ULVO_RECORD_INSTANCE(models::ReportCourier_t)
ULVO_RECORD_INSTANCE(models::Shortcuts)
