/*
 * Walks one directory, without descending, and takes the group and other permissions off regular
 * files named like logs. Type, mode and change all go through one open descriptor, so they concern
 * the same file.
 */
#include "core/log/earlier_log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "core/base/file_descriptor.h"

namespace pelorin::EarlierLogFiles {

namespace {

bool isLogName(std::string_view name) {
  return name.starts_with("watchdog.log") ||
         (name.starts_with("connection-") && name.find(".log") != std::string_view::npos);
}

}  // namespace

int withhold(const std::string& directory) {
  const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return 0;
  }
  int closed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (!isLogName(entry->d_name)) continue;
    // O_NONBLOCK keeps a FIFO with a log's name from stalling the loop until a writer comes.
    const FileDescriptor file(
        ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if ((info.st_mode & 077) == 0) continue;
    // Keeps only the owner's bits: 0644 becomes 0600.
    if (::fchmod(file.get(), info.st_mode & 0700) == 0) ++closed;
  }
  ::closedir(listing);  // closes the folder too
  return closed;
}

}  // namespace pelorin::EarlierLogFiles
