#include "core/log/rotating_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/log/log_files.h"

namespace pelorin {

namespace {

constexpr mode_t kLogFileMode = 0644;
// Log files are never followed through a link and never leak into children.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Writes every byte, going on after interruptions and short writes; returns
// how many bytes reached the file.
std::int64_t writeAll(int handle, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(handle, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    written += static_cast<std::size_t>(result);
  }
  return static_cast<std::int64_t>(written);
}

}  // namespace

RotatingLogFile::RotatingLogFile(std::string path, std::int64_t maxBytes, std::int64_t rotatedCount)
    : path_(std::move(path)),
      maxBytes_(maxBytes),
      rotatedCount_(std::clamp<std::int64_t>(rotatedCount, 0, kMaxRotatedCount)) {}

RotatingLogFile::~RotatingLogFile() { closeHandle(); }

void RotatingLogFile::append(std::string_view line) {
  std::string bytes(line);
  if (bytes.empty() || bytes.back() != '\n') bytes.push_back('\n');
  const auto count = static_cast<std::int64_t>(bytes.size());

  std::lock_guard guard(lock_);
  if (handle_ < 0) open();
  // Checked before writing, so no line takes a file past the limit, except a
  // line written into an empty file.
  if (size_ > 0 && size_ + count > maxBytes_) rotate();
  if (handle_ < 0) return;  // the line is lost
  size_ += writeAll(handle_, bytes);
}

void RotatingLogFile::removeRotated() {
  std::lock_guard guard(lock_);
  for (std::int64_t i = 1; i <= std::max<std::int64_t>(rotatedCount_, 1); ++i) {
    ::unlink(copyPath(i).c_str());
  }
}

void RotatingLogFile::open() {
  handle_ = ::open(path_.c_str(), kOpenFlags | O_CREAT | O_EXCL, kLogFileMode);
  if (handle_ >= 0) {
    ::fchmod(handle_, kLogFileMode);  // whatever the process's umask
  } else if (errno == EEXIST) {
    handle_ = ::open(path_.c_str(), kOpenFlags);
  }
  size_ = 0;
  if (handle_ < 0) return;
  const off_t end = ::lseek(handle_, 0, SEEK_END);
  if (end > 0) size_ = end;
}

void RotatingLogFile::rotate() {
  closeHandle();
  if (rotatedCount_ < 1) {
    ::unlink(path_.c_str());
  } else {
    ::unlink(copyPath(rotatedCount_).c_str());
    for (std::int64_t i = rotatedCount_ - 1; i >= 1; --i) {
      const std::string from = copyPath(i);
      if (exists(from)) std::rename(from.c_str(), copyPath(i + 1).c_str());
    }
    std::rename(path_.c_str(), copyPath(1).c_str());
  }
  open();
}

void RotatingLogFile::closeHandle() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

std::string RotatingLogFile::copyPath(std::int64_t index) const { return LogFiles::rotatedCopy(path_, index); }

}  // namespace pelorin
