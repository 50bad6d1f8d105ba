#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"

namespace pelorin {

// A failed file operation: the step ("mkdir", "open", "read", "write",
// "rename", "fsync"), the path handed to the system and the system's error
// number. Its text is "write /var/lib/x/state.json: No space left on device".
class FileStoreError : public std::runtime_error {
 public:
  FileStoreError(std::string path, std::string operation, int code);

  const std::string& path() const { return path_; }
  const std::string& operation() const { return operation_; }
  int code() const { return code_; }

 private:
  std::string path_;
  std::string operation_;
  int code_;
};

// Reading, atomic writing, listing and creating files and folders. The
// engine and the stores go through it, never the file system directly, so
// tests can hand them a fake. Every implementation may be called from
// several threads at once; writes of one path must be serialised by the
// caller.
class FileStoring {
 public:
  virtual ~FileStoring() = default;

  // The whole file. None only when no file is there (ENOENT); a file that
  // exists but cannot be read throws FileStoreError ("read").
  virtual std::optional<Bytes> readBytes(const std::string& path) = 0;

  // Replaces the file as a whole: readers see the old contents or the new,
  // never a mixture, and the new file has exactly `mode` (never wider, not
  // even for a moment). Throws FileStoreError; the old file then stays.
  virtual void write(std::span<const std::uint8_t> bytes, const std::string& path, std::uint32_t mode) = 0;

  // Removes a file; a missing file or any failure is ignored.
  virtual void remove(const std::string& path) = 0;

  // The names of the folder's entries, sorted. Throws std::system_error when
  // the folder cannot be read.
  virtual std::vector<std::string> list(const std::string& folder) = 0;

  virtual bool exists(const std::string& path) = 0;

  // Creates the folder and its missing parents with `mode`; an existing
  // folder is left as it is. Throws FileStoreError ("mkdir", EEXIST) when a
  // non-folder is in the way, std::system_error when creating fails.
  virtual void createDirectory(const std::string& path, std::uint32_t mode) = 0;

  // Moves a file to a new name in the same file system; never replaces
  // anything there (EEXIST). Throws FileStoreError ("rename").
  virtual void moveWithoutReplacing(const std::string& from, const std::string& to) = 0;

  // Copies a file into a new file `to` with `mode`; never replaces anything
  // there. Throws FileStoreError.
  virtual void copyWithoutReplacing(const std::string& from, const std::string& to, std::uint32_t mode) = 0;

  // The file decoded as strict UTF-8; none when it is missing, unreadable or
  // not valid UTF-8 (never a repaired text).
  std::optional<std::string> readText(const std::string& path);

  // Writes the text's UTF-8 bytes with `write`.
  void writeText(std::string_view text, const std::string& path, std::uint32_t mode) {
    write(bytesOf(text), path, mode);
  }
};

}  // namespace pelorin
