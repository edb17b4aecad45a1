#pragma once
// Courier delivery tasks: a task takes items of several customers from the pickup point to
// their addresses and brings back returns. The courier delivery service describes a task as
// `CourierTaskDto` (its ids arrive as numbers or as strings, so they are kept as raw JSON and
// read by the accessors below); the staff screens show it as a task card (`CourierTask`), a
// short or detailed view (`CourierTaskView`) and the task's items (`CourierShk`) grouped by
// place. Courier and customer names are masked for offices that hide names.
//
// Records are plain values: copy them between threads or keep them under their owner's lock.
// Every function is pure and safe from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// ---- Records of the courier delivery service ------------------------------------------------

struct CourierDeliveryPositionStatusDto {
  null::Bool IsSuccess;
  null::Int64 UnsuccessReasonId;

  ULVO_RECORD(CourierDeliveryPositionStatusDto,
              ULVO_FIELD(IsSuccess, "is_success"),
              ULVO_FIELD(UnsuccessReasonId, "unsuccess_reason"));
};

// The item of a position.
struct CourierDeliveryPositionInfoDto {
  null::Int64 ShkId;
  null::Int64 StickerId;
  null::String Barcode;
  null::String Name;
  null::Int64 SafePackId;
  null::Int64 NmId;
  null::Int64 PhotoCount;
  null::String BrandName;
  std::optional<std::vector<std::string>> Contents;
  null::String Size;
  std::optional<std::vector<std::string>> Colors;
  null::String Description;
  null::Bool IsAdult;

  ULVO_RECORD(CourierDeliveryPositionInfoDto,
              ULVO_FIELD(ShkId, "shk"),
              ULVO_FIELD(StickerId, "qxsticker_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Name, "chrt_info"),
              ULVO_FIELD(SafePackId, "sf_package_id"),
              ULVO_FIELD(NmId, "nm_id"),
              ULVO_FIELD(PhotoCount, "photo_count"),
              ULVO_FIELD(BrandName, "brand_name"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Size, "tech_size"),
              ULVO_FIELD(Colors, "colors"),
              ULVO_FIELD(Description, "description"),
              ULVO_FIELD(IsAdult, "is_adult"));
};

// Where the item of a position lies. The type arrives as a number or a quoted number.
struct CourierDeliveryPositionLocationDto {
  base::RawJson LocationId;
  base::RawJson LocationTypeId;
  null::String LocationName;

  ULVO_RECORD(CourierDeliveryPositionLocationDto,
              ULVO_FIELD(LocationId, "id"),
              ULVO_FIELD(LocationTypeId, "type"),
              ULVO_FIELD(LocationName, "location_name"));

  // The type with every leading and trailing '"' removed, read as a JSON integer.
  std::optional<std::int64_t> LocationTypeIdInt() const;
};

struct CourierInventoryInfoDto {
  null::Int64 InventoryStatusID;

  ULVO_RECORD(CourierInventoryInfoDto, ULVO_FIELD(InventoryStatusID, "inventory_status_id"));
};

// Position types.
inline constexpr std::int64_t kCourierPositionDelivery = 0;  // taken to the customer
inline constexpr std::int64_t kCourierPositionReturn = 1;    // taken back from the customer

// One item of a delivery.
struct CourierDeliveryPositionDto {
  base::RawJson Id;  // a number, or the order position id as a string
  null::String Uid;
  null::Int64 PositionType;
  CourierDeliveryPositionStatusDto Status;
  std::optional<CourierDeliveryPositionInfoDto> Info;
  std::optional<CourierDeliveryPositionLocationDto> Location;
  std::optional<std::vector<CourierInventoryInfoDto>> InventoryInfoDto;

  ULVO_RECORD(CourierDeliveryPositionDto,
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(Uid, "uid"),
              ULVO_FIELD(PositionType, "type"),
              ULVO_FIELD(Status, "status"),
              ULVO_FIELD(Info, "info"),
              ULVO_FIELD(Location, "location"),
              ULVO_FIELD(InventoryInfoDto, "inventory_info"));

  // The id read as a JSON integer and as a JSON string; each is absent when it does not read.
  std::pair<std::optional<std::int64_t>, std::optional<std::string>> IdAny() const;
};

using CourierDeliveryPositionDtoList = std::vector<CourierDeliveryPositionDto>;

// Items that come back to the office from a courier (location type 4): returns taken from the
// customer, and deliveries that failed for a reason other than 13. Positions without a type,
// outcome, reason or location are not counted.
std::int64_t ReturnShksCount(const CourierDeliveryPositionDtoList& positions);
// Deliveries at a courier (location type 4) that failed with reason 13: postponed.
std::int64_t PostponeShksCount(const CourierDeliveryPositionDtoList& positions);

// One customer's address of a task.
struct CourierDeliveryDto {
  null::String UserId;
  null::String UserName;
  null::Int64 AddressId;
  null::Int64 AddressType;
  null::String AddressName;
  std::optional<CourierDeliveryPositionDtoList> Positions;
  null::Int64 ShippingMethodID;
  null::Time ReceiveDt;

