/*
 * Builds log lines and hands them to the current owner's files. An append looks up the file
 * object, builds the line from the clock or the record and the current list of hidden texts, and
 * writes it through that object. The lock covers only lookups and swaps, never redaction or
 * writing, so a slow write to one log does not hold up setOwner or an append to another.
 */
#include "core/log/log_center.h"

#include "core/log/log_files.h"
#include "core/log/log_redaction.h"
#include "core/log/log_time.h"

namespace pelorin {

namespace {

// A connection log line must never be split by the text it carries: a line
// break from outside could otherwise forge a stamped line of its own.
std::string singleLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The stamp, two spaces, the redacted text on one line.
std::string connectionLine(const std::string& stamp, std::string_view text,
                           const std::vector<std::string>& redactions) {
  return stamp + "  " + singleLine(LogRedaction::apply(text, redactions));
}

}  // namespace

// The list starts empty rather than null, so it can be read before setRedactions is ever called.
LogCenter::LogCenter(std::string directory, Clock clock, RotatingLogFile::Report report)
    : directory_(std::move(directory)),
      clock_(std::move(clock)),
      report_(std::move(report)),
      redactions_(std::make_shared<const std::vector<std::string>>()) {}

void LogCenter::setOwner(std::optional<std::uint32_t> uid) {
  std::lock_guard guard(lock_);
  owner_ = uid.value_or(0);
}

std::optional<std::uint32_t> LogCenter::owner() const {
  std::lock_guard guard(lock_);
  // Root and no owner are both kept as 0, so after setOwner(0) this returns none too.
  if (owner_ == 0) return std::nullopt;
  return owner_;
}

std::string LogCenter::folder() const {
  std::lock_guard guard(lock_);
  return LogFiles::ownerDirectory(directory_, owner_);
}

std::shared_ptr<RotatingLogFile> LogCenter::makeFile(std::uint32_t owner,
                                                     const std::string& path) const {
  // Root's files lie in the log directory itself, which is root's.
  return std::make_shared<RotatingLogFile>(
      path, kMaxBytes, kRotatedCount, report_,
      owner == 0 ? std::nullopt : std::optional<std::uint32_t>(owner));
}

std::shared_ptr<RotatingLogFile> LogCenter::connectionFile(const UUID& id) {
  std::lock_guard guard(lock_);
  // The slot is keyed by owner and ID, so after a take-over the same connection gets a new object.
  // The path is built from owner_ directly because folder() would lock lock_ a second time, which
  // std::mutex does not allow.
  auto& file = connections_[{owner_, id}];
  if (!file)
    file =
        makeFile(owner_, LogFiles::connectionLog(LogFiles::ownerDirectory(directory_, owner_), id));
  return file;
}

std::shared_ptr<RotatingLogFile> LogCenter::watchdogFile() {
  std::lock_guard guard(lock_);
  auto& file = watchdogFiles_[owner_];
  if (!file)
    file = makeFile(owner_, LogFiles::watchdogLog(LogFiles::ownerDirectory(directory_, owner_)));
  return file;
}

void LogCenter::setRedactions(std::vector<std::string> texts) {
  auto prepared =
      std::make_shared<const std::vector<std::string>>(LogRedaction::prepare(std::move(texts)));
  std::lock_guard guard(lock_);
  redactions_ = std::move(prepared);
}

std::vector<std::string> LogCenter::redactions() const {
  return *currentRedactions();
}

void LogCenter::appendConnection(const UUID& id, std::string_view text) {
  // The owner is settled here: a setOwner that comes before the write leaves this line with the
  // previous owner.
  const std::shared_ptr<RotatingLogFile> file = connectionFile(id);
  file->append(connectionLine(LogTime::text(clock_()), text, *currentRedactions()));
}

void LogCenter::appendConnectionLines(const UUID& id, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  const std::shared_ptr<RotatingLogFile> file = connectionFile(id);
  const std::string stamp = LogTime::text(clock_());
  // One snapshot serves the whole batch, so a list replaced meanwhile does not split it between
  // two.
  const std::shared_ptr<const std::vector<std::string>> redactions = currentRedactions();
  std::vector<std::string> lines;
  lines.reserve(texts.size());
  for (const std::string& text : texts) lines.push_back(connectionLine(stamp, text, *redactions));
  file->appendLines(lines);
}

void LogCenter::appendWatchdog(const WatchdogRecord& record) {
  WatchdogRecord written = record;
  written.profileName = redacted(record.profileName);
  written.check = redacted(record.check);
  written.result = redacted(record.result);
  written.action = redacted(record.action);
  watchdogFile()->append(written.line());
}

std::shared_ptr<const std::vector<std::string>> LogCenter::currentRedactions() const {
  std::lock_guard guard(lock_);
  // The caller's pointer keeps this list alive after setRedactions has put another in its place.
  return redactions_;
}

std::string LogCenter::redacted(std::string_view text) const {
  return LogRedaction::apply(text, *currentRedactions());
}

}  // namespace pelorin
