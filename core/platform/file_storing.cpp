/*
 * Gives a failed file operation its texts and reads files as checked text. A failure carries two
 * wordings: an untranslated log line, built once at construction, and a translated one, built on
 * request from the stored path, step, kind and limit. Reading text turns the store's failures into
 * none, for callers that need no reason.
 */
#include "core/platform/file_storing.h"

#include <system_error>

#include "core/base/utf8.h"
#include "core/platform/system_error_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr std::uint64_t kMebibyte = 1048576;

std::string describe(const std::string& path, const std::string& operation, int code,
                     FileFailure failure, std::uint64_t limit) {
  std::string what;
  switch (failure) {
    case FileFailure::system:
      // The error number is looked up for this kind alone; the other kinds have fixed wording.
      what = std::error_code(code, std::generic_category()).message();
      break;
    case FileFailure::notRegularFile:
      what = "not a regular file";
      break;
    case FileFailure::tooLarge:
      what = "larger than " + std::to_string(limit) + " bytes";
      break;
    case FileFailure::linkInPlace:
      what = "a symbolic link is in its place";
      break;
    case FileFailure::foreignFolder:
      what = "owned by another user";
      break;
  }
  return operation + " " + path + ": " + what;
}

}  // namespace

// The base class is initialised before the members, so the log line is built while path and
// operation still hold their text; the moves come after.
FileStoreError::FileStoreError(std::string path, std::string operation, int code,
                               FileFailure failure, std::uint64_t limit)
    : std::runtime_error(describe(path, operation, code, failure, limit)),
      path_(std::move(path)),
      operation_(std::move(operation)),
      code_(code),
      failure_(failure),
      limit_(limit) {}

std::string FileStoreError::reasonText() const {
  switch (failure_) {
    case FileFailure::notRegularFile:
      return tr("это не обычный файл");
    // Adding one byte less than a mebibyte before dividing rounds up: 16777216 gives 16, and
    // 16777217 gives 17.
    case FileFailure::tooLarge:
      // Limits are whole mebibytes; any other is shown rounded up.
      return tr("файл больше %@ МиБ", std::to_string((limit_ + kMebibyte - 1) / kMebibyte));
    case FileFailure::linkInPlace:
      return tr("на этом месте символьная ссылка, а по ссылкам служба не идёт");
    case FileFailure::foreignFolder:
      return tr("папка принадлежит другому пользователю");
    case FileFailure::system:
      break;
  }
  return systemErrorText(code_);
}

std::string FileStoreError::userText() const {
  // Tested before the operation, since this sentence already holds the reason and would otherwise
  // be wrapped in a second one.
  if (failure_ == FileFailure::foreignFolder)
    return tr(
        "папка %@ принадлежит другому пользователю, а служба пользуется только своими папками",
        path_);
  if (operation_ == "read") return tr("файл %@ не прочитан: %@", path_, reasonText());
  if (operation_ == "mkdir") return tr("папка %@ не создана: %@", path_, reasonText());
  if (operation_ == "remove") return tr("файл %@ не удалён: %@", path_, reasonText());
  // Every other step, such as "write", "rename" or "copy", is told as a file not written.
  return tr("файл %@ не записан: %@", path_, reasonText());
}

std::optional<std::string> FileStoring::readText(const std::string& path, std::uint64_t maxBytes) {
  std::optional<Bytes> bytes;
  try {
    bytes = readBytes(path, maxBytes);
  } catch (const FileStoreError&) {
    // Only the store's own error becomes none; any other exception passes through to the caller.
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  std::string text = toString(*bytes);
  // An empty file yields an empty text, which differs from none.
  if (!isValidUTF8(text)) return std::nullopt;
  return text;
}

}  // namespace pelorin