  ULVO_RECORD(CourierDeliveryDto,
              ULVO_FIELD(UserId, "recipient_id"),
              ULVO_FIELD(UserName, "customer_name"),
              ULVO_FIELD(AddressId, "address_id"),
              ULVO_FIELD(AddressType, "address_type"),
              ULVO_FIELD(AddressName, "address_name"),
              ULVO_FIELD(Positions, "positions"),
              ULVO_FIELD(ShippingMethodID, "sm_id"),
              ULVO_FIELD(ReceiveDt, "receive_dt"));
};

struct CourierInfoDto {
  base::RawJson CourierId;  // a number or a string
  null::String CourierName;
  null::String Company;
  null::String Phone;

  ULVO_RECORD(CourierInfoDto,
              ULVO_FIELD(CourierId, "courier_id"),
              ULVO_FIELD(CourierName, "courier_name"),
              ULVO_FIELD(Company, "company"),
              ULVO_FIELD(Phone, "phone"));

  // The id in decimal when it is a JSON number, else the JSON string, else empty.
  std::string CourierIdStr() const;
};

struct CourierOfficeDto {
  null::Int64 OfficeId;
  null::String OfficeAddress;

  ULVO_RECORD(CourierOfficeDto,
              ULVO_FIELD(OfficeId, "id"),
              ULVO_FIELD(OfficeAddress, "address_name"));
};

// The delivery partner's part of a task.
struct CourierYandexInfo {
  null::String ForeignTaskStatus;
  null::String PickupCode;
  null::Time RefreshDt;

  ULVO_RECORD(CourierYandexInfo,
              ULVO_FIELD(ForeignTaskStatus, "foreign_task_status"),
              ULVO_FIELD(PickupCode, "pickup_code"),
              ULVO_FIELD(RefreshDt, "refresh_dt"));
};

struct CourierForeignInfo {
  std::optional<CourierYandexInfo> Yandex;

  ULVO_RECORD(CourierForeignInfo, ULVO_FIELD(Yandex, "Yandex"));
};

struct CourierTaskView;

// A task as the courier delivery service describes it.
struct CourierTaskDto {
  base::RawJson TaskId;  // a number or a string
  null::String TaskUid;
  null::Int64 TaskStatus;
  null::Int64 ShippingMethod;
  std::optional<std::vector<CourierDeliveryDto>> Deliveries;
  std::optional<CourierInfoDto> CourierInfo;
  CourierOfficeDto Office;
  null::String Code;
  std::optional<CourierForeignInfo> ForeignInfo;
  null::Time CreateDt;

  ULVO_RECORD(CourierTaskDto,
              ULVO_FIELD(TaskId, "id"),
              ULVO_FIELD(TaskUid, "uid"),
              ULVO_FIELD(TaskStatus, "task_status"),
              ULVO_FIELD(ShippingMethod, "shipping_method"),
              ULVO_FIELD(Deliveries, "deliveries"),
              ULVO_FIELD(CourierInfo, "courier"),
              ULVO_FIELD(Office, "src_office"),
              ULVO_FIELD(Code, "code"),
              ULVO_FIELD(ForeignInfo, "foreign_info"),
              ULVO_FIELD(CreateDt, "create_dt"));

  // The id in decimal when it is a JSON number, else the JSON string; absent when neither.
  std::optional<std::string> TaskIdStr() const;
  // The short view: created-at shown 3 hours earlier, counts of all and of found positions,
  // no positions (null).
  CourierTaskView ToCourierTaskShortView(const WebUser& user) const;
  // The detailed view: the found positions of the task, each at the place the office's stock
  // names for its item (by shk id) or else at the courier service's place; no positions (null)
  // when none was found.
  CourierTaskView ToCourierTaskDetailedView(const std::map<std::int64_t, null::String>& location_names,
                                            const WebUser& user) const;
};

// A task's uid and status in the service's short lists.
struct CourierDeliveryTaskLiteDto {
  null::String TaskUid;
  null::Int64 TaskStatus;
  null::Int64 TP;

