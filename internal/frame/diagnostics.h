#pragma once
// The records of the operators' pages: the version page, the page-statistics metrics that the
// offline metrics job also sends, and the helpers the file and token pages are built from.
// Plain values and stateless functions, safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/globals/globals.h"
#include "lib/auth/auth.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/base/time.h"
#include "lib/http/http.h"
#include "lib/null/null.h"
#include "lib/pacemeter/storage.h"

namespace frame {

// A value that these records only ever write.
template <class T>
struct WriteOnly_t {
  T Value;
  void WriteJson(base::JsonWriter& w) const { base::WriteJsonValue(w, Value); }
  base::Status ReadJson(const base::JsonValue&) { return base::Fail("written only"); }
};

// The error of the host-address computation as the version page shows it: null, or an object
// with its text.
struct NetErr_t {
  std::optional<base::Error> Err;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue&) { return base::Fail("written only"); }
};

// The version page's reply.
struct Version_t {
  std::string Version;
  std::string Build;
  std::string Commit;  // the linked commit, else the recorded revision
  null::Int64 Db_version;
  null::Bool Db_dirty;
  null::String Db_error;
  WriteOnly_t<std::vector<globals::NetIp_t>> NetList;
  NetErr_t NetErr;

  ULVO_RECORD(Version_t, ULVO_FIELD(Version, "Version"), ULVO_FIELD(Build, "Build"), ULVO_FIELD(Commit, "commit"),
              ULVO_FIELD(Db_version, "db_version"), ULVO_FIELD(Db_dirty, "db_dirty"), ULVO_FIELD(Db_error, "db_error"),
              ULVO_FIELD(NetList, "net_list"), ULVO_FIELD(NetErr, "net_err"));
};

// The gauges of one page as the metrics record carries them.
struct GaugeList_t {
  pacemeter::Gauges_t Gauges;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue&) { return base::Fail("written only"); }
};

// A time in RFC 3339 form with fractional seconds.
struct NanoTime_t {
  base::Time Ts;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue&) { return base::Fail("written only"); }
};

struct RouteMetrics_t {
  WriteOnly_t<pacemeter::Page_t> Route;
  GaugeList_t Last;
  NanoTime_t HitTs;  // the start of the page's latest request

  ULVO_RECORD(RouteMetrics_t, ULVO_FIELD(Route, "route"), ULVO_FIELD(Last, "last"), ULVO_FIELD(HitTs, "hit_ts"));
};

// The service metrics record (the name is spelled as the receiving server knows it).
struct SeviceMetrics_t {
  std::string Service;
  std::string Version;
  std::string Build;
  std::int64_t OfficeId = 0;
  std::vector<RouteMetrics_t> Routes;

  ULVO_RECORD(SeviceMetrics_t, ULVO_FIELD(Service, "service"), ULVO_FIELD(Version, "version"),
              ULVO_FIELD(Build, "build"), ULVO_FIELD(OfficeId, "office_id"), ULVO_FIELD(Routes, "routes"));
};

// The service name the metrics page reports.
inline constexpr std::string_view kMetricsService = "ketrovan-back";

// The body line of one token on the token report: its kind and, for a bearer token, its claims
// sorted by name. Never the token's value.
void WriteTokenBody(http::ResponseWriter& w, const auth::Token& token);

// ---- Paths of the file pages ----

// Where the file pages may look: inside `folder` (the program's folder) and never at the
// files in `secret`. Paths are resolved with their links before they are compared.
struct FileScope_t {
  std::string folder;               // absolute, resolved
  std::vector<std::string> secret;  // absolute, resolved; refused even inside the folder
};

// The resolved absolute form of `path` (relative paths are taken from the scope's folder) when
// it lies inside the scope; "file not allowed" otherwise, also for a path that does not exist.
base::Result<std::string> AllowedPath(const FileScope_t& scope, std::string_view path);

// The last `lines` lines of what `read_at` gives of a file of `size` bytes: the start position
// of the tail, found by reading backwards from the end. `read_at(pos)` gives the byte at pos,
// or nullopt when it cannot be read.
std::uint64_t TailStart(std::uint64_t size, std::int64_t lines,
                        const std::function<std::optional<char>(std::uint64_t)>& read_at);

// The Content-Disposition value of a download of `path`: the part after the last "/" (trailing
// slashes ignored), quotes and backslashes escaped, with its UTF-8 form beside it. A name with
// a control character is refused.
base::Result<std::string> AttachmentDisposition(std::string_view path);

}  // namespace frame
