#pragma once
// The records that headers name in their declarations (the store interface, the handler areas),
// declared without their fields, so that a header passing them on does not compile the records'
// field tables. A source that reads or writes one includes the record's own header.
#include <optional>
#include <vector>

namespace models {

class WebUser;
struct Client;
struct CourierDeliveryTaskLiteDto;
struct CourierTask;
struct CourierTaskDetails;
struct CourierTaskDto;
struct CourierTaskView;
struct CourierWithItems;
struct CreateSaleModel;
struct DeliveryPartners_t;
struct EmployeeInfo_t;
struct EmployeeRating_t;
struct Office;
struct OfficeRating_t;
struct PointRatingResp_t;
struct QxCellChoice_t;
struct QxUserResp_t;
struct ReturnBox;
struct ReturnRequest;
struct SaleItem;
struct SaleResp_t;
struct SearchUser;
struct ShkInOffice;
struct ShkInOfficeReport;
struct StaffBalance_t;
struct StorageScanResult;
struct TransferBox;
struct WavebreakerCellState;
struct WavebreakerPrintFilter;
struct WavebreakerScanResult;
struct WavebreakerState;
struct WavebreakerStateV2;
struct WebUser_t;
struct BagSaleDb_t;
struct ClientInOffice;
struct Courier_task_get_t;
struct Db_version_t;
struct DefectReason_t;
struct DocInOffice;
struct DriverScore_t;
struct Expected_t;
struct MarketplaceBox_t;
struct ShkForSaleDto;
struct ShkHistory;
struct ShkInFranchiseOfficeReport;
struct ShkInOfficePWA;
struct ShksOnDressing;
struct SioSimple_t;
struct Sio_set_defect_db_t;
struct Sio_set_v1_t;
struct Stb_get_shk_by_transfer_box_t;
struct SubstitutionReason_t;
struct Tb_doc_t;

// The lists that signatures pass whole.
using ShkInOfficeList = std::vector<ShkInOffice>;
// The items of a sale; handlers change them in place.
using SaleItemPtrList_t = std::vector<SaleItem>;
// Absent (null) stays apart from an empty list ([]).
using BagSaleDbList_t = std::optional<std::vector<BagSaleDb_t>>;
// Absent when the office has no task (written as null).
using Courier_task_list_t = std::optional<std::vector<Courier_task_get_t>>;
using MarketplaceBoxList_t = std::vector<MarketplaceBox_t>;
using ShkForSaleDtoList = std::vector<ShkForSaleDto>;
using ShkInOfficePWAList = std::vector<ShkInOfficePWA>;
using Sio_set_defect_db_list_t = std::vector<Sio_set_defect_db_t>;

}  // namespace models
