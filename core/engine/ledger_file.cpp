#include "core/engine/ledger_file.h"

#include <exception>

#include "core/json/describe_decoding_error.h"
#include "core/store/damaged_file.h"
#include "core/text/l10n.h"

namespace pelorin {

LedgerFile::LedgerFile(std::shared_ptr<FileStoring> files, std::string directory, Clock clock,
                       RecordSink records, TimeZone zone)
    : files_(std::move(files)),
      directory_(std::move(directory)),
      clock_(std::move(clock)),
      records_(std::move(records)),
      zone_(std::move(zone)) {}

void LedgerFile::record(bool ok, std::string result, std::string action) {
  if (!records_) return;
  WatchdogRecord record;
  record.time = clock_();
  record.ok = ok;
  record.profileName = "—";
  record.check = tr("Восстановление");
  record.result = std::move(result);
  record.action = std::move(action);
  records_(record);
}

bool LedgerFile::save(const Ledger& ledger) {
  try {
    files_->writeText(ledger.encode(), path(), kFileMode);
  } catch (const std::exception& error) {
    std::string text = error.what();
    if (text != saveFailure_) {
      record(false, tr("ledger.json не записан: %@", text),
             tr("повтор при следующей сверке маршрутов"));
    }
    saveFailure_ = std::move(text);
    return false;
  }
  if (saveFailure_) {
    record(true, tr("ledger.json снова записан"), tr("ничего"));
    saveFailure_.reset();
  }
  return true;
}

Ledger LedgerFile::load() {
  const std::string file = path();
  std::optional<std::string> text = files_->readText(file);
  std::string damage;
  if (!text) {
    if (!files_->exists(file)) return {};  // first run, or nothing was left to undo
    // Unreadable, or not UTF-8: set aside like any other damage.
    damage = tr("файл не читается");
  } else {
    try {
      return Ledger::decode(*text);
    } catch (const std::exception& error) {
      damage = describeDecodingError(error);
    }
  }
  const std::string backup = brokenCopyPath(file, clock_(), zone_);
  std::optional<std::string> aside = setAsideDamagedFile(*files_, file, backup, kFileMode);
  record(false, tr("ledger.json не прочитан: %@", damage),
         aside ? tr("копия: %@", *aside) : tr("копии нет"));
  // Once a copy lies under the backup name (made now, or in the same second
  // before), the damage has been reported and kept: start afresh. Without
  // one the file stays as it is.
  if (aside || files_->exists(backup)) {
    try {
      files_->writeText(Ledger{}.encode(), file, kFileMode);
    } catch (const std::exception&) {
      // The next save writes it; the damage is already reported.
    }
  }
  return {};
}

}  // namespace pelorin