  ULVO_RECORD(CourierDeliveryTaskLiteDto,
              ULVO_FIELD(TaskUid, "task_uid"),
              ULVO_FIELD(TaskStatus, "task_status"),
              ULVO_FIELD(TP, "tp"));
};

// ---- Views for the staff screens ------------------------------------------------------------

// What became of a task's item, as the staff see it.
inline constexpr null::Int64 CourierItemPending{0, true};    // no outcome yet
inline constexpr null::Int64 CourierItemDelivered{1, true};  // handed to the customer
inline constexpr null::Int64 CourierItemReturning{2, true};  // comes back to the office
inline constexpr null::Int64 CourierItemPostponed{3, true};  // delivery put off

// The name of a task status ("Создано" .. "Закрыто", else "Неизвестно"); a missing status
// counts as 0.
std::string CourierTaskStatusName(const null::Int64& status);

struct CourierInfo {
  base::RawJson CourierId;
  null::String Company;
  null::String Name;
  null::String Phone;

  ULVO_RECORD(CourierInfo,
              ULVO_FIELD(CourierId, "courierId"),
              ULVO_FIELD(Company, "company"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Phone, "phone"));
};

// The task card.
struct CourierTask {
  ::models::CourierInfo CourierInfo;
  null::String TaskId;
  null::String TaskStatus;
  null::Int64 TaskStatusId;
  std::int64_t DeliveriesCount = 0;
  std::int64_t DeliveryShkCount = 0;
  std::int64_t ReturnShkCount = 0;
  null::Int64 ShippingMethodId;
  null::String TaskUid;
  null::Time ReceiveDt;

  ULVO_RECORD(CourierTask,
              ULVO_FIELD(CourierInfo, "courierInfo"),
              ULVO_FIELD(TaskId, "taskId"),
              ULVO_FIELD(TaskStatus, "taskStatus"),
              ULVO_FIELD(TaskStatusId, "taskStatusId"),
              ULVO_FIELD(DeliveriesCount, "deliveriesCount"),
              ULVO_FIELD(DeliveryShkCount, "deliveryShkCount"),
              ULVO_FIELD(ReturnShkCount, "returnShkCount"),
              ULVO_FIELD(ShippingMethodId, "shippingMethodId"),
              ULVO_FIELD(TaskUid, "taskUid"),
              ULVO_FIELD(ReceiveDt, "courierReceiveDt"));
};

// An item of a task.
struct CourierShk {
  null::Int64 OfficeId;
  null::Int64 ShkType;  // position type
  null::String Srid;
  null::Int64 StatusId;  // CourierItem*
  null::Int64 ShkId;
  null::Int64 SafePackId;
  null::Int64 StickerId;
  null::String Barcode;
  null::String Name;
  null::String Size;
  null::String BrandName;
  null::String Contents;
  std::vector<std::string> ImgUrls;
  null::String SiteUrl;
  null::String UserId;
  null::String UserName;
  null::Int64 LocationType;
  null::String LocationName;

