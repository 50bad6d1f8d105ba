#pragma once

#include "core/platform/file_storing.h"

namespace pelorin {

// The file store of every program: plain POSIX calls, no state but
// whether reads follow a symbolic link in the file's place. The service's
// store refuses one (FileFailure::linkInPlace): a link planted under its
// root must never lead a root service elsewhere. A user's programs follow
// their own links (a profiles file linked from the user's dotfiles).
//
// `write` puts the bytes into ".<name>.<pid>.tmp" beside the target (created
// exclusively, never through a link, with the mode), sets the exact mode,
// flushes it to disk, renames it over the target and flushes the folder, so
// a crash leaves the old file or the new one, never a torn or wider one.
class LocalFileStore : public FileStoring {
 public:
  enum class LinkReads : unsigned char { followed, refused };
  explicit LocalFileStore(LinkReads links = LinkReads::followed) : links_(links) {}

  std::optional<Bytes> readBytes(const std::string& path, std::uint64_t maxBytes) override;
  void write(std::span<const std::uint8_t> bytes, const std::string& path,
             std::uint32_t mode) override;
  // Without the two flushes.
  void writeShortLived(std::span<const std::uint8_t> bytes, const std::string& path,
                       std::uint32_t mode) override;
  void remove(const std::string& path) override;
  std::vector<std::string> list(const std::string& folder) override;
  bool exists(const std::string& path) override;
  void createDirectory(const std::string& path, std::uint32_t mode) override;
  void moveWithoutReplacing(const std::string& from, const std::string& to) override;
  void copyWithoutReplacing(const std::string& from, const std::string& to,
                            std::uint32_t mode) override;

  // Makes the folders of `path` below `root` (taken as it is named, and
  // made as createDirectory would when missing), each missing one with
  // exactly the mode, from the root down with openat and without following
  // any link: a symbolic link where a folder should be, the root included,
  // is refused (FileFailure::linkInPlace, naming it), so a link planted
  // under the root never leads elsewhere; a folder on the way (the root
  // included) that belongs to another user than this process's is refused
  // too (FileFailure::foreignFolder, naming it).
  static void createDirectoryBeneath(const std::string& root, const std::string& path,
                                     std::uint32_t mode);
  // The same walk over the folders of `path` that exist, making none: the
  // first missing one ends it without a failure.
  static void checkFoldersBeneath(const std::string& root, const std::string& path);

  // The temporary name `write` uses for a target: /a/b.json -> /a/.b.json.<pid>.tmp.
  static std::string temporaryPath(const std::string& path);

 private:
  // O_NOFOLLOW when links are refused.
  int readFlags() const;

  LinkReads links_;
};

}  // namespace pelorin
