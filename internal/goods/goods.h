#pragma once
// The goods flow: boxes coming in and going out, cells and places, moves, item lists and look-ups,
// write-offs, the put and move scans of the wave breaker and the marketplace and PWA acceptance.
#include "internal/frame/handler.h"

namespace goods {

// ---- Outgoing boxes (boxes_out.cpp) ----

void BoxesGet(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesGetByID(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesGetCarton(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void OutBoxCreate(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesClose(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesDelete(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Needs no staff identity: the bearer's "permissions" must name "office_mover", and the office
// of "office_id" must be in the office directory cache.
void BoxesCloseAll(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Reserves 100 to 1000 box numbers at the reservation service; answers their "TRBX" labels.
void BoxesGenerate(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The box of the caller's office with that id among the boxes in work, its display fields
// set; the BoxNotFound text when there is none. On failure `box` is left as it was.
base::Status GetBox(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user, null::Int64 box_id,
                    models::ReturnBox& box);
// Sets the display fields of outgoing box rows in place: the delete and closed flags, the
// date texts and the creator's name (a failed name lookup leaves the name as it was).
void RO_tb_out_in_work_get_flags(frame::Frame_t& h, const base::Context& ctx, std::vector<models::ReturnBox>& rows,
                                 const models::WebUser& user);
// ---- Filling outgoing boxes (boxes_fill.cpp) ----

void StorageMoveToBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void StorageMoveToBoxV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Adds 1 to 20 units of secondary carton to an open box without items and closes it. Not all
// or nothing: units written before a failure stay in the box.
void StorageCartonToBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void StorageGetInBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void StorageDeleteDoc(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Puts one scanned document label or item into the open box `box_id` after every check has
// passed; nothing is written on a refusal. For a document only the shk id of the result is
// set (the document id); for an item it is the item as written.
base::Result<models::ShkInOffice> DoStorageMoveToBox(frame::Frame_t& h, const base::Context& ctx,
                                                     const models::WebUser& user, null::Int64 box_id,
                                                     const null::String& scanned);
// ---- Marketplace seller's boxes (marketplace_boxes.cpp) ----

// Books the scanned items that the marketplace order service lists for the box into the box.
void AcceptanceTtnWithShkV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// {"ok":...}: whether the order service lists the scanned item for the box.
void AcceptanceTtnCheck(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Items in the office (items.cpp) ----

void ItemsByLocation(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ItemsForReturn(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ItemsInTransferBoxes(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ItemsInTransferBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ItemsSearch(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void PutItemsArray(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void Courier_events(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ItemsContent(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The items of one incoming transfer box of the user's office, or of all of them for an
// absent box id.
db_qxrbo::Out_t<models::ShkInOfficeList> GetInTransferBox(frame::Frame_t& h, const base::Context& ctx,
                                                          const models::WebUser& user, null::Int64 box_id);
// The office's items that the typed text finds, in the store's order: by code (goods text,
// item or sticker number, safe pack, barcode prefix in any case); only when no code matches,
// by a customer name beginning with it, then by a run of the customer's phone, then by a piece
// of the name in any case. With the user's names hidden only codes are searched.
db_qxrbo::Out_t<models::ShkInOfficeList> Search(frame::Frame_t& h, const base::Context& ctx, const null::String& text,
                                                const models::WebUser& user);
// ---- Item write-offs (writeoffs.cpp) ----

void ItemsCreateActByShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ForUtil(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void Utilize(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Writes the item off as not found in the user's office, under `ctx`. The store's refusals
// tagged SHKNotFound, EmployeeNotFound or SurplusNotVerified (in any case; the first of them
// in this order decides) come back as the staff's texts of those messages, any other failure
// as it is. The reason and the flag reach no store.
base::Status Dict_sio_not_found(frame::Frame_t& h, const base::Context& ctx, null::Int64 shk, null::Int64 reason,
                                null::Bool flag, const models::WebUser& user);
// Writes off, one by one, every item of the office that needs return and lies on a
// wavebreaker cell or a shelf; the first failure ends it, and the items before it stay
// written off.
base::Status ReportLostShks(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user);
// ---- Item lookup and problem reports (item_lookup.cpp) ----

void StorageFind(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void StoragePutDefectShksV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void StorageReportLost(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Item history and reorder (history.cpp) ----

void ShkHistoryGet(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShkHistoryGetByShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReorderShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Web-app bulk reads and writes (pwa.cpp) ----

// The office's whole stock (phones always masked) and every document in its outgoing boxes.
void GetAllShkPwa(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void GetAllDocsPwa(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Append the application's recorded operations to the inbound queue tables of the office's
// write database, all or none per request, in array order; offline there are no such tables
// and the database's error is answered.
void PwaPutShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void PwaFinishUnpacking(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void PwaAcceptBoxes(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Wavebreaker cell choice (cells.cpp) ----

// Puts `item` on the customer's wavebreaker cell (location type 6), or on the lowest free one
// when the customer has none, and writes it there. `user_sio_all` are all office items of the
// item's customer as the put read them. The choice and the write run under a lock of the
// office, so two puts at one moment never share a free cell. Store failures are errors;
// `expectedCount` is left for the caller.
base::Result<models::WavebreakerScanResult> QxPutQxCell(frame::Frame_t& h, const base::Context& ctx,
                                                        const models::WebUser& user,
                                                        const models::ShkInOfficeList& user_sio_all,
                                                        models::ShkInOffice item);
// The same for the customers of the stock cells (location type 10).
base::Result<models::WavebreakerScanResult> QxPutStockCell(frame::Frame_t& h, const base::Context& ctx,
                                                           const models::WebUser& user,
                                                           const models::ShkInOfficeList& user_sio_all,
                                                           models::ShkInOffice item);
// The cell choice alone (no lock, no write): the customer's own cell with the item's courier
// flag, else the customer's cell in the office list, else the lowest free cell.
base::Result<models::QxCellChoice_t> QxPutFindQxCell(frame::Frame_t& h, const base::Context& ctx,
                                                     const models::WebUser& user,
                                                     const models::ShkInOfficeList& user_sio_all,
                                                     const models::ShkInOffice& item);
base::Result<models::QxCellChoice_t> QxPutFindStockCell(frame::Frame_t& h, const base::Context& ctx,
                                                        const models::WebUser& user,
                                                        const models::ShkInOfficeList& user_sio_all,
                                                        const models::ShkInOffice& item);
// ---- Storage moves (storage_moves.cpp) ----

void StorageMove(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void StorageMoveCellToPlace(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void StorageMoveShkToPlace(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void StorageMoveCellToCell(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The common write of every scan-driven move: sets `location_type` and `location_id` on each
// item of `items` (in place, so the caller sees the new position) and writes the list with
// RW_sio_set on the office's write back-ends. Checks nothing itself; the store's error as it is.
base::Status StorageMoveItems(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                              null::Int64 location_type, null::Int64 location_id, models::ShkInOfficeList& items);
// A scan at the storage screen with the client's current place and cell selection.
base::Result<models::StorageScanResult> DoStorageMove(frame::Frame_t& h, const base::Context& ctx,
                                                      const models::WebUser& user, const std::string& shk,
                                                      null::Int64 current_place, null::Int64 current_cell);
base::Result<models::StorageScanResult> StorageMoveToQxCell(frame::Frame_t& h, const base::Context& ctx,
                                                            const models::WebUser& user, const std::string& shk,
                                                            null::Int64 cell);
base::Result<models::StorageScanResult> StorageMoveToPlace(frame::Frame_t& h, const base::Context& ctx,
                                                           const models::WebUser& user, const std::string& shk,
                                                           null::Int64 place);
base::Result<models::StorageScanResult> MoveClientToPlace(frame::Frame_t& h, const base::Context& ctx,
                                                          const models::WebUser& user, const std::string& customer,
                                                          null::Int64 place);
base::Status MoveCourierToPlace(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                const std::string& customer, bool is_courier, null::Int64 place);
// ---- Incoming transfer boxes (boxes_in.cpp) ----

void BoxesAccepted(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesAccept(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesFinishAcceptance(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesFinishUnpacking(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesFinishUnpackingAll(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesSetScore(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void BoxesGetShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// "/debug/encode_shk": both sticker forms of the item id "shk"; no identity, no store.
void EncodeShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The display fields of incoming box rows, in place: the box name, the supplier and accepted
// flags, and the accepting employee's name from the cached lookup (a failed lookup leaves
// the name as it was).
void RO_tb_in_in_work_get_flags(frame::Frame_t& h, const base::Context& ctx, std::vector<models::TransferBox>& rows,
                                const models::WebUser& user);
// Accepts the box of a scanned label unless ten accepted boxes still wait for their
// unpacking; the office's boxes in work afterwards. Refusals and store failures are errors.
db_qxrbo::Out_t<std::vector<models::TransferBox>> AcceptBox(frame::Frame_t& h, const base::Context& ctx,
                                                            const models::WebUser& user, const null::String& scanned);
// A box scan at the wavebreaker: accepts a box in work, or finishes the unpacking of one
// already accepted. `result` is always filled (only `result` and `msg`); the error is set
// only for a store failure. The first version refuses an employee who has another accepted
// box; the second lets an employee unpack several at once.
base::Status BoxAcceptOrFinishUnpackingV1(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                          const null::Int64& box, const null::String& scanned,
                                          models::WavebreakerScanResult& result);
base::Status BoxAcceptOrFinishUnpackingV2(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                          const null::Int64& box, const null::String& scanned,
                                          models::WavebreakerScanResult& result);
// ---- Wavebreaker state and print data (wavebreaker_state.cpp) ----

void WavebreakerStateV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void WavebreakerStateV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void WavebreakerPrintData(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void WavebreakerPrintDataCourier(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The label lists for printing; neither reads the caller's identity.
void PlacesGet(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void PlacesQxCells(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The states from one read of the office's items each; the store's error as it is.
base::Result<models::WavebreakerState> GetWavebreakerStateV1(frame::Frame_t& h, const base::Context& ctx,
                                                             const models::WebUser& user);
base::Result<models::WavebreakerStateV2> GetWavebreakerStateV2(frame::Frame_t& h, const base::Context& ctx,
                                                               const models::WebUser& user);
// The first-version entries that the filter keeps, in their order.
base::Result<std::vector<models::WavebreakerCellState>> WavebreakerGetPrintData(
    frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
    const models::WavebreakerPrintFilter& filter);
// ---- Wavebreaker put (wavebreaker_put.cpp) ----

// "/api/wavebreaker/put" and "/api/v2/wavebreaker/put": one scan ("shk", with the screen's
// "currentCell") recognised and acted on; the scan result, refusals included, as JSON.
void QxPutItemV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void QxPutItemV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The two routes' body: the second version lets an employee unpack several boxes at once.
void QxPutItemV0(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, bool v2);
// What the scan was and its effect: a transfer box, a cell or shelf label, a safe pack, or
// an item put on its customer's cell. Refusals are results (code 1 with the text); only a
// store failure is an error, and then nothing of the scan has been written.
base::Result<models::WavebreakerScanResult> QxPutAny(frame::Frame_t& h, const base::Context& ctx,
                                                     const models::WebUser& user, const null::String& shk, bool v2,
                                                     const null::Int64& current_cell);
// The item packed in the safe pack, onto a wavebreaker cell.
base::Result<models::WavebreakerScanResult> QxPutSafePacket(frame::Frame_t& h, const base::Context& ctx,
                                                            const models::WebUser& user, const null::Int64& pack,
                                                            const null::String& shk);
// Everything in the current cell into another cell, or onto a shelf.
base::Result<models::WavebreakerScanResult> QxMoveToCell(frame::Frame_t& h, const base::Context& ctx,
                                                         const models::WebUser& user, const null::Int64& current_cell,
                                                         const null::Int64& new_cell);
base::Result<models::WavebreakerScanResult> QxMoveToPlace(frame::Frame_t& h, const base::Context& ctx,
                                                          const models::WebUser& user, const null::Int64& current_cell,
                                                          const null::Int64& place);

// The first of `count` consecutive carton unit ids for one request: the millisecond `now_ms`, or
// the id after the last range handed out when that is later, so no two requests of the process
// ever share an id. Safe from any thread (one lock of the process).
std::int64_t TakeCartonIds(std::int64_t now_ms, std::int64_t count);

}  // namespace goods
