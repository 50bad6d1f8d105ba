/*
 * Carries settings files between the disk and SettingsDocument through a FileStoring, and turns
 * failures into a Failure with a text for the user. Both read and write check the path before they
 * touch the store, and catch the FileStoreError it may throw; other exceptions pass through. On
 * import the bytes then go to SettingsDocument::parse.
 */
#include "core/sync/settings_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/base/bytes.h"
#include "core/platform/system_error_text.h"
#include "core/text/l10n.h"

namespace pelorin::SettingsFile {

std::optional<Failure> checkPath(const std::string& path) {
  if (path.starts_with('/')) return std::nullopt;
  return Failure{Failure::Kind::invalidArguments, tr("Нужен полный путь к файлу")};
}

std::optional<Failure> write(FileStoring& files, const std::string& path, std::string_view bytes) {
  if (auto problem = checkPath(path)) return problem;
  try {
    files.write(bytesOf(bytes), path, kExportMode);
  } catch (const FileStoreError& error) {
    return Failure{Failure::Kind::failed, tr("Файл не записан: %@", error.reasonText())};
  }
  return std::nullopt;
}

std::string fileProblem(const FileStoreError& error) {
  // Failures the store has classified itself are settled here; only `system` goes on to the error
  // code below.
  switch (error.failure()) {
    case FileFailure::notRegularFile:
      // The path is looked up again to tell a folder from other irregular files. With the
      // error_code overload a failed lookup gives false instead of throwing, and the store's own
      // text is used.
      if (std::error_code ignored; std::filesystem::is_directory(error.path(), ignored))
        return tr("это каталог, а нужен файл");
      return error.reasonText();
    case FileFailure::tooLarge:
    case FileFailure::linkInPlace:
    case FileFailure::foreignFolder:
      return error.reasonText();
    case FileFailure::system:
      break;
  }
  switch (error.code()) {
    case ENOENT:
      return tr("файл не найден");
    case EACCES:
    case EPERM:
      return tr("нет права на чтение файла; скопируйте его в свою папку и выберите копию");
    case EISDIR:
      return tr("это каталог, а нужен файл");
    default:
      // Whatever else the system answered is named, never guessed at.
      return tr("не удалось прочитать файл: %@", systemErrorText(error.code()));
  }
}

std::variant<SettingsDocument, Failure> read(FileStoring& files, const std::string& path) {
  if (auto problem = checkPath(path)) return *problem;
  std::optional<Bytes> bytes;
  try {
    bytes = files.readBytes(path, kMaxImportBytes);
  } catch (const FileStoreError& error) {
    // Taken out before fileProblem because its text is a full sentence that needs no prefix.
    if (error.failure() == FileFailure::tooLarge)
      return Failure{Failure::Kind::failed,
                     tr("Файл больше 8 МБ — это не файл настроек Пелорина.")};
    return Failure{Failure::Kind::failed, tr("Файл не прочитан: %@", fileProblem(error))};
  }
  // An empty optional means there is no file, so the text matches the one for ENOENT.
  if (!bytes)
    return Failure{Failure::Kind::failed, tr("Файл не прочитан: %@", tr("файл не найден"))};
  auto parsed = SettingsDocument::parse(toString(*bytes));
  if (auto* error = std::get_if<SettingsDocumentError>(&parsed)) {
    return Failure{Failure::Kind::failed,
                   error->message() + "\n\n" + tr("Текущие настройки не изменились.")};
  }
  return std::move(std::get<SettingsDocument>(parsed));
}

}  // namespace pelorin::SettingsFile
