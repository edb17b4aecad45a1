// The process report, the build information and the memory page. The process figures come from
// the kernel's view of the process (/proc/self) and from the allocator.
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/diagnostics.h"
#include "internal/frame/frame.h"
#include "internal/frame/pages.h"
#include "internal/models/employee_office.h"
#include "internal/models/notification.h"
#include "internal/models/office.h"
#include "internal/models/staff.h"
#include "internal/models/store_handout.h"
#include "internal/shards/shards.h"
#include "lib/base/format.h"
#include "lib/log/setup.h"
#include "lib/log/writers.h"

namespace frame {
namespace {

// Everything before a value of the main blocks is this long, ending in ": ".
constexpr std::size_t kLabelWidth = 58;
// The office for which the QXR_RO and QXR_RW lines below look up their database entries; they do
// not cover every office.
constexpr std::int64_t kReportOffice = 2815;
constexpr std::string_view kSeparator = "========================\n";

// Pads between the two texts so that values line up. For "SERVICE" and "version" the used width is
// 7 + 7 + 2 = 16, so 42 blanks follow and the value starts after 58 characters. Texts that fill
// the width or exceed it still get one blank, which pushes the value to the right.
std::string Line(std::string_view left, std::string_view label, const std::string& value) {
  std::string out(left);
  const std::size_t used = left.size() + label.size() + 2;
  out.append(used < kLabelWidth ? kLabelWidth - used : 1, ' ');
  out.append(label).append(": ").append(value).append("\n");
  return out;
}

// Uses the error-code overloads, so an unreadable folder does not throw. An error in the middle of
// the walk also gives 0, not a partial count. For /proc/self/fd the count includes the descriptor
// that the walk itself holds open.
std::int64_t CountEntries(const char* folder) {
  std::error_code ec;
  std::int64_t n = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? 0 : n;
}

// The "VmXxx:  123 kB" figures of the process status, in bytes.
std::map<std::string, std::uint64_t> ProcStatus() {
  std::map<std::string, std::uint64_t> out;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.rfind("Vm", 0) != 0) continue;
    try {
      // For "VmRSS:   123 kB" the key is "VmRSS"; stoull skips the blanks and stops at the unit,
      // and 123 * 1024 gives 125952 bytes.
      out[line.substr(0, colon)] = std::stoull(line.substr(colon + 1)) * 1024;
    } catch (...) {
      // a figure that does not read is left out
    }
  }
  return out;
}

// The kernel ends each argument with a zero byte. A word is stored when that byte arrives, so an
// empty argument is kept as an empty word.
std::string CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::string word;
  for (char c; in.get(c);) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return base::Sprintf("%v", words);
}

std::string TimeText(const base::Time& t) { return t.Format("2006-01-02T15:04:05Z0700"); }

