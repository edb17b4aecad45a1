/*
 * Turns message headers and bodies into the notification records the browser application reads.
 * Both conversions go through FromHeader, which copies the shared fields, looks the type and
 * subtype numbers up in two fixed tables and judges newness against a given time. The overloads
 * without a time read the clock and pass it on, so the rest depends on its arguments alone.
 */
#include "internal/models/notification.h"

#include <array>
#include <string_view>
#include <utility>

namespace models {
namespace {

struct Name {
  std::int64_t id;
  std::string_view name;
};

// Numbers 1 and 6 share one name, so the name cannot be turned back into its number.
constexpr std::array kTypeNames = {
    Name{1, "Инструкция"},
    Name{2, "Оповещение"},
    Name{3, "Обновление ПО"},
    Name{6, "Инструкция"},
};

// The numbers have gaps: 13, for one, has no entry and is shown as "13".
constexpr std::array kSubTypeNames = {
    Name{1, "Настройка сканера"},
    Name{2, "Способы оплаты"},
    Name{3, "Курьеры"},
    Name{4, "Недостачи"},
    Name{5, "Прием коробок от поставщика"},
    Name{6, "Отчеты"},
    Name{7, "Изменения в работе"},
    Name{8, "Брак"},
    Name{9, "Прием товара"},
    Name{10, "Открытие новых пвз"},
    Name{11, "Хоз нужды"},
    Name{12, "Возвраты"},
    Name{14, "Активация/деактивация офлайн"},
    Name{15, "ТМЦ: ОС и материалы"},
    Name{20, "Работа с техникой"},
    Name{21, "Административные вопросы"},
    Name{22, "Организационные вопросы"},
    Name{23, "Работа с товарами"},
    Name{24, "Работа с покупателями"},
    Name{25, "Работа с возвратами"},
};

// Scans for the number and takes over its Valid flag, so a null number gives a null name whatever
// text is found. The size is a template parameter because the two tables differ in length.
template <std::size_t N>
null::String NameOf(const std::array<Name, N>& names, const null::Int64& v) {
  for (const Name& n : names) {
    if (n.id == v.Data) return null::String{std::string(n.name), v.Valid};
  }
  return null::String{std::to_string(v.Data), v.Valid};
}

// Rv, IsDeleted and Body stay null here; the body conversion fills in Body afterwards. The limit
// is inclusive: a header sent exactly 72 hours ago is still new.
NotificationHeader1 FromHeader(const MsgHeaderV2_t& h, const base::Time& now) {
  NotificationHeader1 n;
  n.Id = h.Msg_id;
  n.Title = h.Title;
  n.Dt = h.Sent_at;
  n.MessageType = MessageType(h.Msg_type_id);
  n.InstructionType = MessageSubType(h.Msg_subtype_id);
  // A header without a send time is not new; one dated in the future is.
  n.IsNew = null::Bool{h.Sent_at.Valid && now.Sub(h.Sent_at.Data) <= kNotificationNewFor, true};
  return n;
}

}  // namespace

null::String MessageType(const null::Int64& type) { return NameOf(kTypeNames, type); }
null::String MessageSubType(const null::Int64& subtype) { return NameOf(kSubTypeNames, subtype); }

std::optional<std::vector<NotificationHeader1>> NotificationHeaderV2ToV1(const std::vector<MsgHeaderV2_t>& headers,
                                                                         const base::Time& now) {
  if (headers.empty()) return std::nullopt;
  std::vector<NotificationHeader1> out;
  out.reserve(headers.size());
  for (const MsgHeaderV2_t& h : headers) out.push_back(FromHeader(h, now));
  return out;
}

// Reads the clock once for the whole list, not once per header.
std::optional<std::vector<NotificationHeader1>> NotificationHeaderV2ToV1(const std::vector<MsgHeaderV2_t>& headers) {
  return NotificationHeaderV2ToV1(headers, base::Time::Now());
}

NotificationHeader1 NotificationBodyV2ToV1(const null::Int64& id, const base::RawJson& /*payload_json*/,
                                           const null::String& payload_text, const MsgHeaderV2_t& header,
                                           const base::Time& now) {
  NotificationHeader1 n = FromHeader(header, now);
  // Replaces the id taken from the header, even when `id` is null.
  n.Id = id;
  n.Body = payload_text;
  return n;
}

NotificationHeader1 NotificationBodyV2ToV1(const null::Int64& id, const base::RawJson& payload_json,
                                           const null::String& payload_text, const MsgHeaderV2_t& header) {
  return NotificationBodyV2ToV1(id, payload_json, payload_text, header, base::Time::Now());
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::MsgHeaderV2_t)
ULVO_RECORD_INSTANCE(models::MsgHeaderRespV2_t)
ULVO_RECORD_INSTANCE(models::MsgBodyV2_t)
ULVO_RECORD_INSTANCE(models::NotificationHeader1)
