/*
 * Turns stored customer data into what staff may see, and typed search text into a URL query.
 * NewClient and NewQxUserViewModel build the masked phone first, because it also stands in for the
 * name when names are hidden or the name is empty. NewQxUserSearchModel marks the criteria it
 * finds as valid, and QueryArgs writes out just the valid ones.
 */
#include "internal/models/customer.h"

#include <array>

#include "lib/base/strconv.h"

namespace models {

namespace {

// Blanks that the typed search text is trimmed of (as strings.TrimSpace for ASCII input).
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kBlanks);
  // Empty or all-blank text ends here; substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// The standard encoding of a query value: letters, digits and "-_.~" stay, a blank becomes
// "+", every other byte "%XX".
std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Read as unsigned, since a negative char would make c >> 4 index before kHex. The byte 0xD0
  // gives "%D0".
  for (unsigned char c : s) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Client NewClient(const null::String& code1, const null::String& code2, const WebUser& user, const ShkInOffice& item) {
  Client c;
  c.ClientId = item.UserId;
  c.UserId = item.UserId;
  c.Code1 = code1;
  c.Code2 = code2;
  // Without a phone c.Phone stays empty, so the mask below is a valid empty string, not null.
  if (item.UserPhone.Valid) c.Phone = HidePhone(base::FormatInt(item.UserPhone.Data));
  const null::String masked{c.Phone, true};
  if (user.HideNames()) {
    c.UserName = masked;
  } else {
    c.UserName = item.UserName;
  }
  // Taken before the fallback below: a nameless customer keeps an empty display name, while a
  // hidden name shows the mask in both fields.
  c.DisplayName = c.UserName.Data;
  if (c.UserName.Data.empty()) c.UserName = masked;
  return c;
}

void ClientInOffice::SetFlags() {
  if (!Name.Valid) Name = {"", true};
}

QxUserViewModel NewQxUserViewModel(const WebUser& user, const QxUserResp_t& resp) {
  QxUserViewModel v;
  // The text id wins; otherwise the number is formatted and its validity carried over, so a
  // missing id stays null.
  v.UserId = resp.QxSuserId.Valid ? resp.QxSuserId : null::String{base::FormatInt(resp.QxUserId.Data), resp.QxUserId.Valid};
  const null::String masked{HidePhone(resp.Phone.Valid ? base::FormatInt(resp.Phone.Data) : "null"), true};
  v.Phone = masked;
  if (user.HideNames()) {
    v.UserName = masked;
    v.FirstName = masked;
  } else {
    v.UserName = resp.UserName;
    v.FirstName = resp.FirstName;
  }
  if (v.UserName.Data.empty()) v.UserName = masked;
  return v;
}

std::string QxUserSearchModel::QueryArgs() const {
  // In the alphabetical order of the keys, as the standard query encoding sorts them.
  const std::array<std::pair<std::string_view, const null::String*>, 6> pairs = {{
      {"eid", &Eid},
      {"email", &Email},
      {"first_name", &FirstName},
      {"last_name", &LastName},
      {"middle_name", &MiddleName},
      {"phone", &Phone},
  }};
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Validity decides, not content: a valid empty value is still written, as in "last_name=".
    if (!value->Valid) continue;
    if (!out.empty()) out += '&';
    out.append(key).append("=").append(QueryEscape(value->Data));
  }
  return out;
}

std::pair<QxUserSearchModel, int> NewQxUserSearchModel(std::string_view text, const WebUser& user) {
  QxUserSearchModel m;
  int count = 0;
  auto set = [&count](null::String& field, std::string_view v) {
    field = {std::string(v), true};
    ++count;
  };
  // The check sees the untrimmed text, but the trimmed text is stored.
  if (IsEmail(text)) set(m.Email, Trim(text));
  if (IsDigitsOnly(text)) set(m.Phone, Trim(text));
  // Each single blank splits, so "a  b" gives "a", "" and "b", and a fourth word is dropped. Empty
  // text still sets an empty last name and counts as one.
  if (!user.HideNames()) {
    null::String* names[] = {&m.LastName, &m.FirstName, &m.MiddleName};
    std::size_t start = 0;
    for (null::String* field : names) {
      const auto blank = text.find(' ', start);
      set(*field, text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
      if (blank == std::string_view::npos) break;
      // After a trailing blank start equals the text's size, which find and substr accept, giving
      // an empty last word.
      start = blank + 1;
    }
  }
  return {m, count};
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::Client)
ULVO_RECORD_INSTANCE(models::SearchUser)
ULVO_RECORD_INSTANCE(models::ClientInOffice)
ULVO_RECORD_INSTANCE(models::QxUserResp_t)
ULVO_RECORD_INSTANCE(models::QxUserRespIdOnly_t)
ULVO_RECORD_INSTANCE(models::QxUserViewModel)
ULVO_RECORD_INSTANCE(models::UserByShk)
ULVO_RECORD_INSTANCE(models::User_t)
