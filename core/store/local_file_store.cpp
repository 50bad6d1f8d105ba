#include "core/store/local_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace pelorin {

namespace {

// The folder part of a path, for the directory flush: "." for a bare name.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes a descriptor once, whatever happens.
class CheckedCloseDescriptor {
 public:
  explicit CheckedCloseDescriptor(int fd) : fd_(fd) {}
  ~CheckedCloseDescriptor() { close(); }
  CheckedCloseDescriptor(const CheckedCloseDescriptor&) = delete;
  CheckedCloseDescriptor& operator=(const CheckedCloseDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Returns 0 or the errno of a failed close.
  int close() {
    if (fd_ < 0) return 0;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes everything; returns 0 or the errno of the failed call.
int writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

int fsyncRetrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes a folder's entries after a rename. Folders that cannot be opened
// or file systems that cannot flush them (EINVAL) are let be; an I/O error
// is reported.
void flushFolder(const std::string& folder) {
  CheckedCloseDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  int error = fsyncRetrying(fd.get());
  if (error == EIO) throw FileStoreError(folder, "fsync", error);
}

// Fills a freshly created file: write, exact mode, flush, close. Returns 0
// or the errno of the failed step.
int fillNewFile(CheckedCloseDescriptor& fd, std::span<const std::uint8_t> bytes, std::uint32_t mode) {
  if (int error = writeAll(fd.get(), bytes)) return error;
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return errno;
  if (int error = fsyncRetrying(fd.get())) return error;
  return fd.close();
}

}  // namespace

std::string LocalFileStore::temporaryPath(const std::string& path) {
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + ".tmp";
}

std::optional<Bytes> LocalFileStore::readBytes(const std::string& path) {
  // Non-blocking open, so a FIFO in the file's place cannot hang the reader.
  CheckedCloseDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw FileStoreError(path, "read", errno);
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) throw FileStoreError(path, "read", errno);
  if (!S_ISREG(info.st_mode)) throw FileStoreError(path, "read", S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
  std::uint8_t buffer[65536];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileStoreError(path, "read", errno);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

void LocalFileStore::write(std::span<const std::uint8_t> bytes, const std::string& path, std::uint32_t mode) {
  std::string temporary = temporaryPath(path);
  ::unlink(temporary.c_str());  // left by a crash of an earlier write of this process id
  CheckedCloseDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(mode)));
  if (!fd.valid()) throw FileStoreError(temporary, "open", errno);
  if (int error = fillNewFile(fd, bytes, mode)) {
    fd.close();
    ::unlink(temporary.c_str());
    throw FileStoreError(path, "write", error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw FileStoreError(path, "rename", error);
  }
  flushFolder(folderOf(path));
}

void LocalFileStore::remove(const std::string& path) { ::unlink(path.c_str()); }

std::vector<std::string> LocalFileStore::list(const std::string& folder) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) throw std::system_error(errno, std::generic_category(), "list " + folder);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(directory)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int error = errno;
  ::closedir(directory);
  if (error != 0) throw std::system_error(error, std::generic_category(), "list " + folder);
  std::sort(names.begin(), names.end());
  return names;
}

bool LocalFileStore::exists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

void LocalFileStore::createDirectory(const std::string& path, std::uint32_t mode) {
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return;
    throw FileStoreError(path, "mkdir", EEXIST);
  }
  // Create each missing folder from the top down, each with exactly the mode.
  std::size_t position = path.find_first_not_of('/');
  while (position != std::string::npos) {
    std::size_t end = path.find('/', position);
    std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) {
      ::chmod(prefix.c_str(), static_cast<mode_t>(mode));
    } else if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "mkdir " + prefix);
    } else if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw std::system_error(ENOTDIR, std::generic_category(), "mkdir " + prefix);
    }
    position = end == std::string::npos ? end : path.find_first_not_of('/', end);
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

void LocalFileStore::moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    if (error != EINVAL && error != ENOSYS) throw FileStoreError(to, "rename", error);
    // File systems without the no-replace rename: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) throw FileStoreError(to, "rename", errno);
    if (::unlink(from.c_str()) != 0) {
      error = errno;
      ::unlink(to.c_str());
      throw FileStoreError(from, "rename", error);
    }
  }
  flushFolder(folderOf(to));
}

void LocalFileStore::copyWithoutReplacing(const std::string& from, const std::string& to, std::uint32_t mode) {
  std::optional<Bytes> bytes = readBytes(from);
  if (!bytes) throw FileStoreError(from, "read", ENOENT);
  CheckedCloseDescriptor fd(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.valid()) throw FileStoreError(to, "open", errno);
  if (int error = fillNewFile(fd, *bytes, mode)) {
    fd.close();
    ::unlink(to.c_str());  // ours: created exclusively above
    throw FileStoreError(to, "write", error);
  }
  flushFolder(folderOf(to));
}

}  // namespace pelorin
