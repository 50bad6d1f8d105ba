#include "core/store/profile_store.h"

#include <cstdio>
#include <system_error>

#include "core/json/describe_decoding_error.h"
#include "core/store/damaged_file.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin {

ProfileStore::ProfileStore(std::string path, std::shared_ptr<FileStoring> files, Clock clock, TimeZone zone)
    : path_(std::move(path)), files_(std::move(files)), clock_(std::move(clock)), zone_(zone) {}

std::string ProfileStore::defaultPath(const std::map<std::string, std::string>& environment,
                                      const std::string& home) {
  auto configHome = environment.find("XDG_CONFIG_HOME");
  std::string base = configHome != environment.end() && !configHome->second.empty() && configHome->second[0] == '/'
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

std::optional<std::string> ProfileStore::setAside() {
  return setAsideDamagedFile(*files_, path_, brokenCopyPath(path_, clock_(), zone_), kFileMode);
}

ConfigurationLoad ProfileStore::load() {
  keepsDamagedFile_ = false;
  std::string reason;
  try {
    std::optional<Bytes> bytes = files_->readBytes(path_);
    if (!bytes) return ConfigurationLoad::fresh();
    PelorinConfiguration configuration = decode(toString(*bytes));
    configuration.watchdog = configuration.watchdog.clamped();
    return ConfigurationLoad::loaded(std::move(configuration));
  } catch (const JSONDecodeError& error) {
    reason = describeDecodingError(error);
  } catch (const FileStoreError& error) {
    reason = tr("файл не читается: %@", std::error_code(error.code(), std::generic_category()).message());
  } catch (const std::exception&) {
    reason = tr("это не JSON");
  }
  std::optional<std::string> backup = setAside();
  keepsDamagedFile_ = !backup;
  return ConfigurationLoad::recovered(std::move(backup), std::move(reason));
}

void ProfileStore::save(const PelorinConfiguration& configuration) {
  if (keepsDamagedFile_) {
    // Look again: the damaged file may be gone, readable or movable by now.
    load();
    if (keepsDamagedFile_) {
      throw ProfileStoreError(
          tr("Настройки не сохранены: файл %@ повреждён, и его не удалось отложить в сторону.", path_));
    }
  }
  auto slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) files_->createDirectory(path_.substr(0, slash), kFolderMode);
  files_->writeText(encode(configuration), path_, kFileMode);
}

}  // namespace pelorin