  ULVO_RECORD(CourierShk,
              ULVO_FIELD(OfficeId, "officeId"),
              ULVO_FIELD(ShkType, "shkType"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(StatusId, "statusId"),
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(SafePackId, "safePackId"),
              ULVO_FIELD(StickerId, "stickerId"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Size, "size"),
              ULVO_FIELD(BrandName, "brandName"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(ImgUrls, "imgUrls"),
              ULVO_FIELD(SiteUrl, "siteUrl"),
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(UserName, "userName"),
              ULVO_FIELD(LocationType, "locationType"),
              ULVO_FIELD(LocationName, "locationName"));

  // The item status of a position: deliveries by their outcome (reasons 13, 201 and 202 put
  // the delivery off), returns once taken; anything else is pending.
  static null::Int64 GetStatus(const null::Int64& position_type, const null::Bool& success,
                               const null::Int64& reason);
  // The item as the office's stock knows it; delivered and returning items also name this
  // office as the one that gives them up.
  ShkInOffice ToShkInOffice() const;
};

struct CourierShksOnPlace {
  null::Int64 LocationType;
  null::String LocationName;
  std::vector<CourierShk> Items;

  ULVO_RECORD(CourierShksOnPlace,
              ULVO_FIELD(LocationType, "locationType"),
              ULVO_FIELD(LocationName, "locationName"),
              ULVO_FIELD(Items, "items"));
};

// One customer's address in the task details; written under the field names.
struct CourierDelivery {
  null::String UserId;
  null::String UserName;
  null::Int64 AddressId;
  null::String Address;
  null::Bool IsPostamat;
  std::int64_t ReturnPositionsCount = 0;
  std::int64_t DeliveryPositionsCount = 0;
  std::vector<CourierShksOnPlace> ShksOnPlace;

  ULVO_RECORD(CourierDelivery,
              ULVO_FIELD(UserId, "UserId"),
              ULVO_FIELD(UserName, "UserName"),
              ULVO_FIELD(AddressId, "AddressId"),
              ULVO_FIELD(Address, "Address"),
              ULVO_FIELD(IsPostamat, "IsPostamat"),
              ULVO_FIELD(ReturnPositionsCount, "ReturnPositionsCount"),
              ULVO_FIELD(DeliveryPositionsCount, "DeliveryPositionsCount"),
              ULVO_FIELD(ShksOnPlace, "ShksOnPlace"));
};

struct CourierTaskDetails {
  CourierTask Task;
  // Nothing fills the per-address part of the details: the screen gets it as null, not [].
  std::optional<std::vector<CourierDelivery>> Deliveries;
  // Absent (null) for a task none of whose items is delivered or returned.
  std::optional<std::vector<CourierShksOnPlace>> ShksOnPlace;

  ULVO_RECORD(CourierTaskDetails,
              ULVO_FIELD(Task, "task"),
              ULVO_FIELD(Deliveries, "deliveries"),
              ULVO_FIELD(ShksOnPlace, "shksOnPlace"));
};

// A found item of the detailed task view.
struct CourierDeliveryPosition {
  std::optional<CourierDeliveryPositionInfoDto> Info;
  null::Int64 InventoryStatus;
  null::String LocationName;
  null::String Uid;

  ULVO_RECORD(CourierDeliveryPosition,
              ULVO_FIELD(Info, "info"),
              ULVO_FIELD(InventoryStatus, "inventory_status"),
              ULVO_FIELD(LocationName, "location_name"),
              ULVO_FIELD(Uid, "uid"));
};

// A task's short view (no positions: null) or detailed view (its positions).
struct CourierTaskView {
  null::String TaskUid;
  null::String Code;
  null::String PickupCode;
  null::Time CreateDt;
  null::String CourierName;
  std::optional<std::vector<CourierDeliveryPosition>> Positions;
  null::Int64 StatusId;
  null::Int64 CntShk;
  null::Int64 CntShkFound;

  ULVO_RECORD(CourierTaskView,
              ULVO_FIELD(TaskUid, "uid"),
              ULVO_FIELD(Code, "code"),
              ULVO_FIELD(PickupCode, "pickup_code"),
              ULVO_FIELD(CreateDt, "create_dt"),
              ULVO_FIELD(CourierName, "courier_name"),
              ULVO_FIELD(Positions, "positions"),
              ULVO_FIELD(StatusId, "status_id"),
              ULVO_FIELD(CntShk, "cnt_shk"),
              ULVO_FIELD(CntShkFound, "cnt_shk_found"));
};

// The courier as the staff see them: all absent without a courier; the name is the masked
// phone where names are hidden.
CourierInfo NewCourierInfo(const std::optional<CourierInfoDto>& courier, const WebUser& user);
CourierTask NewCourierTask(const WebUser& user, const CourierTaskDto& task);
// The item of one position of a customer's delivery.
CourierShk NewCourierShk4(const null::Int64& office_id, const null::String& user_id, const null::String& user_name,
                          const CourierDeliveryPositionDto& position, const null::String& office_country);

}  // namespace models

// Their JSON tables are compiled once, in courier.cpp.
ULVO_RECORD_EXTERN(models::CourierDeliveryPositionStatusDto)
ULVO_RECORD_EXTERN(models::CourierDeliveryPositionInfoDto)
ULVO_RECORD_EXTERN(models::CourierDeliveryPositionLocationDto)
ULVO_RECORD_EXTERN(models::CourierInventoryInfoDto)
ULVO_RECORD_EXTERN(models::CourierDeliveryPositionDto)
ULVO_RECORD_EXTERN(models::CourierDeliveryDto)
ULVO_RECORD_EXTERN(models::CourierInfoDto)
ULVO_RECORD_EXTERN(models::CourierOfficeDto)
ULVO_RECORD_EXTERN(models::CourierYandexInfo)
ULVO_RECORD_EXTERN(models::CourierForeignInfo)
ULVO_RECORD_EXTERN(models::CourierTaskDto)
ULVO_RECORD_EXTERN(models::CourierDeliveryTaskLiteDto)
ULVO_RECORD_EXTERN(models::CourierInfo)
ULVO_RECORD_EXTERN(models::CourierTask)
ULVO_RECORD_EXTERN(models::CourierShk)
ULVO_RECORD_EXTERN(models::CourierShksOnPlace)
ULVO_RECORD_EXTERN(models::CourierDelivery)
ULVO_RECORD_EXTERN(models::CourierTaskDetails)
ULVO_RECORD_EXTERN(models::CourierDeliveryPosition)
ULVO_RECORD_EXTERN(models::CourierTaskView)