// Compact JSON laid out with one blank of indent per level.
std::string Indent(std::string_view json) {
  // Expects valid compact JSON, because blanks outside strings would be copied as they are.
  // {"a":[1,2]} puts "a": [ on a line with one blank, 1 and 2 on lines with two blanks each, the
  // closing bracket back at one and the closing brace at none.
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(depth), ' ');
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      // The character after a backslash is copied along with it, so an escaped quote does not end
      // the string, and brackets or commas inside strings never change the layout.
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty object or array stays on one line. Both brackets are consumed here, so the
        // depth must not change.
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          out += json[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // The depth drops before the line break, which puts the closing bracket level with the
        // line that opened it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Collects the whole report in one string and writes it once. The time is read once at the top, so
// the uptime and all cache sizes refer to the same moment.
void ShowSize(Frame_t& h, http::ResponseWriter& w, const http::Request&) {
  const base::Time now = base::Time::Now();
  std::string out;

  out += Line("SERVICE", "version", globals::Version(true));
  out += Line("SERVICE", "hostname", h.hostname);
  out += Line("SERVICE", "args", CommandLine());
  out += Line("SERVICE", "time start", TimeText(h.start));
  out += Line("SERVICE", "time now", TimeText(now));
  out += Line("SERVICE", "uptime", base::Sprintf("%v", now.Sub(h.start)));
  // The error queue may be absent; the figure is then 0.
  out += Line("SERVICE", "errors", base::Sprintf("%v", h.errors ? h.errors->Size().QueueWrite : 0));

  // At least the thread running this code exists, so a failed count of 0 is shown as 1. The
  // descriptor count below has no such floor.
  out += Line("RUNTIME", "threads", base::Sprintf("%v", std::max<std::int64_t>(1, CountEntries("/proc/self/task"))));
  out += Line("RUNTIME", "file descriptors", base::Sprintf("%v", CountEntries("/proc/self/fd")));

  // mallinfo2 has size_t fields, so large heaps do not wrap as they would in the int fields of
  // mallinfo.
  const struct mallinfo2 mi = ::mallinfo2();
  auto vm = ProcStatus();
  auto size = [](std::uint64_t n) { return logger::ByteSize(n); };
  out += Line("Chunks of memory in use", "InUseChunks", base::Sprintf("%v", static_cast<std::uint64_t>(mi.ordblks)));
  out += Line("Free chunks", "FreeChunks", base::Sprintf("%v", static_cast<std::uint64_t>(mi.smblks)));
  out += Line("Mapped regions", "Mapped", base::Sprintf("%v", static_cast<std::uint64_t>(mi.hblks)));
  // Memory mapped directly is not part of uordblks, so it is added to get the total in use.
  out += Line("Bytes allocated and in use", "InUse", size(mi.uordblks + mi.hblkhd));
  out += Line("Bytes in free chunks", "Free", size(mi.fordblks));
  out += Line("Bytes in mapped regions", "MappedBytes", size(mi.hblkhd));
  out += Line("Bytes of the heap arena", "Arena", size(mi.arena));
  // Indexing the map yields 0 for a figure that was not read, so the line is still printed. This
  // is why vm is not const.
  out += Line("Resident memory of the process", "VmRSS", size(vm["VmRSS"]));
  out += Line("Peak resident memory", "VmHWM", size(vm["VmHWM"]));
  out += Line("Releasable at the heap's top", "Keepcost", size(mi.keepcost));

  out += kSeparator;
  out += base::Sprintf("SHARDS %v\n", h.shrd.Size());

  out += kSeparator;
  // The logger reports a queue per level, and a name can recur. Grouping by name gives one line
  // per writer, sorted by name, with its levels gathered; the last queue seen for a name supplies
  // the figures.
  std::map<std::string, std::pair<std::shared_ptr<logger::Queue>, std::vector<std::int64_t>>> writers;
  logger::GetLogger()->Range([&](std::int64_t level, const std::string& name, const std::shared_ptr<logger::Queue>& q) {
    auto& entry = writers[name];
    entry.first = q;
    entry.second.push_back(level);
    return true;
  });
  for (const auto& [name, entry] : writers) {
    // A writer without a queue is listed with default figures.
    const logger::QueueSize_t q = entry.first ? entry.first->Size() : logger::QueueSize_t{};
    out += base::Sprintf(
        "LOG queue={Limit:%v Size:%v Readers:%v Writers:%v QueueWrite:%v QueueRead:%v QueueOverflow:%v "
        "WriteErrorCnt:%v WriteErrorMsg:%v}\tname=%v\tlevels=%v\n",
        q.Limit, q.Size, q.Readers, q.Writers, q.QueueWrite, q.QueueRead, q.QueueOverflow, q.WriteErrorCnt,
        q.WriteErrorMsg, name, entry.second);
  }

  out += kSeparator;
  // The cache name takes the left side and "size" is the label: "substitution_by_subject_cache"
  // uses 29 + 4 + 2 = 35 characters, so 23 blanks follow. A cache added to Caches_t needs its own
  // line here to be reported.
  auto cache = [&](std::string_view name, std::int64_t n) { out += Line(name, "size", base::Sprintf("%v", n)); };
  cache("office_shk_cache", h.caches->office_shk_cache->Size(now));
  cache("office_rating_cache", h.caches->office_rating_cache->Size(now));
  cache("office_review_cache", h.caches->office_review_cache->Size(now));
  cache("employee_rating_cache", h.caches->employee_rating_cache->Size(now));
  cache("employee_info_cache", h.caches->employee_info_cache->Size(now));
  cache("delivery_partners_cache", h.caches->delivery_partners_cache->Size(now));
  cache("notification_cache", h.caches->notification_cache->Size(now));
  cache("offline_settings_cache", h.caches->offline_settings_cache->Size(now));
  cache("expected_in_office_cache", h.caches->expected_in_office_cache->Size(now));
  cache("courier_task_lite_cache", h.caches->courier_task_lite_cache->Size(now));
  cache("courier_task_details_cache", h.caches->courier_task_details_cache->Size(now));
  cache("courier_task_raw_cache", h.caches->courier_task_raw_cache->Size(now));
  cache("franchise_employee_cache", h.caches->franchise_employee_cache->Size(now));
  cache("brand_employee_cache", h.caches->brand_employee_cache->Size(now));
  cache("sio_get_all_agg_cache", h.caches->sio_get_all_agg_cache->Size(now));
  cache("defect_by_reason_cache", h.caches->defect_by_reason_cache->Size(now));
  // Counts subjects, not the reason ids inside their inner sets; the same goes for the
  // substitution subjects below.
  cache("defect_by_subject_cache", h.caches->defect_by_subject_cache->Size(now));
  cache("substitution_by_reason_cache", h.caches->substitution_by_reason_cache->Size(now));
  cache("substitution_by_subject_cache", h.caches->substitution_by_subject_cache->Size(now));

  out += kSeparator;
  auto online_hosts = [](const std::vector<config::DB_t>& entries) {
    std::vector<std::string> hosts;
    for (const auto& e : entries) {
      // Selection is by driver name alone; no connection is tried, and entries with other drivers
      // are left out.
      if (e.Driver == "pgx" || e.Driver == "postgres" || e.Driver == "nodb") hosts.push_back(e.Host);
    }
    return hosts;
  };
  const null::Int64 office{kReportOffice, true};
  // The read line passes the RO origin and then the RW one, while the write line passes RW alone.
  out += base::Sprintf("QXR_RO             : %+v\n", online_hosts(h.GetDb({h.cfg.Origin.RO, h.cfg.Origin.RW}, office)));
  out += base::Sprintf("QXR_RW             : %+v\n", online_hosts(h.GetDb({h.cfg.Origin.RW}, office)));

  out += kSeparator;
  out += base::Sprintf("CODES:             : %+v %+v\n", static_cast<std::int64_t>(h.cfg.QxSale.size()),
                       static_cast<std::int64_t>(h.cfg.QxReturn.size()));

  out += kSeparator;
  // Keyed by name, so the pools print in sorted order and a repeated name keeps its last entry.
  // Entries without an open database show default statistics.
  std::map<std::string, sql::DBStats> pools;
  h.cfg.DbRange(
      [&](const std::string& name, const config::DB_t& e) { pools[name] = e.DB ? e.DB->Stats() : sql::DBStats{}; });
  for (const auto& [name, st] : pools) {
    out += base::Sprintf("DB %-16s: {MaxOpenConnections:%v OpenConnections:%v InUse:%v Idle:%v}\n", name,
                         st.MaxOpenConnections, st.OpenConnections, st.InUse, st.Idle);
  }

  out += kSeparator;
  // Looks up the settings under key 1. A miss is not told apart from a hit: the page prints
  // whatever record Find hands back.
  auto [settings, found] = h.caches->offline_settings_cache->Find(now, 1);
  (void)found;
  auto json = base::ToJson(settings);
  // If the record cannot be turned into JSON, the heading stands alone.
  out += "Settings\n" + (json ? Indent(*json) : std::string()) + "\n\n";
  (void)w.Write(out);
}

// Build here is the linked constant, whereas the version page loads globals::BUILD at the time of
// the request. The compiler and standard come from macros fixed at compile time.
void ShowInfo(Frame_t&, http::ResponseWriter& w, const http::Request&) {
  std::error_code ec;
  // The link leads to the running program's file. If it cannot be read, the error code is set
  // instead of an exception and Path is left blank.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  (void)w.Write(
      base::Sprintf("{Compiler:gcc %s Standard:%v Path:%s Main:ulvo-api Version:%s Build:%s Commit:%s "
                    "Revision:%s}\n",
                    std::string(__VERSION__), static_cast<std::int64_t>(__cplusplus), ec ? std::string() : exe.string(),
                    std::string(globals::VERSION), std::string(globals::kLinkedBuild), std::string(globals::COMMIT),
                    std::string(globals::REVISION)));
}

// Memory here is freed as it is released, not collected: the collection figures stay zero.
void ShowGC(Frame_t&, http::ResponseWriter& w, const http::Request&) {
  (void)w.Write(
      "LastGC: {Time:none}\n"
      "NumGC: {Count:0}\n"
      "PauseTotal: {Duration:0s}\n"
      "Pause: {Durations:[]}\n"
      "PauseEnd: {Times:[]}\n"
      "PauseQuantiles: {Durations:[]}\n");
}

}  // namespace frame
