#include "core/store/local_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#include "core/base/file_descriptor.h"

namespace pelorin {

namespace {

// The folder part of a path, for the directory flush: "." for a bare name.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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
// `file` is the entry whose change is flushed, named in the error.
void flushFolder(const std::string& file) {
  FileDescriptor fd(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  int error = fsyncRetrying(fd.get());
  if (error == EIO) throw FileStoreError(file, "write", error);
}

// Fills a freshly created file: write, exact mode, flush (when `flush`),
// close. Returns 0 or the errno of the failed step.
int fillNewFile(FileDescriptor& fd, std::span<const std::uint8_t> bytes, std::uint32_t mode,
                bool flush) {
  if (int error = writeAll(fd.get(), bytes)) return error;
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return errno;
  if (flush) {
    if (int error = fsyncRetrying(fd.get())) return error;
  }
  return fd.close();
}

// The temporary file renamed over the target, flushed with its folder
// when `flush` is set.
void replaceWhole(std::span<const std::uint8_t> bytes, const std::string& path, std::uint32_t mode,
                  bool flush) {
  std::string temporary = LocalFileStore::temporaryPath(path);
  ::unlink(temporary.c_str());  // left by a crash of an earlier write of this process id
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(mode)));
  // Failures name the target: the temporary file is the store's own affair.
  if (!fd.valid()) throw FileStoreError(path, "write", errno);
  if (int error = fillNewFile(fd, bytes, mode, flush)) {
    fd.close();
    ::unlink(temporary.c_str());
    throw FileStoreError(path, "write", error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw FileStoreError(path, "rename", error);
  }
  if (flush) flushFolder(path);
}

// The failure of opening `path` for reading; where links are refused, a
// link in its place is named as one.
FileStoreError readFailure(const std::string& path, const std::string& operation, int error,
                           LocalFileStore::LinkReads links) {
  struct stat info {};
  if (links == LocalFileStore::LinkReads::refused && error == ELOOP &&
      ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    return FileStoreError(path, operation, error, FileFailure::linkInPlace);
  return FileStoreError(path, operation, error);
}

}  // namespace

std::string LocalFileStore::temporaryPath(const std::string& path) {
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + ".tmp";
}

int LocalFileStore::readFlags() const {
  return O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links_ == LinkReads::refused ? O_NOFOLLOW : 0);
}

std::optional<Bytes> LocalFileStore::readBytes(const std::string& path, std::uint64_t maxBytes) {
  // Non-blocking open, so a FIFO in the file's place cannot hang the reader.
  FileDescriptor fd(::open(path.c_str(), readFlags()));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw readFailure(path, "read", errno, links_);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw FileStoreError(path, "read", errno);
  if (!S_ISREG(info.st_mode))
    throw FileStoreError(path, "read", EINVAL, FileFailure::notRegularFile);
  const auto tooLarge = [&] {
    return FileStoreError(path, "read", EFBIG, FileFailure::tooLarge, maxBytes);
  };
  const auto statedSize = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (statedSize > maxBytes) throw tooLarge();
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(statedSize));
  std::uint8_t buffer[65536];
  while (true) {
    // Never more than one byte past the limit, even when the file grows.
    const std::uint64_t left = maxBytes - std::min<std::uint64_t>(bytes.size(), maxBytes);
    const std::uint64_t room = left == std::numeric_limits<std::uint64_t>::max() ? left : left + 1;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room));
    ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileStoreError(path, "read", errno);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (bytes.size() > maxBytes) throw tooLarge();
  }
  return bytes;
}

void LocalFileStore::write(std::span<const std::uint8_t> bytes, const std::string& path,
                           std::uint32_t mode) {
  replaceWhole(bytes, path, mode, true);
}

void LocalFileStore::writeShortLived(std::span<const std::uint8_t> bytes, const std::string& path,
                                     std::uint32_t mode) {
  replaceWhole(bytes, path, mode, false);
}

void LocalFileStore::remove(const std::string& path) {
  ::unlink(path.c_str());
}

std::vector<std::string> LocalFileStore::list(const std::string& folder) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr)
    throw std::system_error(errno, std::generic_category(), "list " + folder);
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
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void LocalFileStore::createDirectory(const std::string& path, std::uint32_t mode) {
  struct stat info {};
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
      throw FileStoreError(prefix, "mkdir", errno);
    } else if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw FileStoreError(prefix, "mkdir", ENOTDIR);
    }
    position = end == std::string::npos ? end : path.find_first_not_of('/', end);
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

