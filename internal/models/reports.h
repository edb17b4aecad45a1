/*
 * Gives each answer a plain record whose ULVO_FIELD strings fix its JSON keys, which in places
 * differ from the member names. The repository's reply is read as a tree: GoodsRepoResp_t holds
 * Goods_data_t, which holds two separate lists linked by the goods id. The content service's cards
 * are flat and come as ContentList_t. Counters are either null types, which can say "not known",
 * or plain integers, which start at zero.
 */
#pragma once
// The small answers of the item tools and the office counters, and the answers of the item
// repository and the content service that the item report completes itself from. Plain values.
#include <cstdint>
#include <vector>

#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// ---- Barcode tools ----------------------------------------------------------------------------

struct HandleShkDecodeOut_t {
  null::String Shk;  // the item number in decimal
  ULVO_RECORD(HandleShkDecodeOut_t, ULVO_FIELD(Shk, "shk"));
};

// Same member as in HandleShkDecodeOut_t but under the key "shkId", so the two records are not
// interchangeable on the wire.
struct HandleShkIdDecodeOut_t {
  null::String Shk;  // the item id the repository names, in decimal
  ULVO_RECORD(HandleShkIdDecodeOut_t, ULVO_FIELD(Shk, "shkId"));
};

// ---- The item repository ----------------------------------------------------------------------

struct Goods_info_t {
  // The repository's own key is "goods_id"; this is the number that Input_values_by_goods_id_t
  // carries as Goods_id, so the two lists can be matched on it.
  null::Int64 Shk_id;
  null::Int64 Qxsticker_id;
  // Read from "sku_id", whereas Content_t reads its member of the same name from "chrt_id".
  null::Int64 Chrt_id;
  null::Int64 Nm_id;
  ULVO_RECORD(Goods_info_t,
              ULVO_FIELD(Shk_id, "goods_id"),
              ULVO_FIELD(Qxsticker_id, "qxsticker_id"),
              ULVO_FIELD(Chrt_id, "sku_id"),
              ULVO_FIELD(Nm_id, "nm_id"));
};

// One input value of one item. The list is flat, so an item with two input values would take two
// entries with the same Goods_id.
struct Input_values_by_goods_id_t {
  null::Int64 Goods_id;
  // Text, while the decoded form below is a number; neither can stand in for the other without
  // conversion.
  null::String Input_id;
  null::Int64 Decoded_input_id;
  ULVO_RECORD(Input_values_by_goods_id_t,
              ULVO_FIELD(Goods_id, "goods_id"),
              ULVO_FIELD(Input_id, "input_id"),
              ULVO_FIELD(Decoded_input_id, "decoded_input_id"));
};

struct Goods_data_t {
  // Plain vectors have no null state, so a caller sees an empty list where the reply named no
  // items and cannot tell the two apart.
  std::vector<Goods_info_t> Goods_info;
  std::vector<Input_values_by_goods_id_t> Input_values_by_goods_id;
  ULVO_RECORD(Goods_data_t,
              ULVO_FIELD(Goods_info, "goods_info"),
              ULVO_FIELD(Input_values_by_goods_id, "input_values_by_goods_id"));
};

struct GoodsRepoResp_t {
  // Nested by value: there is no pointer or optional to check, and a default record simply has two
  // empty lists.
  Goods_data_t Data;
  ULVO_RECORD(GoodsRepoResp_t, ULVO_FIELD(Data, "data"));
};

// ---- The content service ----------------------------------------------------------------------

