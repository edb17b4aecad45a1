/*
 * Derives item statuses, counts and views from a courier task, its deliveries and their positions.
 * Identifiers arrive as raw JSON, so RawInt and RawString read them before they are compared or
 * shown. NewCourierShk4 describes one position and gets its status from CourierShk::GetStatus; the
 * short and detailed views both start from CommonView and then add to its found counter through
 * ForEachPosition. Missing deliveries or positions count as none. No state is kept between calls.
 */
#include "internal/models/courier.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "lib/base/strconv.h"

namespace models {

namespace {

// The courier's location type: the item is with the courier.
constexpr std::int64_t kAtCourier = 4;
// The failure reason of a delivery the customer asked to put off.
constexpr std::int64_t kReasonPostponed = 13;
// Further failure reasons that put a delivery off instead of bringing the item back.
constexpr std::array<std::int64_t, 3> kPostponeReasons = {13, 201, 202};
// The inventory status of an item the office found.
constexpr std::int64_t kInventoryFound = 1;
// The short task list shows the creation time three hours earlier than the service gives it
// (the detailed view shows it unchanged).
constexpr std::chrono::hours kShortViewShift{3};

// A raw value read as Go reads it into an int64 or a string; JSON null is neither.
std::optional<std::int64_t> RawInt(std::string_view raw) {
  // Null is turned away before parsing, so it can't come out as the zero v starts with.
  if (raw.empty() || raw == "null") return std::nullopt;
  std::int64_t v = 0;
  if (!base::FromJson(raw, v)) return std::nullopt;
  return v;
}

std::optional<std::string> RawString(std::string_view raw) {
  // This tests the raw text, not the value: an empty JSON string still holds its two quotes and
  // passes on to the parser.
  if (raw.empty() || raw == "null") return std::nullopt;
  std::string v;
  if (!base::FromJson(raw, v)) return std::nullopt;
  return v;
}

// An unset value matches nothing, so Is(v, false) is not the opposite of Is(v, true): for an unset
// v both are false.
bool Is(const null::Int64& v, std::int64_t want) { return v.Valid && v.Data == want; }
bool Is(const null::Bool& v, bool want) { return v.Valid && v.Data == want; }

bool AtCourier(const CourierDeliveryPositionDto& p) {
  // No location, or a type that can't be read as a number, means the item is not counted as being
  // with the courier.
  if (!p.Location) return false;
  auto type = p.Location->LocationTypeIdInt();
  return type && *type == kAtCourier;
}

// The first inventory entry of a position, when it has one.
const CourierInventoryInfoDto* FirstInventory(const CourierDeliveryPositionDto& p) {
  if (!p.InventoryInfoDto || p.InventoryInfoDto->empty()) return nullptr;
  // The pointer leads into the position's own list, so it must not outlive the position.
  return &p.InventoryInfoDto->front();
}

bool IsDeliveryOrReturn(const null::Int64& type) {
  return Is(type, kCourierPositionDelivery) || Is(type, kCourierPositionReturn);
}

null::String MaskedPhone(const null::String& phone) { return {HidePhone(phone.Data), phone.Valid}; }

}  // namespace

// ---- Service records ------------------------------------------------------------------------

std::optional<std::int64_t> CourierDeliveryPositionLocationDto::LocationTypeIdInt() const {
  // Dropping the quotes lets 4 and "4" both read as 4. Only the view shrinks, the stored text
  // stays as received, and a text of nothing but quotes ends up empty and gives no value.
  std::string_view raw = LocationTypeId.text;
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  return RawInt(raw);
}

// Both readings are tried on the same text: 15 fills the first half, "ab" the second, and null or
// an empty text neither.
std::pair<std::optional<std::int64_t>, std::optional<std::string>> CourierDeliveryPositionDto::IdAny() const {
  return {RawInt(Id.text), RawString(Id.text)};
}

// A number is written in decimal and a string taken as it is, so 7 and "7" give the same id. Null
// or an unreadable value gives an empty string.
std::string CourierInfoDto::CourierIdStr() const {
  if (auto n = RawInt(CourierId.text)) return base::FormatInt(*n);
  return RawString(CourierId.text).value_or("");
}

// Reads like CourierIdStr, but keeps a missing id as nullopt, which lets NewCourierTask leave
// TaskId unset.
std::optional<std::string> CourierTaskDto::TaskIdStr() const {
  if (auto n = RawInt(TaskId.text)) return base::FormatInt(*n);
  return RawString(TaskId.text);
}

// Counts what the courier holds and has to bring back: returns already collected, and deliveries
// that failed for a reason other than 13. Reason 13 belongs to PostponeShksCount, so no position
// is counted by both.
std::int64_t ReturnShksCount(const CourierDeliveryPositionDtoList& positions) {
  std::int64_t n = 0;
  for (const auto& p : positions) {
    if (!AtCourier(p)) continue;
    const auto& st = p.Status;
    const bool taken_back = Is(p.PositionType, kCourierPositionReturn) && Is(st.IsSuccess, true);
    // A failed delivery needs a stated reason to count; without one it is in neither this count
    // nor the postponed one.
    const bool failed = Is(p.PositionType, kCourierPositionDelivery) && Is(st.IsSuccess, false) &&
                        st.UnsuccessReasonId.Valid && st.UnsuccessReasonId.Data != kReasonPostponed;
    if (taken_back || failed) ++n;
  }
  return n;
}

std::int64_t PostponeShksCount(const CourierDeliveryPositionDtoList& positions) {
  std::int64_t n = 0;
  for (const auto& p : positions) {
    if (AtCourier(p) && Is(p.PositionType, kCourierPositionDelivery) && Is(p.Status.IsSuccess, false) &&
        Is(p.Status.UnsuccessReasonId, kReasonPostponed)) {
      ++n;
    }
  }
  return n;
}

// ---- Views ----------------------------------------------------------------------------------

std::string CourierTaskStatusName(const null::Int64& status) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "Создано", "На сборке", "Подготовлено", "Курьер назначен", "В работе", "Закрыто",
  };
  // An unset status is shown as status 0, "Создано".
  const std::int64_t s = status.Valid ? status.Data : 0;
  // The range is checked before the cast, since a negative number would turn into a huge index.
  // Status 3 gives "Курьер назначен", 6 gives "Неизвестно".
  if (s < 0 || s >= static_cast<std::int64_t>(kNames.size())) return "Неизвестно";
  return std::string(kNames[static_cast<std::size_t>(s)]);
}

