#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/log/watchdog_record.h"
#include "core/platform/file_storing.h"
#include "core/store/damaged_file.h"
#include "core/store/ledger.h"

namespace pelorin {

// ledger.json in the state directory: the only memory of the engine's
// changes to the computer that survives a crash, so a failed write is never
// silent and a damaged file is never lost without a trace.
//
// `save` writes atomically (0600), and writes nothing when the file still
// holds what the last save wrote; a failure is reported once per distinct
// error as a watchdog record and remembered, and the first save that works
// again says so. `load` reads the file: a missing file is the empty ledger;
// one that does not decode is set aside as
// "ledger.json.broken-YYYYMMDD-HHMMSS" (local time), reported, and replaced
// by the empty ledger so that the next start finds nothing to report. A
// file that cannot be read, or a damaged one that cannot be set aside, is
// reported and never written over (saves fail and say why).
//
// No lock: the engine calls it from its queue only.
class LedgerFile {
 public:
  static constexpr std::uint32_t kFileMode = 0600;

  using Clock = std::function<TimePoint()>;
  using RecordSink = std::function<void(const WatchdogRecord& record)>;

  LedgerFile(std::shared_ptr<FileStoring> files, std::string directory, Clock clock,
             RecordSink records, TimeZone zone = TimeZone::local());

  std::string path() const { return directory_ + "/ledger.json"; }

  // True when the ledger is on disk.
  bool save(const Ledger& ledger);
  // The error of the last failed save; none once a save worked.
  const std::optional<std::string>& saveFailure() const { return saveFailure_; }

  Ledger load();

 private:
  void record(bool ok, std::string result, std::string action);

  std::shared_ptr<FileStoring> files_;
  std::string directory_;
  Clock clock_;
  RecordSink records_;
  TimeZone zone_;
  std::optional<std::string> saveFailure_;
  // The text the last save wrote, until a load reads the file again.
  std::optional<std::string> written_;
  GuardedDocumentFile guard_;
};

}  // namespace pelorin
