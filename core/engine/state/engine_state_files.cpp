/*
 * Turns the helper's state, the secrets and the language into text and back, and moves those texts
 * through a FileStoring. State and language report trouble as an absent value or false. The
 * secrets pass through a GuardedDocumentFile, which remembers how the last load went and decides
 * before each write whether the file on disk may be replaced. After a read that left an unreadable
 * file in place, writes are refused until a later read succeeds.
 */
#include "core/engine/state/engine_state_files.h"

#include <exception>

#include "core/base/bytes.h"
#include "core/base/text_trimming.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Encoding and decoding share this one setting; changing it for one direction alone would misread
// the stored dates.
constexpr JSONDates kDates = JSONDates::secondsSince1970;

template <typename Record>
Record decodeDocument(std::string_view text) {
  JSONValue document = parseJSON(text);
  return JSONReader(document, kDates).decode<Record>();
}

// Gives checkWrite the same test of a valid file that a load uses: the bundle is dropped and only
// a throw counts.
void checkSecrets(std::string_view text) {
  EngineStateFiles::decodeSecrets(text);
}

}  // namespace

// secretsPath() reads directory_, so directory_ must stay declared before secretsFile_: members
// are initialised in the order of their declaration.
EngineStateFiles::EngineStateFiles(std::shared_ptr<FileStoring> files, std::string directory,
                                   Clock clock, TimeZone zone)
    : files_(std::move(files)),
      directory_(std::move(directory)),
      secretsFile_(secretsPath(), kPrivateFileMode, kMaxFileBytes, std::move(clock), zone) {}

std::string EngineStateFiles::encodeState(const HelperState& state) {
  return writeCompactJSON(state.toJSON(kDates));
}

HelperState EngineStateFiles::decodeState(std::string_view text) {
  return decodeDocument<HelperState>(text);
}

std::string EngineStateFiles::encodeSecrets(const SecretsBundle& secrets) {
  return writeCompactJSON(secrets.toJSON(kDates));
}

SecretsBundle EngineStateFiles::decodeSecrets(std::string_view text) {
  JSONValue document = parseJSON(text);
  JSONReader reader(document, kDates);
  // Makes a document such as [] throw, so that it counts as damaged and not as a bundle without
  // secrets.
  reader.expectObject();
  return reader.decode<SecretsBundle>();
}

std::optional<HelperState> EngineStateFiles::readState() {
  std::optional<std::string> text = files_->readText(statePath(), kMaxFileBytes);
  if (!text) return std::nullopt;
  try {
    return decodeState(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool EngineStateFiles::writeState(const HelperState& state) {
  // Encoding stands inside the try too, so a failure there gives false just like a failed write.
  try {
    files_->writeText(encodeState(state), statePath(), kPrivateFileMode);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

EngineStateFiles::SecretsRead EngineStateFiles::readSecrets() {
  SecretsRead result;
  // A throw from decodeSecrets comes before the assignment, so a text that does not decode leaves
  // result.secrets empty.
  GuardedDocumentFile::Load load = secretsFile_.load(
      *files_, [&](std::string_view text) { result.secrets = decodeSecrets(text); });
  switch (load.read.state) {
    // Neither needs more: result.secrets, filled only by the callback above, tells them apart.
    case StoredFileState::missing:
    case StoredFileState::read:
      break;
    case StoredFileState::damaged:
      result.damage = std::move(load.read.reason);
      result.setAsidePath = std::move(load.backup);
      break;
    case StoredFileState::unreadable:
      result.unreadable = std::move(load.read.reason);
      break;
  }
  return result;
}

std::optional<std::string> EngineStateFiles::writeSecrets(const SecretsBundle& secrets) {
  const std::string path = secretsPath();
  if (auto refusal = secretsFile_.checkWrite(*files_, checkSecrets)) {
    switch (refusal->refusal) {
      case GuardedDocumentFile::Refusal::damagedKept:
        return tr("Секреты не сохранены: файл %@ повреждён, и его не удалось отложить в сторону.",
                  path);
      case GuardedDocumentFile::Refusal::notLoaded:
        return tr(
            "Секреты не сохранены: файл %@ не был загружен, а теперь читается. "
            "Перезапустите службу, чтобы загрузить его.",
            path);
      // Leaves the switch for the message below, the only one of the three that quotes the reason.
      case GuardedDocumentFile::Refusal::unreadable:
        break;
    }
    return tr("Секреты не сохранены: %@", tr("файл %@ не прочитан: %@", path, refusal->reason));
  }
  const std::string text = encodeSecrets(secrets);
  try {
    files_->writeText(text, path, kPrivateFileMode);
  } catch (const FileStoreError& error) {
    return tr("Секреты не сохранены: %@", error.userText());
  }
  // Reached only after a successful write, so a failed one leaves the guard's record as it was.
  secretsFile_.wrote(text);
  return std::nullopt;
}

std::optional<AppLanguage> EngineStateFiles::readLanguage() {
  std::optional<std::string> text = files_->readText(languagePath(), kMaxLanguageFileBytes);
  if (!text) return std::nullopt;
  // " ru \r\n" is trimmed to "ru" and accepted; "EN" stays as it is and gives none.
  return app_language::fromCode(std::string(trimText(*text, Trim::whitespace)));
}

bool EngineStateFiles::writeLanguage(AppLanguage language) {
  try {
    files_->writeText(app_language::code(language), languagePath(), kLanguageFileMode);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace pelorin