// A failed delivery is postponed for reason 201, say, but returning for reason 5 or for none. A
// return is returning only once it has succeeded; until then, or after a failure, it is pending,
// as is any other position type.
null::Int64 CourierShk::GetStatus(const null::Int64& position_type, const null::Bool& success,
                                  const null::Int64& reason) {
  if (Is(position_type, kCourierPositionDelivery)) {
    // An unset outcome must be split off before Data is read, or an undecided delivery could pass
    // for a failed one.
    if (!success.Valid) return CourierItemPending;
    if (success.Data) return CourierItemDelivered;
    const bool postponed =
        reason.Valid && std::find(kPostponeReasons.begin(), kPostponeReasons.end(), reason.Data) != kPostponeReasons.end();
    return postponed ? CourierItemPostponed : CourierItemReturning;
  }
  if (Is(position_type, kCourierPositionReturn)) return Is(success, true) ? CourierItemReturning : CourierItemPending;
  return CourierItemPending;
}

ShkInOffice CourierShk::ToShkInOffice() const {
  ShkInOffice s;
  s.ShkId = ShkId;
  s.StickerId = StickerId;
  s.Barcode = Barcode;
  s.SafePackId = SafePackId;
  s.UserId = UserId;
  // Pending and postponed items leave this field at its default. StatusId must therefore be set
  // before the conversion, as NewCourierShk4 does.
  if (StatusId == CourierItemDelivered || StatusId == CourierItemReturning) s.Office_id_to_delete = OfficeId;
  return s;
}

CourierInfo NewCourierInfo(const std::optional<CourierInfoDto>& courier, const WebUser& user) {
  CourierInfo c;
  // A task without a courier still gets a record, with its fields at their defaults.
  if (!courier) return c;
  c.CourierId = courier->CourierId;
  c.Company = courier->Company;
  c.Phone = courier->Phone;
  c.Name = user.HideNames() ? MaskedPhone(courier->Phone) : courier->CourierName;
  return c;
}

