#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/platform/file_storing.h"
#include "core/sync/settings_document.h"

namespace pelorin {

// Reading and writing settings files on disk for export and import. The
// file holds every password and key: it is written for its owner only.
namespace SettingsFile {

// A file to import is refused past this size, before anything past it is read.
inline constexpr std::uint64_t kMaxImportBytes = 8 * 1048576;
// Exported files and their temporary files.
inline constexpr std::uint32_t kExportMode = 0600;

struct Failure {
  enum class Kind : std::uint8_t {
    invalidArguments,  // the path is not a full path
    failed,            // the file could not be written, read or parsed
  };
  Kind kind = Kind::failed;
  std::string message;  // in the current language
  friend bool operator==(const Failure&, const Failure&) = default;
};

// Export and import take full paths only ("/..."); none when the path is one.
std::optional<Failure> checkPath(const std::string& path);

// Writes the bytes of an export atomically with mode 0600: an existing file
// is replaced whole or not at all. None on success.
std::optional<Failure> write(FileStoring& files, const std::string& path, std::string_view bytes);

// Reads and parses a file to import: a regular file of at most 8 MiB. A
// parse failure's text ends with "Текущие настройки не изменились.".
std::variant<SettingsDocument, Failure> read(FileStoring& files, const std::string& path);

// Why a file could not be read, for the user.
std::string fileProblem(const FileStoreError& error);

}  // namespace SettingsFile

}  // namespace pelorin
