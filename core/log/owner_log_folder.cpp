/*
 * Opens or makes a single folder by its name within its parent, then checks and corrects owner and
 * mode through the open descriptor alone. A step that fails ends in a text and no descriptor. The
 * owner is settled before the mode, and the folder is handed out only after both.
 */
#include "core/log/owner_log_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/platform/system_error_text.h"
#include "core/text/l10n.h"

namespace pelorin::OwnerLogFolder {

namespace {

constexpr mode_t kFolderMode = 0700;

Opening failure(std::string text) {
  Opening opening;
  opening.failure = std::move(text);
  return opening;
}

}  // namespace

Opening open(const std::string& path, std::uint32_t owner) {
  const std::filesystem::path folder(path);
  std::string parentPath = folder.parent_path().string();
  if (parentPath.empty()) parentPath = ".";
  const std::string name = folder.filename().string();
  const FileDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return failure(systemErrorText(errno));
  // An existing name is no failure here: what it stands for is judged after opening.
  if (::mkdirat(parent.get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST)
    return failure(systemErrorText(errno));
  // Never through a link: whatever the name stands for is looked at through
  // the descriptor, so nothing changed in between is ever handed over.
  FileDescriptor opened(
      ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) {
    return failure(errno == ELOOP || errno == ENOTDIR ? tr("это не каталог")
                                                      : systemErrorText(errno));
  }
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return failure(systemErrorText(errno));
  if (info.st_uid != owner) {
    // Only a folder of the effective user is given away; the group of -1 below leaves its group
    // unchanged.
    if (info.st_uid != ::geteuid()) return failure(tr("он принадлежит другому пользователю"));
    if (::fchown(opened.get(), owner, static_cast<gid_t>(-1)) != 0)
      return failure(systemErrorText(errno));
  }
  // The mask includes the setuid, setgid and sticky bits, so 02700 is reset to 0700 as well.
  if ((info.st_mode & 07777) != kFolderMode && ::fchmod(opened.get(), kFolderMode) != 0)
    return failure(systemErrorText(errno));
  Opening opening;
  opening.folder = std::move(opened);
  return opening;
}

}  // namespace pelorin::OwnerLogFolder