CourierTask NewCourierTask(const WebUser& user, const CourierTaskDto& task) {
  CourierTask t;
  if (auto id = task.TaskIdStr()) t.TaskId = {*id, true};
  t.TaskUid = task.TaskUid;
  t.TaskStatusId = task.TaskStatus;
  t.TaskStatus = {CourierTaskStatusName(task.TaskStatus), true};
  t.CourierInfo = NewCourierInfo(task.CourierInfo, user);
  if (task.Deliveries) {
    const auto& deliveries = *task.Deliveries;
    // Deliveries without positions are included here, though the loop below skips them.
    t.DeliveriesCount = static_cast<std::int64_t>(deliveries.size());
    for (const auto& d : deliveries) {
      if (!d.Positions) continue;
      for (const auto& p : *d.Positions) {
        // Items are counted by type whatever their outcome: two delivery positions and one return
        // add 2 and 1.
        if (Is(p.PositionType, kCourierPositionDelivery)) ++t.DeliveryShkCount;
        if (Is(p.PositionType, kCourierPositionReturn)) ++t.ReturnShkCount;
      }
    }
    // The first delivery's method stands for the whole task; front() on an empty list would be
    // undefined.
    if (!deliveries.empty()) t.ShippingMethodId = deliveries.front().ShippingMethodID;
    for (const auto& d : deliveries) {
      // Keeps the latest valid date. The first one found is taken without comparison, as there is
      // nothing to compare it with yet: 10:00, unset, 12:00 gives 12:00.
      if (d.ReceiveDt.Valid && (!t.ReceiveDt.Valid || d.ReceiveDt.Data > t.ReceiveDt.Data)) t.ReceiveDt = d.ReceiveDt;
    }
  }
  return t;
}

CourierShk NewCourierShk4(const null::Int64& office_id, const null::String& user_id, const null::String& user_name,
                          const CourierDeliveryPositionDto& position, const null::String& office_country) {
  CourierShk s;
  s.OfficeId = office_id;
  s.ShkType = position.PositionType;
  s.StatusId = CourierShk::GetStatus(position.PositionType, position.Status.IsSuccess,
                                     position.Status.UnsuccessReasonId);
  // Only an id sent as a string becomes the Srid; a numeric one leaves it unset.
  if (auto srid = position.IdAny().second) s.Srid = {*srid, true};

  // Declared outside the block because the site address is built even for a position without info,
  // then from an unset number.
  null::Int64 nm_id;
  if (const auto& info = position.Info) {
    s.ShkId = info->ShkId;
    s.StickerId = info->StickerId;
    s.SafePackId = info->SafePackId;
    s.Barcode = info->Barcode;
    s.Name = info->Name;
    s.Size = info->Size;
    s.BrandName = info->BrandName;
    // A missing or empty list leaves Contents unset instead of a valid empty text; the parts "a"
    // and "b" give "a,b".
    if (info->Contents && !info->Contents->empty()) {
      std::string joined;
      for (std::size_t i = 0; i < info->Contents->size(); ++i) {
        if (i > 0) joined += ",";
        joined += (*info->Contents)[i];
      }
      s.Contents = {std::move(joined), true};
    }
    s.ImgUrls = NewSiteProductImageURLs(info->NmId.Data, info->PhotoCount.Data);
    nm_id = info->NmId;
  }
  s.SiteUrl = NewSiteProductURL(office_country, nm_id);
  s.UserId = user_id;
  s.UserName = user_name;

  if (position.Location) {
    if (auto type = position.Location->LocationTypeIdInt()) s.LocationType = {*type, true};
  }
  // A delivery shows the name of its current location, a return the customer it comes from. Other
  // types leave the name unset.
  if (Is(position.PositionType, kCourierPositionDelivery)) {
    if (position.Location) s.LocationName = position.Location->LocationName;
  } else if (Is(position.PositionType, kCourierPositionReturn)) {
    s.LocationName = {"Возврат клиента " + user_name.Data, true};
  }
  return s;
}

namespace {

// The fields both views share.
CourierTaskView CommonView(const CourierTaskDto& task, const WebUser& user) {
  CourierTaskView v;
  v.TaskUid = task.TaskUid;
  v.Code = task.Code;
  v.StatusId = task.TaskStatus;
  if (task.ForeignInfo && task.ForeignInfo->Yandex) v.PickupCode = task.ForeignInfo->Yandex->PickupCode;
  v.CreateDt = task.CreateDt;
  if (task.CourierInfo) {
    // When names are hidden, the masked phone takes the name's place, so a courier without a phone
    // is shown without a name even if one is known.
    v.CourierName = user.HideNames() ? MaskedPhone(task.CourierInfo->Phone) : task.CourierInfo->CourierName;
  }
  std::int64_t all = 0;
  if (task.Deliveries) {
    for (const auto& d : *task.Deliveries) {
      // Positions of every type count towards the total, whereas the found counter takes only
      // deliveries and returns, so the two can differ even when everything was found.
      if (d.Positions) all += static_cast<std::int64_t>(d.Positions->size());
    }
  }
  v.CntShk = {all, true};
  // Starts as a valid zero because both views increment Data directly and never set Valid.
  v.CntShkFound = {0, true};
  return v;
}

// Visits positions in delivery order, then in list order, which is also the order of the detailed
// view's list.
template <class F>
void ForEachPosition(const CourierTaskDto& task, F f) {
  if (!task.Deliveries) return;
  for (const auto& d : *task.Deliveries) {
    if (!d.Positions) continue;
    for (const auto& p : *d.Positions) f(p);
  }
}

}  // namespace

