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

// What made a file operation fail.
enum class FileFailure : unsigned char {
  system,          // a system call failed with the error number `code`
  notRegularFile,  // a folder, FIFO, socket or device lies where a file was read
  tooLarge,        // the file is longer than the reader's limit (`code` is EFBIG)
  linkInPlace,     // a symbolic link lies where a folder or file was to be made or read
  foreignFolder,   // a folder the service was to use belongs to another user
};

// A failed file operation: the step ("mkdir", "read", "write", "rename",
// "copy", "remove"), the file it was about (the caller's path, never a temporary file
// of the store), the system's error number and the kind of failure. Its
// `what` is a technical line for logs ("write /var/lib/x/state.json: No
// space left on device"); `userText` says the same in the user's language.
class FileStoreError : public std::runtime_error {
 public:
  FileStoreError(std::string path, std::string operation, int code,
                 FileFailure failure = FileFailure::system, std::uint64_t limit = 0);

  const std::string& path() const { return path_; }
  const std::string& operation() const { return operation_; }
  int code() const { return code_; }
  FileFailure failure() const { return failure_; }
  // For tooLarge: the reader's limit in bytes.
  std::uint64_t limit() const { return limit_; }

  // Why, for the user, without the path: "на диске нет места", "это не
  // обычный файл", "файл больше 16 МиБ".
  std::string reasonText() const;
  // The whole failure for the user, naming the file: "файл %@ не записан: %@",
  // "файл %@ не прочитан: %@", "папка %@ не создана: %@"; a folder of
  // another user: "папка %@ принадлежит другому пользователю, а служба
  // пользуется только своими папками".
  std::string userText() const;

 private:
  std::string path_;
  std::string operation_;
  int code_;
  FileFailure failure_;
  std::uint64_t limit_;
};

// Reading, atomic writing, listing and creating files and folders. The
// engine and the stores go through it, never the file system directly, so
// tests can hand them a fake. Every implementation may be called from
// several threads at once; writes of one path must be serialised by the
// caller.
class FileStoring {
 public:
  virtual ~FileStoring() = default;

  // The whole file, of at most `maxBytes`. None only when no file is there
  // (ENOENT). Anything else throws FileStoreError ("read"): `notRegularFile`
  // for a folder, FIFO, socket or device (opened without blocking, so none
  // of them can hang the reader), `tooLarge` for a longer file (nothing past
  // the limit is read), `system` for every failure of the system (EACCES,
  // EMFILE, EIO and the like).
  virtual std::optional<Bytes> readBytes(const std::string& path, std::uint64_t maxBytes) = 0;

  // Replaces the file as a whole: readers see the old contents or the new,
  // never a mixture, and the new file has exactly `mode` (never wider, not
  // even for a moment). Throws FileStoreError; the old file then stays.
  virtual void write(std::span<const std::uint8_t> bytes, const std::string& path,
                     std::uint32_t mode) = 0;

  // `write` for a file that lives only for a moment: its reader takes it
  // and it is removed at once, so no crash can leave it needed. Whole and
  // with exactly `mode` as with `write`, but not forced out to the disk.
  virtual void writeShortLived(std::span<const std::uint8_t> bytes, const std::string& path,
                               std::uint32_t mode) {
    write(bytes, path, mode);
  }

  // Removes a file; a missing file or any failure is ignored.
  virtual void remove(const std::string& path) = 0;

  // The names of the folder's entries, sorted. Throws std::system_error when
  // the folder cannot be read.
  virtual std::vector<std::string> list(const std::string& folder) = 0;

  virtual bool exists(const std::string& path) = 0;

  // Creates the folder and its missing parents with `mode`; an existing
  // folder is left as it is. Throws FileStoreError ("mkdir") naming the
  // folder that could not be made: EEXIST when a non-folder is in the way.
  virtual void createDirectory(const std::string& path, std::uint32_t mode) = 0;

  // Moves a file (or whatever lies at the name) to a new name in the same
  // file system; never replaces anything there (EEXIST). Throws
  // FileStoreError ("rename").
  virtual void moveWithoutReplacing(const std::string& from, const std::string& to) = 0;

  // Copies a regular file into a new file `to` with `mode`, piece by piece;
  // never replaces anything there. Throws FileStoreError ("copy").
  virtual void copyWithoutReplacing(const std::string& from, const std::string& to,
                                    std::uint32_t mode) = 0;

  // The file decoded as strict UTF-8; none when it is missing, unreadable,
  // longer than `maxBytes` or not valid UTF-8 (never a repaired text).
  std::optional<std::string> readText(const std::string& path, std::uint64_t maxBytes);

  // Writes the text's UTF-8 bytes with `write`. Every failure of a write
  // is a FileStoreError about `path` itself.
  void writeText(std::string_view text, const std::string& path, std::uint32_t mode) {
    write(bytesOf(text), path, mode);
  }
};

}  // namespace pelorin
