// The program under a thousand connections: wrk against a store-backed route of the API port
// and against the static port of the started program, every answer counted by its status, and
// the program's resident memory before, between and after the runs.
//
// The route lists the items on one wavebreaker cell of an office of ITEMS items; the page
// limit of the chain may answer 429, which counts as answered. A run passes when every request
// got a 200 or a 429, wrk saw no socket error, and the memory after the second round is within
// a tenth of what the first round left (flat: the load leaves nothing behind). SETTLE_SECONDS
// (60) after the load it prints the memory the program kept, as a multiple of its idle figure.
//
// Run bench/bench_load.sh, which builds the program's test form and this tool.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "internal/e2e/e2e.h"
#include "bench/office_seed.h"

namespace {

constexpr std::int64_t kItems = 2000;
constexpr std::int64_t kCustomers = 500;
constexpr std::int64_t kCells = 100;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The program's resident memory in KiB, from /proc.
std::int64_t RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// Where the resident memory is: the allocator's main heap, the other anonymous memory (its
// thread arenas, thread stacks, large blocks), mapped files, and the thread count.
std::string Breakdown(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, name;
  std::int64_t heap = 0, anon = 0, files = 0;
  while (std::getline(smaps, line)) {
    unsigned long long lo = 0, hi = 0;
    char path[512] = "";
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %511s", &lo, &hi, path) >= 2 && line.find('-') < 17) {
      name = path;
      continue;
    }
    if (line.rfind("Rss:", 0) != 0) continue;
    const std::int64_t kib = std::atoll(line.c_str() + 4);
    if (name == "[heap]") {
      heap += kib;
    } else if (name.empty() || name[0] == '[') {
      anon += kib;
    } else {
      files += kib;
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string threads = "?";
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) threads = line.substr(line.find_first_not_of(" \t", 8));
  }
  char out[256];
  std::snprintf(out, sizeof out, "heap %.1f, other anonymous %.1f, files %.1f MiB; %s threads", heap / 1024.0,
                anon / 1024.0, files / 1024.0, threads.c_str());
  return out;
}

// The Lua script that counts answers by status in every wrk thread and prints the sums.
constexpr const char* kCountScript = R"(
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) counts = {} end
function response(status, headers, body) counts[status] = (counts[status] or 0) + 1 end
function done(summary, latency, requests)
  local all = {}
  for _, t in ipairs(threads) do
    for status, n in pairs(t:get("counts")) do all[status] = (all[status] or 0) + n end
  end
  for status, n in pairs(all) do io.write(string.format("status %d %d\n", status, n)) end
  local e = summary.errors
  io.write(string.format("errors connect=%d read=%d write=%d timeout=%d\n", e.connect, e.read, e.write, e.timeout))
end
)";

struct Run_t {
  std::map<int, std::int64_t> statuses;
  std::int64_t socket_errors = 0;
  double rps = 0;
  std::string raw;
  bool ok() const {
    if (socket_errors != 0 || statuses.empty()) return false;
    for (const auto& [status, n] : statuses) {
      if (status != 200 && status != 429) return false;
    }
    return true;
  }
};

Run_t Wrk(const std::string& url, const std::string& token, const std::string& script) {
  const std::string threads = Env("WRK_THREADS", "4");
  const std::string conns = Env("CONNECTIONS", "1000");
  const std::string duration = Env("DURATION", "60s");
  std::string cmd = "wrk -t " + threads + " -c " + conns + " -d " + duration + " --timeout 30s -s " + script;
  if (!token.empty()) cmd += " -H 'Authorization: Bearer " + token + "'";
  cmd += " '" + url + "' 2>&1";
  Run_t run;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) run.raw += buf;
  ::pclose(p);
  std::istringstream in(run.raw);
  std::string line;
  while (std::getline(in, line)) {
    int status = 0;
    long long n = 0, c = 0, r = 0, w = 0, t = 0;
    if (std::sscanf(line.c_str(), "status %d %lld", &status, &n) == 2) run.statuses[status] += n;
    if (std::sscanf(line.c_str(), "errors connect=%lld read=%lld write=%lld timeout=%lld", &c, &r, &w, &t) == 4) {
      run.socket_errors = c + r + w + t;
    }
    if (line.rfind("Requests/sec:", 0) == 0) run.rps = std::atof(line.c_str() + 13);
  }
  return run;
}

