#include "internal/models/office_choice.h"

#include <unicode/uchar.h>

#include "lib/base/strconv.h"

namespace models {
namespace {

// "OFFC" typed with the Russian layout switched on, after upper-casing.
constexpr std::string_view kOfficePrefixRu = "ЩААС";
constexpr std::string_view kOfficePrefix = "OFFC";

bool IsSpaceAt(std::string_view text, std::size_t& size) {
  const base::DecodedRune r = base::DecodeRune(text);
  size = static_cast<std::size_t>(r.size);
  // An invalid byte decodes to U+FFFD of length 1, which is no white space, so it stays.
  return u_isUWhiteSpace(static_cast<UChar32>(r.rune));
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t size = 0;
  while (!text.empty() && IsSpaceAt(text, size)) text.remove_prefix(size);
  // From the back: find the start of the last character, then test it.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    if (!IsSpaceAt(last, size) || size != last.size()) break;
    text.remove_suffix(size);
  }
  return text;
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    base::AppendRune(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(r.rune))));
    text.remove_prefix(static_cast<std::size_t>(r.size));
  }
  return out;
}

std::string NormalizeOfficeShk(std::string_view text) {
  const std::string upper = UpperCase(text);
  std::string out(TrimSpace(upper));
  if (out.starts_with(kOfficePrefixRu)) out.replace(0, kOfficePrefixRu.size(), kOfficePrefix);
  return out;
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::OfficeShortInfo)
ULVO_RECORD_INSTANCE(models::OfficeSignBody_t)
