// The offline edition's program update: the job that fetches the version the server names for
// the office, the start-up fetch of the running build's release notes, and the routes that
// show and start a pending update.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "internal/config/config.h"
#include "internal/config/update.h"
#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/reply.h"
#include "internal/globals/globals.h"
#include "internal/models/app_version.h"
#include "internal/offline/cron_common.h"
#include "internal/offline/jobs.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/base/format.h"
#include "lib/crypto/crypto.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace offline {
namespace {

constexpr std::string_view kTag = "CRON offline_check_updates: %v";
constexpr std::string_view kNotesOnceTag = "CRON CRON_get_release_notes_once: %v";
constexpr std::string_view kPackageName = "release.msi";
constexpr std::string_view kNotesName = "release-notes.html";
constexpr std::string_view kPackageExtension = ".msi";
// A package may be large and the office's line slow.
constexpr std::chrono::hours kDownloadLimit{1};
// The checksum is one line; anything near this size is no checksum.
constexpr std::size_t kChecksumLimit = 64 * 1024;
// The installer runs as another user on some offices and must be able to read what we wrote.
constexpr mode_t kFileMode = 0644;
constexpr std::size_t kMaxVersionText = 64;

// The start-up fetch and the job's both write the temporary notes file.
std::mutex g_notes_mu;

struct UpdateFiles_t {
  std::string package;
  std::string notes;
  std::string notes_tmp;
};

base::Result<UpdateFiles_t> Files(const frame::Frame_t& h) {
  std::string dir = h.update_folder;
  if (dir.empty()) {
    auto folder = config::BinFolder();
    if (!folder) return std::unexpected(folder.error());
    dir = config::JoinPath(*folder, kUpdateFolder);
  }
  UpdateFiles_t f;
  f.package = config::JoinPath(dir, kPackageName);
  f.notes = config::JoinPath(dir, kNotesName);
  f.notes_tmp = f.notes + "_";
  return f;
}

std::string ErrnoText(std::string_view op, const std::string& path, int err) {
  return base::Sprintf("%s %s: %s", std::string(op), path, std::string(std::strerror(err)));
}

// The server's version text goes into the file host's paths: only a plain version may.
base::Status CheckVersionText(std::string_view v) {
  const bool plain = !v.empty() && v.size() <= kMaxVersionText && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
           c == '-';
  });
  if (!plain) return base::Fail("bad version text");
  return {};
}

