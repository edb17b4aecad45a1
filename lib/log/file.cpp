#include "lib/log/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/log/writers.h"

namespace logger {

namespace {

// Stamp of a rotated file's name: year to second, no separators.
constexpr std::string_view kRotatedStamp = "20060102150405";

// Live files are readable by everyone and writable by the owner.
constexpr mode_t kFileMode = 0644;

// The system error text in the lower-case form the rest of our messages use.
std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

}  // namespace

namespace detail {

class LogFile_t {
 public:
  LogFile_t(std::string filename, std::int64_t backup_count, Prefixes_t prefix, std::int64_t log_limit)
      : filename_(std::move(filename)),
        backup_count_(backup_count < 0 ? 0 : backup_count),
        prefix_(std::move(prefix)),
        log_limit_(log_limit) {}
  ~LogFile_t() { (void)CloseFile(); }

  // One rotation step at t: the live file is renamed aside and a new one opened, then the
  // oldest rotated files beyond the backup count are removed. Answers true when the step is done
  // (also when only the new file could not be opened: the writer then opens it again later) and
  // false when the live file stays in use because the rename failed; the caller tries again on
  // a later write, at most once per kReopenInterval.
  bool Cycle(const base::Time& t) {
    // Opening the live file again would empty the lines that Close left in it.
    if (closed_) return true;
    if (fd_ >= 0) {
      if (last_rename_fail_ && Abs(t.Sub(*last_rename_fail_)) < kReopenInterval) return false;
      std::string rotated = filename_ + "." + std::to_string(cycle_ + 1) + "." + t.Format(kRotatedStamp);
      if (std::rename(filename_.c_str(), rotated.c_str()) != 0) {
        const int e = errno;
        if (e != ENOENT) {
          // A read-only folder or a name taken: the live file and every line in it stay, and
          // nothing is counted as rotated.
          last_rename_fail_ = t;
          ++write_error_cnt_;
          write_error_msg_ = "rename " + filename_ + " " + rotated + ": " + ErrnoText(e);
          return false;
        }
        // The live file is gone (removed, or its folder with it): nothing to put aside, and
        // appending to an unlinked file would lose every line; make a new one.
        ::close(fd_);
        fd_ = -1;
        last_rename_fail_.reset();
        (void)Open(t, false);
        return true;
      }
      last_rename_fail_.reset();
      ++cycle_;
      ::close(fd_);  // a close error here cannot be acted on; the new file is opened anyway
      fd_ = -1;
      files_.push_back(std::move(rotated));
      if (static_cast<std::int64_t>(files_.size()) > backup_count_) {
        (void)std::remove(files_.front().c_str());
        files_.erase(files_.begin());
      }
      (void)Open(t, false);
      return true;
    }
    (void)Open(t, false);
    return true;
  }

  // The first opening of the live file: a live file of an earlier run is emptied.
  base::Status Start(const base::Time& t) { return Open(t, true); }

  Written_t WriteLine(const Msg_t& msg) {
    ++queue_write_;
    // A file given up by Close stays closed, as in Cycle.
    if (fd_ < 0 && !closed_ && (!last_open_try_ || Abs(msg.Info.Ts.Sub(*last_open_try_)) >= kReopenInterval)) {
      (void)Open(msg.Info.Ts, false);
    }
    Written_t w;
    if (fd_ < 0 && closed_) {
      w.err = base::Error("log file closed: " + filename_);
    } else if (fd_ < 0) {
      w.err = base::Error("log file not open: " + open_error_);
    } else {
      w = WriteWhole(FormatLine(prefix_, msg, log_limit_));
    }
    if (w.err) {
      ++write_error_cnt_;
      write_error_msg_ = w.err->Text();
    }
    return w;
  }

  base::Status CloseFile() {
    if (fd_ < 0) return {};
    if (::close(fd_) != 0) return base::Fail("close " + filename_ + ": " + ErrnoText(errno));
    fd_ = -1;
    closed_ = true;
    return {};
  }

  QueueSize_t Counters() const {
    QueueSize_t s;
    s.QueueWrite = queue_write_;
    s.WriteErrorCnt = write_error_cnt_;
    s.WriteErrorMsg = write_error_msg_;
    return s;
  }

  const std::vector<std::string>& Files() const { return files_; }

 private:
  static base::Duration Abs(base::Duration d) { return d < base::Duration::zero() ? -d : d; }

  // A write that fails part way (a full disk) leaves a cut line; it is ended with a newline,
  // now or before the next line, so two lines are never glued into one.
  Written_t WriteWhole(const std::string& line) {
    FdOutput_t out(fd_);
    if (cut_line_) {
      if (Written_t nl = out.Write("\n"); nl.err) return nl;
      cut_line_ = false;
    }
    Written_t w = out.Write(line);
    if (w.err && w.n > 0) cut_line_ = out.Write("\n").err.has_value();
    return w;
  }

  // Opens the live file; `truncate` only for the first opening. Later openings follow a rename
  // or a lost file, and append, so they cannot empty lines another opening left there.
  base::Status Open(const base::Time& t, bool truncate) {
    last_open_try_ = t;
    cut_line_ = false;
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    fd_ = ::open(filename_.c_str(), mode, kFileMode);
    if (fd_ < 0) {
      open_error_ = "open " + filename_ + ": " + ErrnoText(errno);
      return base::Fail(open_error_);
    }
    open_error_.clear();
    return {};
  }