void Print(const std::string& what, const Run_t& run) {
  std::printf("%-26s %10.0f req/s  socket errors %lld  answers:", what.c_str(), run.rps,
              static_cast<long long>(run.socket_errors));
  for (const auto& [status, n] : run.statuses) std::printf(" %d×%lld", status, static_cast<long long>(n));
  std::printf("  %s\n", run.ok() ? "ok" : "FAILED");
  if (!run.ok()) std::fputs(run.raw.c_str(), stderr);
}

}  // namespace

int main() {
  // The figures of each round show as it ends, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A thousand connections need as many descriptors in the program, which inherits this limit.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);

  e2e::ConfigArgs_t a;
  a.api_port = e2e::FreePort();
  a.static_port = e2e::FreePort();
  a.services_url = "http://127.0.0.1:1";  // nothing is called with the jobs off
  a.log_level = "3";
  e2e::Options_t o;
  o.config = e2e::OfflineConfig(a);
  o.api_port = a.api_port;
  std::string page(4096, 'x');
  o.files["static/index.html"] = "<html>" + page + "</html>";
  e2e::Program program(std::move(o));
  if (auto st = e2e::BindOffice(program.folder(), e2e::TestOffice()); !st) {
    std::cerr << st.error().Text() << "\n";
    return 1;
  }
  if (auto st = bench::SeedOffice(program.folder(), kItems, kCustomers, kCells); !st) {
    std::cerr << st.error().Text() << "\n";
    return 1;
  }
  if (auto st = program.Start(); !st) {
    std::cerr << st.error().Text() << "\n";
    return 1;
  }
  const std::string token = e2e::StaffToken();
  const std::string script = program.folder() + "/count.lua";
  program.WriteFile("count.lua", kCountScript);

  const std::string api = "http://127.0.0.1:" + std::to_string(a.api_port) + "/api/storage/on-place?locationId=7";
  // "/index.html" itself is answered with a redirect to "/", as file servers do.
  const std::string stat = "http://127.0.0.1:" + std::to_string(a.static_port) + "/";
  if (auto probe = program.CallAs(token, "GET", "/api/storage/on-place?locationId=7"); !probe || probe->status != 200) {
    std::cerr << "the route does not answer: " << (probe ? probe->body : probe.error().Text()) << "\n";
    return 1;
  }

  const pid_t pid = program.pid();
  const std::int64_t idle = RssKiB(pid);
  std::printf("connections=%s duration=%s, program RSS idle %.1f MiB\n", Env("CONNECTIONS", "1000").c_str(),
              Env("DURATION", "60s").c_str(), idle / 1024.0);
  std::printf("  idle: %s\n", Breakdown(pid).c_str());
  bool ok = true;
  std::int64_t after[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    const Run_t r1 = Wrk(api, token, script);
    Print("api route, round " + std::to_string(round + 1), r1);
    const Run_t r2 = Wrk(stat, "", script);
    Print("static page, round " + std::to_string(round + 1), r2);
    ok = ok && r1.ok() && r2.ok();
    // Let closing connections and freed buffers settle before reading the memory.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    after[round] = RssKiB(pid);
    std::printf("program RSS after round %d: %.1f MiB\n", round + 1, after[round] / 1024.0);
    std::printf("  %s\n", Breakdown(pid).c_str());
  }
  const double growth = after[0] > 0 ? static_cast<double>(after[1]) / static_cast<double>(after[0]) : 0;
  std::printf("RSS after round 2 / after round 1: %.2f (aim: at most 1.10)\n", growth);
  if (growth > 1.10) ok = false;
  // What the program gives back once the burst is over and its extra threads have left.
  const int settle = std::atoi(Env("SETTLE_SECONDS", "60").c_str());
  std::this_thread::sleep_for(std::chrono::seconds(settle) - std::chrono::seconds(5));
  const std::int64_t settled = RssKiB(pid);
  std::printf("program RSS %d s after the load: %.1f MiB, %.2f of idle (aim: at most 2.00)\n", settle,
              settled / 1024.0, idle > 0 ? static_cast<double>(settled) / static_cast<double>(idle) : 0);
  std::printf("  %s\n", Breakdown(pid).c_str());
  if (!program.Running()) {
    std::printf("the program ended under load\n");
    ok = false;
  }
  program.Stop();
  std::printf("%s\n", ok ? "load: every request answered" : "load: FAILED");
  return ok ? 0 : 1;
}