// A file the download writes into, created or emptied, closed when this ends.
class OutFile_t {
 public:
  static base::Result<OutFile_t> Create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd < 0) return base::Fail(ErrnoText("open", path, errno));
    // An older file keeps its own permissions through the truncation.
    (void)::fchmod(fd, kFileMode);
    return OutFile_t(fd, path);
  }
  OutFile_t(OutFile_t&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  OutFile_t& operator=(OutFile_t&&) = delete;
  ~OutFile_t() { (void)Close(); }

  remote::BodySink_t Sink() {
    return [this](std::string_view piece) -> base::Status {
      while (!piece.empty()) {
        const ssize_t n = ::write(fd_, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::Fail(ErrnoText("write", path_, errno));
        piece.remove_prefix(static_cast<std::size_t>(n));
      }
      return {};
    };
  }
  base::Status Close() {
    if (fd_ < 0) return {};
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return base::Fail(ErrnoText("close", path_, errno));
    return {};
  }

 private:
  OutFile_t(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// One download from the file host: the body of every answer goes to `sink`. The error is the
// transport's; the record tells the status.
base::Status Fetch(frame::Frame_t& h, const base::Context& ctx, httpstatus::Status_t& st, const std::string& name,
                   remote::BodySink_t sink) {
  // The plain transport: the relay's reply cap is for answers held in memory, and a package
  // goes to disk piece by piece.
  return remote::HttpRequest(st, remote::Timeout(ctx, kDownloadLimit), *h.transport, "GET",
                             remote::Path_t().Seg(name).String(), remote::CopyIO(std::move(sink)), h.QX_BASKET, "",
                             remote::NoHeader);
}

// A checksum line with its line ends taken off both sides, as the host may store it.
std::string_view TrimLineEnds(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

base::Result<std::string> getVersion(frame::Frame_t& h, const base::Context& ctx, const base::Time& now,
                                     const null::Int64& office_id) {
  auto token = ServiceToken(h, ctx, now);
  if (!token) return std::unexpected(token.error());
  models::AppVersionDto rec;
  if (office_id.Valid) {
    httpstatus::Status_t st;
    const auto path =
        remote::Path_t("/api/v1/velmar/offline_version_get").Query("office_id", std::to_string(office_id.Data));
    if (auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", path.String(), remote::Decode(rec),
                                       h.EXPRESS_API, "", ServiceAuth(*token));
        !err) {
      return std::unexpected(err.error());
    }
    if (!httpstatus::Ok(st.StatusCode)) return base::Fail(st.StringFull());
    logger::Debug("CRON offline_check_updates: offline_version_get %v", rec);
    if (rec.App_ver.Valid) return rec.App_ver.Data;
  }
  httpstatus::Status_t st;
  if (auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", "/api/v1/velmar/offline_actual_get",
                                     remote::Decode(rec), h.EXPRESS_API, "", ServiceAuth(*token));
      !err) {
    return std::unexpected(err.error());
  }
  if (!httpstatus::Ok(st.StatusCode)) return base::Fail(st.StringFull());
  logger::Debug("CRON offline_check_updates: offline_actual_get %v", rec);
  if (rec.Version.Valid) return rec.Version.Data;
  return base::Fail("no version from source");
}

base::Result<std::optional<std::string>> offlineDownload(frame::Frame_t& h, const base::Context& ctx,
                                                         const std::string& version, std::string_view extension) {
  auto files = Files(h);
  if (!files) return std::unexpected(files.error());
  if (auto st = CheckVersionText(version); !st) return std::unexpected(st.error());
  // From here no update counts as pending until a package has passed the check.
  config::UPDATER.SetUpdateVer({}, false);
  (void)::unlink(files->package.c_str());

  const std::string name = version + std::string(extension);
  std::string checksum;
  httpstatus::Status_t st;
  auto err = Fetch(h, ctx, st, name + ".md5", [&checksum](std::string_view piece) -> base::Status {
    if (checksum.size() + piece.size() > kChecksumLimit) return base::Fail("checksum too large");
    checksum.append(piece);
    return {};
  });
  if (!err) return std::unexpected(err.error());
  if (!httpstatus::Ok(st.StatusCode)) {
    if (st.StatusCode != 404) return base::Fail(st.StringFull());
    logger::Error(kTag, st.StringFull());
    return std::optional<std::string>();
  }

  auto out = OutFile_t::Create(files->package);
  if (!out) return std::unexpected(out.error());
  httpstatus::Status_t pst;
  err = Fetch(h, ctx, pst, name, out->Sink());
  if (!err) return std::unexpected(err.error());
  if (auto closed = out->Close(); !closed) return std::unexpected(closed.error());
  if (!httpstatus::Ok(pst.StatusCode)) {
    if (pst.StatusCode != 404) return base::Fail(pst.StringFull());
    logger::Error(kTag, pst.StringFull());
    return std::optional<std::string>();
  }

  auto digest = crypto::FileMd5Hex(files->package);
  if (!digest) return std::unexpected(digest.error());
  const std::string_view expected = TrimLineEnds(checksum);
  if (*digest != expected) {
    logger::Error("CRON offline_check_updates: wrong md5: %v; expected: %v", *digest, std::string(expected));
    return std::optional<std::string>();
  }
  if (auto notes = releaseNotesDownload(h, ctx, version); !notes) return std::unexpected(notes.error());
  return std::optional<std::string>(std::move(*digest));
}

base::Status releaseNotesDownload(frame::Frame_t& h, const base::Context& ctx, const std::string& version) {
  std::lock_guard lock(g_notes_mu);
  auto files = Files(h);
  if (!files) return std::unexpected(files.error());
  if (auto st = CheckVersionText(version); !st) return st;
  auto out = OutFile_t::Create(files->notes_tmp);
  if (!out) return std::unexpected(out.error());
  httpstatus::Status_t st;
  if (auto err = Fetch(h, ctx, st, version + "." + std::string(kNotesName), out->Sink()); !err) {
    return err;
  }
  if (auto closed = out->Close(); !closed) return closed;
  if (httpstatus::Ok(st.StatusCode)) {
    (void)::unlink(files->notes.c_str());
    if (::rename(files->notes_tmp.c_str(), files->notes.c_str()) != 0) {
      return base::Fail(
          base::Sprintf("rename %s %s: %s", files->notes_tmp, files->notes, std::string(std::strerror(errno))));
    }
    return {};
  }
  if (st.StatusCode == 404) {
    logger::Error(kTag, st.StringFull());
    return {};
  }
  return base::Fail(st.StringFull());
}

CronOut_t CRON_offline_check_updates(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  auto db = h.cfg.DbGet("sqlite");
  if (!db || !db->DB) return {};
  if (auto files = Files(h); !files) return JobFail(kTag, files.error());
  auto office = db_sqlite::RO_get_local_office(db_qxrbo::DbEntry_t{db->DB, db->Host}, ctx);
  if (office.err) return JobFail(kTag, *office.err);
  auto version = getVersion(h, ctx, now, office.value.Office_id);
  if (!version) return JobFail(kTag, version.error());
  if (auto st = CheckVersionText(*version); !st) return JobFail(kTag, st.error());

  if (auto [pending, is_pending] = config::UPDATER.GetUpdateVer(); is_pending && pending == *version) return {};
  if (*version + "-win" == globals::BUILD.Load()) return {};

  auto ready = offlineDownload(h, ctx, *version, kPackageExtension);
  if (!ready) {
    if (auto files = Files(h)) {
      (void)::unlink(files->package.c_str());
      (void)::unlink(files->notes_tmp.c_str());
    }
    return JobFail(kTag, ready.error());
  }
  if (ready->has_value()) {
    config::UPDATER.SetUpdateVer(*version, true, **ready);
    logger::Debug("CRON offline_check_updates: downloaded %v", *version);
  }
  return {};
}

CronOut_t CRON_get_release_notes_once(frame::Frame_t& h, const base::Context& ctx) {
  auto files = Files(h);
  if (!files) {
    logger::Error(kTag, files.error());
    return {false, std::unexpected(files.error())};
  }
  const std::string build = globals::BUILD.Load();
  std::error_code ec;
  // A test that fails for another reason than absence counts as present: nothing is fetched
  // over a file that may be there.
  const bool present = std::filesystem::exists(files->notes, ec) || ec;
  if (!present) {
    if (auto st = releaseNotesDownload(h, ctx, build); !st) {
      logger::Error(kNotesOnceTag, st.error());
      return {false, st};
    }
  }
  logger::Debug("CRON CRON_get_release_notes_once: downloaded %v", build);
  return {};
}

void UpdateCheck(frame::Frame_t&, http::ResponseWriter& w, const http::Request& r) {
  frame::WriteJson(w, r, models::NeedUpdate{config::UPDATER.GetUpdateVer().second});
}

void UpdateReleaseNotes(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto files = Files(h);
  if (!files) return frame::WriteError(w, r, files.error(), 400);
  const int fd = ::open(files->notes.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int err = fd < 0 ? errno : (S_ISREG(info.st_mode) ? errno : EISDIR);
    if (fd >= 0) ::close(fd);
    const base::Error e(ErrnoText("open", files->notes, err));
    logger::Error("ReleaseNotes: %v", e);
    return frame::WriteError(w, r, e, 404);
  }
  (void)w.SendFile(fd, 0, static_cast<std::uint64_t>(info.st_size));
}

void UpdateApplication(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto pending = config::UPDATER.Pending();
  if (!pending) return frame::WriteError(w, r, "update is not needed", 404);
  auto files = Files(h);
  if (!files) return frame::WriteError(w, r, files.error(), 400);
  // The package must still be the one that passed the check: it lay on disk since, and the
  // installer runs it with the staff's rights.
  auto digest = crypto::FileMd5Hex(files->package);
  if (!digest || *digest != pending->Md5) {
    logger::Error("error on setup: %v", digest ? base::Error("package changed after its check") : digest.error());
    config::UPDATER.SetUpdateVer({}, false);
    return frame::WriteError(w, r, "update is not needed", 404);
  }
  if (auto st = config::ExecuteUpdate(r.Context(), files->package, w); !st) {
    logger::Error("error on setup: %v", st.error());
    return frame::WriteError(w, r, st.error(), 400);
  }
}

void UpdateResetBuild(frame::Frame_t&, http::ResponseWriter&, const http::Request& r) {
  globals::BUILD.Store(std::string(r.Query().Get("build")));
}

}  // namespace offline
