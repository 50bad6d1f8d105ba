#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/log/rotating_log_file.h"
#include "core/log/watchdog_record.h"

namespace pelorin {

// The single writer of the daemon's logs: one log per connection and one
// watchdog log, each rotated at 2 MiB with four old copies. They are written
// into the folder of the user who owns the service (see setOwner), so that
// no user reads another's; a new owner starts files of her own, and the
// previous owner's stay in the previous owner's folder. It hides the
// texts set with setRedactions (host and domain names) in every field that
// can hold one, and stamps connection lines with the local time. A line a
// file cannot take is lost; the files report the first of a run of such
// failures through the centre's report (see RotatingLogFile). Any thread may
// call it.
class LogCenter {
 public:
  using Clock = std::function<TimePoint()>;

  static constexpr std::int64_t kMaxBytes = 2097152;
  static constexpr std::int64_t kRotatedCount = 4;

  // Creates no directory and opens no file. `report` must not write to the
  // centre's own files.
  explicit LogCenter(
      std::string directory, Clock clock = [] { return now(); },
      RotatingLogFile::Report report = RotatingLogFile::reportOnStandardError);

  const std::string& directory() const { return directory_; }

  // The user whose folder takes the lines from now on; none (and root) is
  // the log directory itself, readable by root only. Lines already written
  // stay where they are.
  void setOwner(std::optional<std::uint32_t> uid);
  std::optional<std::uint32_t> owner() const;
  // The folder the lines go to now.
  std::string folder() const;

  // The connection's log file in the owner's folder, created (as an object,
  // not a file) on first use and kept for the life of the centre.
  std::shared_ptr<RotatingLogFile> connectionFile(const UUID& id);
  // The owner's watchdog log.
  std::shared_ptr<RotatingLogFile> watchdogFile();

  // Replaces the list of texts to hide (see LogRedaction::prepare).
  void setRedactions(std::vector<std::string> texts);
  std::vector<std::string> redactions() const;

  // One line: the clock's local time, two spaces, the redacted text. Line
  // breaks inside the text become spaces, so a text never starts a line of
  // its own.
  void appendConnection(const UUID& id, std::string_view text);
  // Several such lines in order, all with the clock's time of the call, in
  // as few writes as the file's limit allows.
  void appendConnectionLines(const UUID& id, const std::vector<std::string>& texts);

  // One line of the watchdog log from the record's own time; the name, check,
  // result and action are redacted.
  void appendWatchdog(const WatchdogRecord& record);

 private:
  std::shared_ptr<const std::vector<std::string>> currentRedactions() const;
  std::string redacted(std::string_view text) const;
  // A file of the owner's folder; with lock_ held.
  std::shared_ptr<RotatingLogFile> makeFile(std::uint32_t owner, const std::string& path) const;

  const std::string directory_;
  const Clock clock_;
  const RotatingLogFile::Report report_;
  // guards owner_, the file tables and redactions_ only
  mutable std::mutex lock_;
  std::uint32_t owner_ = 0;  // 0: root, or nobody
  std::map<std::uint32_t, std::shared_ptr<RotatingLogFile>> watchdogFiles_;
  std::map<std::pair<std::uint32_t, UUID>, std::shared_ptr<RotatingLogFile>> connections_;
  std::shared_ptr<const std::vector<std::string>> redactions_;
};

}  // namespace pelorin
