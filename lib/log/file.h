#pragma once
// Log file writers that print the line form into a file and rotate it: WriterFileBytes_t when
// the bytes written since the last rotation reach a size, WriterFileTime_t when a message falls
// into a new period. A rotated file is renamed beside the live one to "<file>.<cycle>.<stamp>",
// the stamp being the rotation time as 14 digits, year to second ("debug.log.3.20250409130507"),
// and only the newest rotated files, up to the backup count, stay on disk.
//
// A rotation whose rename fails (a read-only folder, a name taken) leaves the live file as it
// is: the writer goes on appending to it, counts one write error, and tries the rotation again
// on a later line, at most once per kReopenInterval. A writer whose live file could not be
// opened tries again on a later line, at most once per kReopenInterval, and only its first
// opening empties the file. A line that a failing write cuts is ended with a newline, so the
// next line never continues it.
//
// Every operation holds the writer's mutex, so lines from any number of threads never
// interleave and a rotation never splits a line.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/time.h"
#include "lib/log/log.h"

namespace logger {

// How often a writer that lost its file tries to open it again, so a full or read-only disk
// costs one failed open per second rather than one per line.
inline constexpr base::Duration kReopenInterval = std::chrono::seconds(1);

namespace detail {
class LogFile_t;  // the live file, its rotation and the counters both writers share
}  // namespace detail

// Rotates after the line that makes the bytes since the last rotation reach bytes_limit
// (a limit of 0 or less rotates after every line).
class WriterFileBytes_t final : public Queue {
 public:
  WriterFileBytes_t(std::string filename, std::int64_t bytes_limit, std::int64_t backup_count, Prefixes_t prefix,
                    std::int64_t log_limit);
  ~WriterFileBytes_t() override;
  base::Status Close() override;
  base::Result<std::int64_t> LogWrite(const Msg_t& msg) override;
  QueueSize_t Size() override;
  // Names of the rotated files this writer made and still keeps, oldest first.
  std::vector<std::string> Files();

 private:
  friend base::Result<std::shared_ptr<WriterFileBytes_t>> NewWriterFileBytes(base::Time, std::string, std::int64_t,
                                                                             std::int64_t, Prefixes_t, std::int64_t);
  std::mutex mx_;
  std::unique_ptr<detail::LogFile_t> file_;
  std::int64_t bytes_limit_;
  std::int64_t bytes_count_ = 0;
};

// Rotates before the first line of a new period: the message time rounded down to a whole
// multiple of the period counted from 0001-01-01 00:00:00 UTC (so hours and days begin at whole
// UTC hours and at midnight UTC). A period of 0 or less rotates whenever the time changes.
class WriterFileTime_t final : public Queue {
 public:
  WriterFileTime_t(base::Time now, std::string filename, Prefixes_t prefix, base::Duration period,
                   std::int64_t backup_count, std::int64_t log_limit);
  ~WriterFileTime_t() override;
  base::Status Close() override;
  base::Result<std::int64_t> LogWrite(const Msg_t& msg) override;
  QueueSize_t Size() override;
  std::vector<std::string> Files();

 private:
  friend base::Result<std::shared_ptr<WriterFileTime_t>> NewWriterFileTime(base::Time, std::string, Prefixes_t,
                                                                           base::Duration, std::int64_t, std::int64_t);
  std::mutex mx_;
  base::Time last_date_;
  std::unique_ptr<detail::LogFile_t> file_;
  base::Duration truncate_;
};

// The writers after their first rotation step at `now`: the live file opened (created or
// emptied; a live file of an earlier run is emptied, not kept). A negative backup count is
// taken as 0. Fails with the opening error.
base::Result<std::shared_ptr<WriterFileBytes_t>> NewWriterFileBytes(base::Time now, std::string filename,
                                                                    std::int64_t bytes_limit, std::int64_t backups,
                                                                    Prefixes_t prefix, std::int64_t log_limit);
base::Result<std::shared_ptr<WriterFileTime_t>> NewWriterFileTime(base::Time now, std::string filename,
                                                                  Prefixes_t prefix, base::Duration period,
                                                                  std::int64_t backups, std::int64_t log_limit);

// The same behind a queue writer with that many writer threads (batches of kBulkWrite); on
// failure nothing is started.
base::Result<std::shared_ptr<Queue>> NewWriterFileBytesQueue(std::int64_t capacity, std::int64_t threads,
                                                             base::Time now, std::string filename,
                                                             std::int64_t bytes_limit, std::int64_t backups,
                                                             Prefixes_t prefix, std::int64_t log_limit);
base::Result<std::shared_ptr<Queue>> NewWriterFileTimeQueue(std::int64_t capacity, std::int64_t threads,
                                                            base::Time now, std::string filename,
                                                            base::Duration period, std::int64_t backups,
                                                            Prefixes_t prefix, std::int64_t log_limit);

}  // namespace logger
