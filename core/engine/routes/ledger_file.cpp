#include "core/engine/routes/ledger_file.h"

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
      zone_(zone),
      guard_(directory_ + "/ledger.json", kFileMode, kMaxStoredDocumentBytes, clock_, zone) {}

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
  std::optional<std::string> failure;
  // The guard decodes the file only when it differs from what it last read
  // or wrote.
  bool changed = false;
  const auto decodes = [&changed](std::string_view text) {
    changed = true;
    Ledger::decode(text);
  };
  if (auto refusal = guard_.checkWrite(*files_, decodes)) {
    switch (refusal->refusal) {
      case GuardedDocumentFile::Refusal::damagedKept:
        failure = tr("файл повреждён, и его не удалось отложить в сторону");
        break;
      case GuardedDocumentFile::Refusal::notLoaded:
        failure = tr(
            "файл не был загружен, а теперь читается: служба загрузит его при следующем запуске");
        break;
      case GuardedDocumentFile::Refusal::unreadable:
        failure = refusal->reason;
        break;
    }
  }
  const std::string text = ledger.encode();
  // The file still holds, flushed, what the last save wrote: the same text
  // again would only cost two more flushes (several a route pass, each one
  // waited for).
  const bool unchanged = !failure && !changed && written_ == text && files_->exists(path());
  if (!failure && !unchanged) {
    try {
      written_.reset();
      files_->writeText(text, path(), kFileMode);
      guard_.wrote(text);
      written_ = text;
    } catch (const FileStoreError& error) {
      failure = error.userText();
    }
  }
  if (failure) {
    if (failure != saveFailure_) {
      record(false, tr("ledger.json не записан: %@", *failure),
             tr("повтор при следующей сверке маршрутов"));
    }
    saveFailure_ = std::move(failure);
    return false;
  }
  if (saveFailure_) {
    record(true, tr("ledger.json снова записан"), tr("ничего"));
    saveFailure_.reset();
  }
  return true;
}

Ledger LedgerFile::load() {
  // What is read now is what the guard compares the next save with.
  written_.reset();
  Ledger ledger;
  GuardedDocumentFile::Load load =
      guard_.load(*files_, [&](std::string_view text) { ledger = Ledger::decode(text); });
  switch (load.read.state) {
    case StoredFileState::missing:  // first run, or nothing was left to undo
    case StoredFileState::read:
      return ledger;
    case StoredFileState::unreadable:
      // Nothing is known about its content: reported, never written over.
      record(false, tr("ledger.json не прочитан: %@", load.read.reason), tr("копии нет"));
      return {};
    case StoredFileState::damaged:
      break;
  }
  record(false, tr("ledger.json не прочитан: %@", load.read.reason),
         load.backup ? tr("копия: %@", *load.backup) : tr("копии нет"));
  // Set aside and reported once: the next start finds the empty ledger. A
  // damaged file that could not be set aside stays as it is.
  if (load.backup) save(Ledger{});
  return {};
}

}  // namespace pelorin
