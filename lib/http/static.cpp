#include "lib/http/static.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace http {
namespace {

// What a reply of one file says besides its bytes, taken from its metadata.
struct FileInfo {
  std::string type;  // empty: judged from the file's first bytes when it is sent
  std::string etag;
  std::string modified;
  std::time_t mtime = 0;
};

// A file kept in memory, with what identifies the version that was read.
struct FileEntry {
  FileInfo info;
  std::shared_ptr<const std::string> body;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtim{};
  // When the file was last seen unchanged (steady clock, nanoseconds).
  mutable std::atomic<std::int64_t> checked{0};

  bool Same(const struct stat& sb) const {
    return sb.st_dev == dev && sb.st_ino == ino && sb.st_size == size && sb.st_mtim.tv_sec == mtim.tv_sec &&
           sb.st_mtim.tv_nsec == mtim.tv_nsec;
  }
};

std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Small files are kept in memory between requests: the application's files are read on
// every page load and change only when the program is updated. An entry is trusted for
// kCacheRecheck, then compared with the file's metadata again, so an update shows within a
// second. Files above kCachedFileBytes are streamed from disk every time (on a plain
// connection the kernel copies them to the socket itself, which beats a copy from memory
// once a file is more than a few pages); when the cache would pass kCacheBytes it starts over,
// so its memory stays bounded whatever is requested.
//
// The network threads never read a file's bytes: a file not in memory is handed to the
// server to stream (it reads on its workers), and a small one is read into the cache on the
// loader thread of the file server, for the requests after.
constexpr std::size_t kCachedFileBytes = 64 << 10;
constexpr std::size_t kCacheBytes = 64 << 20;
constexpr std::chrono::nanoseconds kCacheRecheck = std::chrono::seconds(1);
// Files waiting for the loader; beyond this, requests for further files are streamed without
// being queued (the queue is refilled by later requests).
constexpr std::size_t kMaxPendingLoads = 256;

struct FileServerState {
  std::string root;  // resolved, without a trailing "/"
  int root_fd = -1;
  std::string fallback;

  std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const FileEntry>> cache;
  std::size_t cache_bytes = 0;

  std::mutex load_mu;
  std::condition_variable load_cv;
  std::deque<std::string> to_load;
  std::unordered_set<std::string> pending;  // queued or being read
  bool stopping = false;
  std::thread loader;

  // The entry of the path, fresh or not; null when there is none.
  std::shared_ptr<const FileEntry> Cached(const std::string& clean) {
    std::shared_lock lock(mu);
    auto it = cache.find(clean);
    return it == cache.end() ? nullptr : it->second;
  }
  void Keep(const std::string& clean, std::shared_ptr<const FileEntry> e) {
    std::unique_lock lock(mu);
    auto it = cache.find(clean);
    if (it != cache.end()) {
      cache_bytes -= it->second->body->size();
      cache.erase(it);
    }
    if (cache_bytes + e->body->size() > kCacheBytes) {
      cache.clear();
      cache_bytes = 0;
    }
    cache_bytes += e->body->size();
    cache.emplace(clean, std::move(e));
  }

  // Asks the loader to read the file into the cache.
  void WantLoaded(const std::string& clean) {
    std::lock_guard lock(load_mu);
    if (stopping || to_load.size() >= kMaxPendingLoads || !pending.insert(clean).second) return;
    to_load.push_back(clean);
    if (!loader.joinable()) {
      try {
        loader = std::thread([this] { LoadLoop(); });
      } catch (const std::system_error&) {
        // No thread to be had: files are streamed until a later request starts one.
        to_load.clear();
        pending.clear();
        return;
      }
    }
    load_cv.notify_one();
  }
  void LoadLoop();