namespace {

// The folder `name` in `parent` (a whole path with AT_FDCWD), opened
// without following a link and proved to be this process's user's own;
// `reached` names it in a failure. An invalid descriptor, with errno set,
// when nothing is there.
FileDescriptor openOwnFolder(int parent, const std::string& name, const std::string& reached) {
  FileDescriptor folder(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    const int error = errno;
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      throw FileStoreError(reached, "mkdir", ELOOP, FileFailure::linkInPlace);
    if (error == ENOENT) {
      errno = ENOENT;
      return folder;
    }
    throw FileStoreError(reached, "mkdir", error == ELOOP ? ENOTDIR : error);
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) throw FileStoreError(reached, "mkdir", errno);
  if (info.st_uid != ::geteuid())
    throw FileStoreError(reached, "mkdir", EPERM, FileFailure::foreignFolder);
  return folder;
}

// Walks the folders of `path` below `root` from the root down, each opened
// by openOwnFolder; with `mode`, each missing one is made with exactly it
// (the root as createDirectory would make it), else the walk ends quietly
// at the first missing one. The folder reached last keeps `mode`.
void walkBeneath(const std::string& root, const std::string& path,
                 std::optional<std::uint32_t> mode) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (path != base && !path.starts_with(base == "/" ? base : base + "/"))
    throw FileStoreError(path, "mkdir", EINVAL);
  FileDescriptor folder = openOwnFolder(AT_FDCWD, base, base);
  if (!folder.valid()) {
    if (!mode) return;
    // A root that is not there yet is made as named, as any other folder.
    LocalFileStore().createDirectory(base, *mode);
    folder = openOwnFolder(AT_FDCWD, base, base);
    if (!folder.valid()) throw FileStoreError(base, "mkdir", ENOENT);
  }
  std::string reached = base == "/" ? "" : base;
  std::size_t position = path.find_first_not_of('/', base.size());
  while (position != std::string::npos) {
    const std::size_t end = path.find('/', position);
    const std::string name = path.substr(position, end == std::string::npos ? end : end - position);
    reached += "/" + name;
    bool made = false;
    if (mode) {
      made = ::mkdirat(folder.get(), name.c_str(), static_cast<mode_t>(*mode)) == 0;
      if (!made && errno != EEXIST) throw FileStoreError(reached, "mkdir", errno);
    }
    FileDescriptor next = openOwnFolder(folder.get(), name, reached);
    if (!next.valid()) {
      if (!mode) return;
      throw FileStoreError(reached, "mkdir", ENOENT);
    }
    if (made) ::fchmod(next.get(), static_cast<mode_t>(*mode));
    folder = std::move(next);
    position = end == std::string::npos ? end : path.find_first_not_of('/', end);
  }
  if (mode) ::fchmod(folder.get(), static_cast<mode_t>(*mode));
}

}  // namespace

void LocalFileStore::createDirectoryBeneath(const std::string& root, const std::string& path,
                                            std::uint32_t mode) {
  walkBeneath(root, path, mode);
}

void LocalFileStore::checkFoldersBeneath(const std::string& root, const std::string& path) {
  walkBeneath(root, path, std::nullopt);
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
  flushFolder(to);
}

void LocalFileStore::copyWithoutReplacing(const std::string& from, const std::string& to,
                                          std::uint32_t mode) {
  FileDescriptor source(::open(from.c_str(), readFlags()));
  if (!source.valid()) {
    const FileStoreError failure = readFailure(from, "copy", errno, links_);
    if (failure.failure() == FileFailure::linkInPlace) throw failure;
    throw FileStoreError(to, "copy", failure.code());
  }
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) throw FileStoreError(to, "copy", errno);
  if (!S_ISREG(info.st_mode))
    throw FileStoreError(from, "copy", EINVAL, FileFailure::notRegularFile);
  FileDescriptor fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(mode)));
  if (!fd.valid()) throw FileStoreError(to, "copy", errno);
  // Piece by piece: a copy costs one buffer, whatever the file's size.
  const auto fail = [&](int error) {
    fd.close();
    ::unlink(to.c_str());  // ours: created exclusively above
    return FileStoreError(to, "copy", error);
  };
  std::uint8_t buffer[65536];
  while (true) {
    ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw fail(errno);
    }
    if (got == 0) break;
    if (int error = writeAll(fd.get(), {buffer, static_cast<std::size_t>(got)})) throw fail(error);
  }
  if (int error = fillNewFile(fd, {}, mode, true)) throw fail(error);
  flushFolder(to);
}

}  // namespace pelorin