  std::string filename_;
  std::int64_t backup_count_;
  Prefixes_t prefix_;
  std::int64_t log_limit_;
  int fd_ = -1;
  std::vector<std::string> files_;  // rotated files made by this writer, oldest first
  std::int64_t cycle_ = 0;          // rotations done; the first is number 1
  std::optional<base::Time> last_open_try_;
  std::optional<base::Time> last_rename_fail_;  // the last rotation that could not rename
  bool cut_line_ = false;                       // the last line was cut and not yet ended
  bool closed_ = false;  // Close gave the file up for good
  std::string open_error_;
  std::int64_t queue_write_ = 0;
  std::int64_t write_error_cnt_ = 0;
  std::string write_error_msg_;
};

}  // namespace detail

// ---- Size-rotated ----

WriterFileBytes_t::WriterFileBytes_t(std::string filename, std::int64_t bytes_limit, std::int64_t backup_count,
                                     Prefixes_t prefix, std::int64_t log_limit)
    : file_(std::make_unique<detail::LogFile_t>(std::move(filename), backup_count, std::move(prefix), log_limit)),
      bytes_limit_(bytes_limit) {}

WriterFileBytes_t::~WriterFileBytes_t() = default;

base::Status WriterFileBytes_t::Close() {
  std::lock_guard l(mx_);
  return file_->CloseFile();
}

base::Result<std::int64_t> WriterFileBytes_t::LogWrite(const Msg_t& msg) {
  std::lock_guard l(mx_);
  Written_t w = file_->WriteLine(msg);
  bytes_count_ += w.n;
  // The line that reaches the limit is the last line of the rotated file. A rotation that could
  // not rename keeps the count, so a later line tries again.
  if (bytes_count_ >= bytes_limit_ && file_->Cycle(msg.Info.Ts)) bytes_count_ = 0;
  if (w.err) return std::unexpected(*w.err);
  return w.n;
}

QueueSize_t WriterFileBytes_t::Size() {
  std::lock_guard l(mx_);
  return file_->Counters();
}

std::vector<std::string> WriterFileBytes_t::Files() {
  std::lock_guard l(mx_);
  return file_->Files();
}

base::Result<std::shared_ptr<WriterFileBytes_t>> NewWriterFileBytes(base::Time now, std::string filename,
                                                                    std::int64_t bytes_limit, std::int64_t backups,
                                                                    Prefixes_t prefix, std::int64_t log_limit) {
  auto w = std::make_shared<WriterFileBytes_t>(std::move(filename), bytes_limit, backups, std::move(prefix),
                                               log_limit);
  if (auto s = w->file_->Start(now); !s) return std::unexpected(s.error());
  return w;
}

// ---- Period-rotated ----

WriterFileTime_t::WriterFileTime_t(base::Time now, std::string filename, Prefixes_t prefix, base::Duration period,
                                   std::int64_t backup_count, std::int64_t log_limit)
    : last_date_(now.Truncate(period)),
      file_(std::make_unique<detail::LogFile_t>(std::move(filename), backup_count, std::move(prefix), log_limit)),
      truncate_(period) {}

WriterFileTime_t::~WriterFileTime_t() = default;

base::Status WriterFileTime_t::Close() {
  std::lock_guard l(mx_);
  return file_->CloseFile();
}

base::Result<std::int64_t> WriterFileTime_t::LogWrite(const Msg_t& msg) {
  std::lock_guard l(mx_);
  const base::Time period = msg.Info.Ts.Truncate(truncate_);
  // The rotated file is stamped with the time of the first message of the new period; a
  // rotation that could not rename is tried again by a later line.
  if (period != last_date_ && file_->Cycle(msg.Info.Ts)) last_date_ = period;
  Written_t w = file_->WriteLine(msg);
  if (w.err) return std::unexpected(*w.err);
  return w.n;
}

QueueSize_t WriterFileTime_t::Size() {
  std::lock_guard l(mx_);
  return file_->Counters();
}

std::vector<std::string> WriterFileTime_t::Files() {
  std::lock_guard l(mx_);
  return file_->Files();
}

base::Result<std::shared_ptr<WriterFileTime_t>> NewWriterFileTime(base::Time now, std::string filename,
                                                                  Prefixes_t prefix, base::Duration period,
                                                                  std::int64_t backups, std::int64_t log_limit) {
  auto w = std::make_shared<WriterFileTime_t>(now, std::move(filename), std::move(prefix), period, backups,
                                              log_limit);
  if (auto s = w->file_->Start(now); !s) return std::unexpected(s.error());
  return w;
}

// ---- Queued ----

base::Result<std::shared_ptr<Queue>> NewWriterFileBytesQueue(std::int64_t capacity, std::int64_t threads,
                                                             base::Time now, std::string filename,
                                                             std::int64_t bytes_limit, std::int64_t backups,
                                                             Prefixes_t prefix, std::int64_t log_limit) {
  auto inner = NewWriterFileBytes(now, std::move(filename), bytes_limit, backups, std::move(prefix), log_limit);
  if (!inner) return std::unexpected(inner.error());
  auto q = NewQueue(capacity);
  StartWriters(*q, threads, std::move(*inner), kBulkWrite);
  return q;
}

base::Result<std::shared_ptr<Queue>> NewWriterFileTimeQueue(std::int64_t capacity, std::int64_t threads,
                                                            base::Time now, std::string filename,
                                                            base::Duration period, std::int64_t backups,
                                                            Prefixes_t prefix, std::int64_t log_limit) {
  auto inner = NewWriterFileTime(now, std::move(filename), std::move(prefix), period, backups, log_limit);
  if (!inner) return std::unexpected(inner.error());
  auto q = NewQueue(capacity);
  StartWriters(*q, threads, std::move(*inner), kBulkWrite);
  return q;
}

}  // namespace logger
