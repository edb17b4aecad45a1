/*
 * Turns a list of SQL values into one line of text: each variant is tested for the type it holds
 * and that type's form goes onto the end of the caller's string.
 */
#include "lib/pacemeter/args.h"

#include "lib/base/format.h"

namespace pacemeter {

void Args(std::string& out, std::span<const base::SqlValue> args) {
  bool first = true;
  for (const base::SqlValue& v : args) {
    // Put before a value, not after, so an empty list appends nothing.
    if (!first) out += ',';
    first = false;
    if (auto* s = std::get_if<std::string>(&v)) {
      out.append("'").append(*s).append("'");
    } else if (auto* b = std::get_if<base::SqlBlob>(&v)) {
      out.append("'").append(b->bytes).append("'");
    } else if (std::holds_alternative<std::nullptr_t>(v)) {
      out += "<nil>";
    } else if (auto* i = std::get_if<std::int64_t>(&v)) {
      out += std::to_string(*i);
    } else if (auto* d = std::get_if<double>(&v)) {
      out += base::Sprintf("%+v", *d);
    } else if (auto* f = std::get_if<bool>(&v)) {
      out += *f ? "true" : "false";
    } else if (auto* t = std::get_if<base::Time>(&v)) {
      out += t->String();
    }
  }
}

}  // namespace pacemeter