// One product card.
struct Content_t {
  null::Int64 Chrt_id;
  null::Int64 Nm_id;
  null::Int64 Imt_id;
  null::String Imt_name;
  null::String Imt_descr_name;
  null::String Contents;
  null::String Color;
  null::String Tech_size;
  null::String Tnved_cod;
  null::String Brand_name;
  null::Int64 Subject_id;
  null::Int64 Root_subject_id;
  null::Int64 Photo_count;
  null::Int64 No_return_map;
  null::Bool Is_deleted;
  // Kept as raw JSON text, so its inner shape is not checked against any record here; code that
  // needs a single dimension has to parse it.
  base::RawJson Dimensions;
  null::Bool Is_adult;
  // An integer, so a fractional weight has no place in this record.
  null::Int64 Weight_brutto;
  ULVO_RECORD(Content_t,
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Imt_id, "imt_id"),
              ULVO_FIELD(Imt_name, "imt_name"),
              ULVO_FIELD(Imt_descr_name, "imt_descr_name"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Color, "color"),
              ULVO_FIELD(Tech_size, "tech_size"),
              ULVO_FIELD(Tnved_cod, "tnved_cod"),
              ULVO_FIELD(Brand_name, "brand_name"),
              ULVO_FIELD(Subject_id, "subject_id"),
              ULVO_FIELD(Root_subject_id, "root_subject_id"),
              ULVO_FIELD(Photo_count, "photo_count"),
              ULVO_FIELD(No_return_map, "no_return_map"),
              ULVO_FIELD(Is_deleted, "is_deleted"),
              ULVO_FIELD(Dimensions, "dimensions"),
              ULVO_FIELD(Is_adult, "is_adult"),
              ULVO_FIELD(Weight_brutto, "weight_brutto"));
};
using ContentList_t = std::vector<Content_t>;

// ---- Office counters --------------------------------------------------------------------------

// The office's incoming boxes in work, accepted or not yet.
struct ReportAccepted_t {
  // Plain integers that start at zero: an office with no boxes reports 0 and 0, never null.
  std::int64_t Accepted = 0;
  std::int64_t NotAccepted = 0;
  ULVO_RECORD(ReportAccepted_t, ULVO_FIELD(Accepted, "accepted"), ULVO_FIELD(NotAccepted, "notAccepted"));
};

// The office's courier tasks by state.
struct ReportCourier_t {
  // Null types, unlike the box counters above: a state that nobody filled stays null and is not
  // shown as a count of zero.
  null::Int64 Pending;
  null::Int64 Assigned;
  null::Int64 InWork;
  ULVO_RECORD(ReportCourier_t,
              ULVO_FIELD(Pending, "pending"),
              ULVO_FIELD(Assigned, "assigned"),
              ULVO_FIELD(InWork, "inWork"));
};

// The counters of the dashboard shortcuts; each route fills its own part.
struct Shortcuts {
  // Null until a route fills it, as are the five counters below, so a reader can tell "not counted
  // by this route" from "none found".
  null::Int64 ClientsOnFittingCount;
  null::Int64 UnacceptedCount;
  null::Int64 RejectCount;
  null::Int64 ToUtilizeCount;
  null::Int64 WavebreakerCellCount;
  null::Int64 NewDeliveriesCount;
  // The one counter without a null state: it reads 0 also in the answer of a route that does not
  // fill it, so a zero here does not prove that deliveries were counted.
  std::int64_t DeliveriesCount = 0;
  ULVO_RECORD(Shortcuts,
              ULVO_FIELD(ClientsOnFittingCount, "clientsOnFittingCount"),
              ULVO_FIELD(UnacceptedCount, "unacceptedCount"),
              ULVO_FIELD(RejectCount, "rejectCount"),
              ULVO_FIELD(ToUtilizeCount, "toUtilizeCount"),
              ULVO_FIELD(WavebreakerCellCount, "wavebreakerCellCount"),
              ULVO_FIELD(NewDeliveriesCount, "newDeliveriesCount"),
              ULVO_FIELD(DeliveriesCount, "deliveriesCount"));
};

}  // namespace models

// Their JSON tables are compiled once, in reports.cpp.
ULVO_RECORD_EXTERN(models::HandleShkDecodeOut_t)
ULVO_RECORD_EXTERN(models::HandleShkIdDecodeOut_t)
ULVO_RECORD_EXTERN(models::Goods_info_t)
ULVO_RECORD_EXTERN(models::Input_values_by_goods_id_t)
ULVO_RECORD_EXTERN(models::Goods_data_t)
ULVO_RECORD_EXTERN(models::GoodsRepoResp_t)
ULVO_RECORD_EXTERN(models::Content_t)
ULVO_RECORD_EXTERN(models::ReportAccepted_t)
ULVO_RECORD_EXTERN(models::ReportCourier_t)
ULVO_RECORD_EXTERN(models::Shortcuts)