  ~FileServerState() {
    {
      std::lock_guard lock(load_mu);
      stopping = true;
    }
    load_cv.notify_all();
    if (loader.joinable()) loader.join();
    if (root_fd >= 0) ::close(root_fd);
  }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens `rel` (no leading "/") inside the root so that no step of it, symbolic links
// included, leaves the root: the kernel checks that when it can, the resolved path otherwise.
int OpenBeneath(const FileServerState& st, const std::string& rel) {
  static std::atomic<bool> have_openat2{true};
  std::string name = rel.empty() ? "." : rel;
  if (have_openat2) {
    open_how how{};
    // Without blocking: opening a pipe for reading would wait for a writer.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, st.root_fd, name.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EXDEV)) return static_cast<int>(fd);
    // EXDEV is also the answer for an absolute link, even one that points back inside: the
    // resolved path decides those.
    if (errno == ENOSYS) have_openat2 = false;
  }
  std::string full = st.root + "/" + rel;
  char resolved[PATH_MAX];
  if (!::realpath(full.c_str(), resolved)) return -1;
  std::string_view r(resolved);
  if (r != st.root && !(r.starts_with(st.root) && r[st.root.size()] == '/')) {
    errno = EXDEV;
    return -1;
  }
  return ::open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::optional<std::time_t> ParseHttpDate(const std::string& s) {
  std::tm tm{};
  const char* end = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return ::timegm(&tm);
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void Redirect(ResponseWriter& w, Request& r, std::string target) {
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  w.Headers().Set("Location", target);
  w.WriteHeader(301);
}

bool EtagMatches(const std::string& header, const std::string& etag) {
  std::string_view rest = header;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view one = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (one.starts_with("W/")) one.remove_prefix(2);  // the weak comparison of If-None-Match
    if (one == "*" || one == etag) return true;
  }
  return false;
}

FileInfo Describe(const struct stat& sb, std::string_view name) {
  FileInfo info;
  char tag[64];
  int n = std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(sb.st_mtim.tv_sec),
                        static_cast<unsigned long long>(sb.st_size));
  info.etag.assign(tag, static_cast<std::size_t>(n));
  info.mtime = sb.st_mtim.tv_sec;
  info.modified = HttpDate(sb.st_mtim.tv_sec);
  info.type = std::string(ContentTypeByExtension(name));
  return info;
}

// Reads a whole small file for the cache; null when it is not a regular file, is too large,
// or changed while it was read.
std::shared_ptr<const FileEntry> ReadEntry(int fd, std::string_view name) {
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size > static_cast<off_t>(kCachedFileBytes)) return nullptr;
  std::string body(static_cast<std::size_t>(sb.st_size), '\0');
  std::size_t got = 0;
  while (got < body.size()) {
    ssize_t k = ::pread(fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return nullptr;
    got += static_cast<std::size_t>(k);
  }
  auto e = std::make_shared<FileEntry>();
  e->dev = sb.st_dev;
  e->ino = sb.st_ino;
  e->size = sb.st_size;
  e->mtim = sb.st_mtim;
  struct stat after {};
  if (::fstat(fd, &after) != 0 || !e->Same(after)) return nullptr;
  e->info = Describe(sb, name);
  if (e->info.type.empty()) e->info.type = DetectContentType(body);
  e->body = std::make_shared<const std::string>(std::move(body));
  e->checked = SteadyNanos();
  return e;
}

// Answers 304 when the request's conditions say the client has this version; otherwise sets
// the reply's headers and status and returns true: the body is to follow.
bool StartReply(ResponseWriter& w, Request& r, const FileInfo& info) {
  Header& h = w.Headers();
  h.Set("Last-Modified", info.modified);
  h.Set("ETag", info.etag);
  bool safe = r.method == "GET" || r.method == "HEAD";
  std::string inm = r.header.Get("If-None-Match");
  bool not_modified = false;
  if (!inm.empty()) {
    not_modified = safe && EtagMatches(inm, info.etag);
  } else if (safe) {
    std::string ims = r.header.Get("If-Modified-Since");
    if (!ims.empty()) {
      auto t = ParseHttpDate(ims);
      not_modified = t && info.mtime <= *t;
    }
  }
  if (not_modified) {
    w.WriteHeader(304);
    return false;
  }
  if (!info.type.empty()) h.Set("Content-Type", info.type);
  w.WriteHeader(200);
  return true;
}

void SendCached(ResponseWriter& w, Request& r, const FileEntry& e) {
  if (StartReply(w, r, e.info)) (void)w.Write(*e.body);
}

// Serves the regular file open as `fd`: from memory when the cache holds this version of
// it, otherwise streamed by the server from the descriptor (which it then owns).
void SendFile(FileServerState& st, ResponseWriter& w, Request& r, Fd& fd, const struct stat& sb,
              const std::string& clean) {
  if (auto e = st.Cached(clean); e && e->Same(sb)) {
    e->checked = SteadyNanos();
    return SendCached(w, r, *e);
  }
  if (sb.st_size <= static_cast<off_t>(kCachedFileBytes)) st.WantLoaded(clean);
  if (!StartReply(w, r, Describe(sb, clean))) return;
  (void)w.SendFile(fd.release(), 0, static_cast<std::uint64_t>(sb.st_size));
}

void FileServerState::LoadLoop() {
  std::unique_lock lock(load_mu);
  for (;;) {
    load_cv.wait(lock, [&] { return stopping || !to_load.empty(); });
    if (stopping) return;
    std::string clean = std::move(to_load.front());
    to_load.pop_front();
    lock.unlock();
    std::shared_ptr<const FileEntry> e;
    if (Fd fd(OpenBeneath(*this, clean.substr(1))); fd.get() >= 0) e = ReadEntry(fd.get(), clean);
    if (e) Keep(clean, std::move(e));
    lock.lock();
    pending.erase(clean);
  }
}

void Unavailable(ResponseWriter& w) {
  // Out of descriptors: the file may well be there, so neither 404 nor the fallback is right.
  w.Headers().Set("Retry-After", "1");
  Error(w, "503 service unavailable", 503);
}

void SendListing(ResponseWriter& w, int fd) {
  int dup = ::dup(fd);
  DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!dir) {
    if (dup >= 0) ::close(dup);
    return Error(w, "Error reading directory", 500);
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (e->d_type == DT_DIR) n += "/";
    names.push_back(std::move(n));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string body = "<pre>\n";
  for (const auto& n : names) body += "<a href=\"" + HtmlEscape(PathEscape(n)) + "\">" + HtmlEscape(n) + "</a>\n";
  body += "</pre>\n";
  w.Headers().Set("Content-Type", "text/html; charset=utf-8");
  (void)w.Write(body);
}

// Serves the file or folder `clean` (begins with "/"); false when it does not exist.
bool ServePath(FileServerState& st, ResponseWriter& w, Request& r, const std::string& clean, bool redirects) {
  if (auto hit = st.Cached(clean); hit && SteadyNanos() - hit->checked.load() < kCacheRecheck.count()) {
    SendCached(w, r, *hit);
    return true;
  }
  Fd fd(OpenBeneath(st, clean.substr(1)));
  if (fd.get() < 0) {
    if (errno == EXDEV || errno == ELOOP) {
      NotFound(w, r);  // a link out of the folder: as if nothing were there, without fallback
      return true;
    }
    if (errno == EMFILE || errno == ENFILE) {
      Unavailable(w);
      return true;
    }
    return false;
  }
  struct stat sb {};
  if (::fstat(fd.get(), &sb) != 0) return false;
  if (S_ISDIR(sb.st_mode)) {
    if (redirects && !r.path.ends_with("/")) {
      std::size_t slash = r.path.rfind('/');
      Redirect(w, r, PathEscape(r.path.substr(slash + 1)) + "/");
      return true;
    }
    std::string index = (clean == "/" ? "" : clean) + "/index.html";
    Fd ifd(OpenBeneath(st, index.substr(1)));
    struct stat isb {};
    if (ifd.get() >= 0 && ::fstat(ifd.get(), &isb) == 0 && S_ISREG(isb.st_mode)) {
      SendFile(st, w, r, ifd, isb, index);
      return true;
    }
    SendListing(w, fd.get());
    return true;
  }
  // A pipe, socket or device is no file to serve: reading one could block or never end.
  if (!S_ISREG(sb.st_mode)) {
    NotFound(w, r);
    return true;
  }
  SendFile(st, w, r, fd, sb, clean);
  return true;
}

void Serve(FileServerState& st, ResponseWriter& w, Request& r) {
  const std::string& path = r.path;
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return NotFound(w, r);
  // Clean the path; a ".." anywhere is an attempt to leave the folder and gets 404 outright.
  std::vector<std::string_view> segs;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg == "..") return NotFound(w, r);
    if (seg.empty() || seg == ".") continue;
    segs.push_back(seg);
  }
  std::string clean;
  for (auto s : segs) {
    clean.push_back('/');
    clean.append(s);
  }
  if (clean.empty()) clean.push_back('/');  // not = "/": GCC 12 at -O3 warns falsely (stringop-overflow)

  // The file server's canonical form of a folder's entry page is the folder itself.
  if (path.ends_with("/index.html")) return Redirect(w, r, "./");
  if (ServePath(st, w, r, clean, true)) return;
  if (!st.fallback.empty() && ServePath(st, w, r, st.fallback, false)) return;
  NotFound(w, r);
}

}  // namespace

Handler FileServer(std::string root, std::string fallback) {
  auto st = std::make_shared<FileServerState>();
  char resolved[PATH_MAX];
  st->root = ::realpath(root.c_str(), resolved) ? std::string(resolved) : root;
  while (st->root.size() > 1 && st->root.back() == '/') st->root.pop_back();
  st->root_fd = ::open(st->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fallback.empty() && fallback[0] != '/') fallback = "/" + fallback;
  st->fallback = std::move(fallback);
  return [st](ResponseWriter& w, Request& r) {
    if (st->root_fd < 0) return NotFound(w, r);
    Serve(*st, w, r);
  };
}

std::string_view ContentTypeByExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".wav", "audio/wav"},
  };
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return {};
}

}  // namespace http
