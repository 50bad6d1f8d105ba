/*
 * Stores the configuration as JSON text through a guarded file that judges what is on disk before
 * anything replaces it. A load passes the decoder to the guard as a callback, so the guard's
 * verdict depends on whether the text decodes, and that verdict becomes a fresh, loaded or
 * recovered result. A save asks the guard first, then encodes, creates the folder, writes, and
 * reports the written text back. The guard lives as long as the store, so a load affects later
 * saves on the same object.
 */
#include "core/store/profile_store.h"

#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin {

ProfileStore::ProfileStore(std::string path, std::shared_ptr<FileStoring> files, Clock clock,
                           TimeZone zone)
    : files_(std::move(files)),
      file_(std::move(path), kFileMode, kMaxFileBytes, std::move(clock), zone) {}

std::string ProfileStore::defaultPath(const std::map<std::string, std::string>& environment,
                                      const std::string& home) {
  auto configHome = environment.find("XDG_CONFIG_HOME");
  std::string base =
      configHome != environment.end() && !configHome->second.empty() && configHome->second[0] == '/'
          ? configHome->second
          : home + "/.config";
  return base + "/pelorin/profiles.json";
}

std::string ProfileStore::encode(const PelorinConfiguration& configuration) {
  return writePrettyJSON(configuration.toJSON(JSONDates::secondsSince2001)) + "\n";
}

PelorinConfiguration ProfileStore::decode(std::string_view text) {
  JSONValue document = parseJSON(text);
  return JSONReader(document, JSONDates::secondsSince2001).decode<PelorinConfiguration>();
}

namespace {

// Drops the decoded result: the check needs only to know whether decoding throws.
void checkDecodes(std::string_view text) {
  ProfileStore::decode(text);
}

}  // namespace

ConfigurationLoad ProfileStore::load() {
  std::optional<PelorinConfiguration> configuration;
  GuardedDocumentFile::Load load =
      file_.load(*files_, [&](std::string_view text) { configuration = decode(text); });
  switch (load.read.state) {
    case StoredFileState::missing:
      return ConfigurationLoad::fresh();
    case StoredFileState::read:
      // Clamped here and not in `decode`, so a caller of `decode` alone gets the watchdog values
      // without this step.
      configuration->watchdog = configuration->watchdog.clamped();
      return ConfigurationLoad::loaded(std::move(*configuration));
    case StoredFileState::damaged:
    case StoredFileState::unreadable:
      break;
  }
  return ConfigurationLoad::recovered(std::move(load.backup), std::move(load.read.reason));
}

void ProfileStore::save(const PelorinConfiguration& configuration) {
  const std::string& path = file_.path();
  if (auto refusal = file_.checkWrite(*files_, checkDecodes)) {
    switch (refusal->refusal) {
      case GuardedDocumentFile::Refusal::damagedKept:
        throw ProfileStoreError(
            tr("Настройки не сохранены: файл %@ повреждён, и его не удалось отложить в сторону.",
               path));
      case GuardedDocumentFile::Refusal::notLoaded:
        throw ProfileStoreError(
            tr("Настройки не сохранены: файл %@ не был загружен, а теперь читается. "
               "Перезапустите Пелорин, чтобы загрузить его.",
               path));
      // Leaves the switch for the general message below, the one that carries the reason.
      case GuardedDocumentFile::Refusal::unreadable:
        break;
    }
    throw ProfileStoreError(
        tr("Настройки не сохранены: %@", tr("файл %@ не прочитан: %@", path, refusal->reason)));
  }
  const std::string text = encode(configuration);
  try {
    // A bare file name, or a file directly under "/", has no folder to create.
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
      files_->createDirectory(path.substr(0, slash), kFolderMode);
    files_->writeText(text, path, kFileMode);
  } catch (const FileStoreError& error) {
    throw ProfileStoreError(tr("Настройки не сохранены: %@", error.userText()));
  }
  // Reached only when nothing above threw, so the guard is not told of text whose write failed.
  file_.wrote(text);
}

}  // namespace pelorin
