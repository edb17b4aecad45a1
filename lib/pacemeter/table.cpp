/*
 * Turns a store into an HTML table: the RangeSort callback formats each page's key and last gauges
 * into plain strings, and the markup is built and sent once the walk has ended.
 */
#include "lib/pacemeter/table.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/base/format.h"
#include "lib/http/html.h"

namespace pacemeter {

void WriteTable(http::ResponseWriter& w, Storage_t& storage, Less_t less) {
  std::vector<std::pair<std::string, std::string>> rows;
  storage.RangeSort(base::Time::Now(), less,
                    [&](const std::string& entry, const std::string& name, const base::Time&, const base::Time&,
                        const Gauges_t&, const Gauges_t& last) {
                      rows.emplace_back(base::Sprintf("%v", Page_t{entry, name}), base::Sprintf("%v", last));
                      // True keeps the walk going; false would stop it after this page.
                      return true;
                    });
  std::string out = "<table border=1>\n";
  for (const auto& [key, gauges] : rows) {
    out += "<tr><td>" + http::HtmlEscape(key) + "</td><td>" + http::HtmlEscape(gauges) + "</td></tr>";
  }
  out += "</table>\n";
  (void)w.Write(out);
}

}  // namespace pacemeter