CourierTaskView CourierTaskDto::ToCourierTaskShortView(const WebUser& user) const {
  const CourierTaskDto& task = *this;
  CourierTaskView v = CommonView(task, user);
  // Only the view's copy is shifted: 01:00 becomes 22:00 of the day before. An unset time is left
  // alone.
  if (v.CreateDt.Valid) v.CreateDt.Data = v.CreateDt.Data.Add(-std::chrono::duration_cast<base::Duration>(kShortViewShift));
  ForEachPosition(task, [&](const CourierDeliveryPositionDto& p) {
    const CourierInventoryInfoDto* inv = FirstInventory(p);
    // The first inventory entry alone decides; a later one with the found status changes nothing.
    if (IsDeliveryOrReturn(p.PositionType) && inv != nullptr && Is(inv->InventoryStatusID, kInventoryFound)) {
      ++v.CntShkFound.Data;
    }
  });
  return v;
}

CourierTaskView CourierTaskDto::ToCourierTaskDetailedView(const std::map<std::int64_t, null::String>& location_names,
                                                          const WebUser& user) const {
  const CourierTaskDto& task = *this;
  CourierTaskView v = CommonView(task, user);
  // The list must exist before the walk, since the lambda appends through the optional.
  v.Positions.emplace();
  ForEachPosition(task, [&](const CourierDeliveryPositionDto& p) {
    const CourierInventoryInfoDto* inv = FirstInventory(p);
    // Positions without an inventory entry are left out of the list but remain in CntShk.
    if (!IsDeliveryOrReturn(p.PositionType) || inv == nullptr) return;
    CourierDeliveryPosition pos;
    pos.Info = p.Info;
    pos.InventoryStatus = inv->InventoryStatusID;
    pos.Uid = p.Uid;
    bool named = false;
    if (p.Info && p.Info->ShkId.Valid) {
      auto it = location_names.find(p.Info->ShkId.Data);
      // A name given by the caller for this item number wins over the position's own location, but
      // an unset or empty one does not, and the fallback below applies.
      if (it != location_names.end() && it->second.Valid && !it->second.Data.empty()) {
        pos.LocationName = it->second;
        named = true;
      }
    }
    if (!named && p.Location) pos.LocationName = p.Location->LocationName;
    if (Is(pos.InventoryStatus, kInventoryFound)) ++v.CntShkFound.Data;
    // The move comes last, after the status has been read for the counter.
    v.Positions->push_back(std::move(pos));
  });
  // With nothing listed, the field goes back to unset instead of holding an empty list.
  if (v.Positions->empty()) v.Positions.reset();
  return v;
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::CourierDeliveryPositionStatusDto)
ULVO_RECORD_INSTANCE(models::CourierDeliveryPositionInfoDto)
ULVO_RECORD_INSTANCE(models::CourierDeliveryPositionLocationDto)
ULVO_RECORD_INSTANCE(models::CourierInventoryInfoDto)
ULVO_RECORD_INSTANCE(models::CourierDeliveryPositionDto)
ULVO_RECORD_INSTANCE(models::CourierDeliveryDto)
ULVO_RECORD_INSTANCE(models::CourierInfoDto)
ULVO_RECORD_INSTANCE(models::CourierOfficeDto)
ULVO_RECORD_INSTANCE(models::CourierYandexInfo)
ULVO_RECORD_INSTANCE(models::CourierForeignInfo)
ULVO_RECORD_INSTANCE(models::CourierTaskDto)
ULVO_RECORD_INSTANCE(models::CourierDeliveryTaskLiteDto)
ULVO_RECORD_INSTANCE(models::CourierInfo)
ULVO_RECORD_INSTANCE(models::CourierTask)
ULVO_RECORD_INSTANCE(models::CourierShk)
ULVO_RECORD_INSTANCE(models::CourierShksOnPlace)
ULVO_RECORD_INSTANCE(models::CourierDelivery)
ULVO_RECORD_INSTANCE(models::CourierTaskDetails)
ULVO_RECORD_INSTANCE(models::CourierDeliveryPosition)
ULVO_RECORD_INSTANCE(models::CourierTaskView)
