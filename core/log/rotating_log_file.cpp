#include "core/log/rotating_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/base/utf8.h"
#include "core/log/log_files.h"
#include "core/platform/system_error_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr mode_t kLogFileMode = 0644;
// Log files are never followed through a link, never leak into children,
// and never block the writer (a FIFO in their place would).
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr std::string_view kCutMark = "…";
// The open error of a file that opened but is not a regular file.
constexpr int kNotRegularFile = -1;

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The line as written: one line feed at its end, at most `limit` bytes in
// all. A longer line is cut before a character (never inside one) and ends
// in the cut mark.
std::string logLineBytes(std::string_view line, std::size_t limit) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.size() + 1 <= limit) return std::string(line) + '\n';
  const std::size_t cut = utf8CutBefore(line, limit - kCutMark.size() - 1);
  return std::string(line.substr(0, cut)) + std::string(kCutMark) + '\n';
}

struct WriteOutcome {
  std::size_t written = 0;
  int error = 0;  // why the write stopped short
};

// Writes every byte, going on after interruptions and short writes.
WriteOutcome writeAll(int handle, std::string_view bytes) {
  WriteOutcome outcome;
  while (outcome.written < bytes.size()) {
    const ssize_t result =
        ::write(handle, bytes.data() + outcome.written, bytes.size() - outcome.written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      outcome.error = result < 0 ? errno : EIO;
      break;
    }
    outcome.written += static_cast<std::size_t>(result);
  }
  return outcome;
}

std::int64_t fileSize(int handle, std::int64_t otherwise) {
  struct stat info {};
  return ::fstat(handle, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : otherwise;
}

}  // namespace

RotatingLogFile::RotatingLogFile(std::string path, std::int64_t maxBytes, std::int64_t rotatedCount,
                                 Report report)
    : path_(std::move(path)),
      maxBytes_(maxBytes),
      rotatedCount_(std::clamp<std::int64_t>(rotatedCount, 0, kMaxRotatedCount)),
      report_(std::move(report)) {}

RotatingLogFile::~RotatingLogFile() {
  closeHandle();
}

void RotatingLogFile::reportOnStandardError(const std::string& text) {
  const std::string line = text + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

void RotatingLogFile::append(std::string_view line) {
  const std::string bytes = logLineBytes(line, kMaxLineBytes);
  const auto count = static_cast<std::int64_t>(bytes.size());

  std::lock_guard guard(lock_);
  if (handle_ < 0) open();
  // Checked before writing, so no line takes a file past the limit, except a
  // line written into an empty file.
  if (handle_ >= 0 && size_ > 0 && size_ + count > maxBytes_) rotate();
  if (handle_ < 0) {
    // ENXIO: a FIFO that nobody reads.
    const bool notRegular = openError_ == kNotRegularFile || openError_ == ENXIO;
    failed(notRegular ? tr("это не обычный файл") : systemErrorText(openError_));
    return;
  }
  const std::int64_t before = fileSize(handle_, size_);
  const WriteOutcome outcome = writeAll(handle_, bytes);
  if (outcome.written == bytes.size()) {
    size_ = before + count;
    reported_ = false;
    return;
  }
  // Cut short (a full disk): take the piece back out, or at least end its
  // line, so the next line starts on a line of its own.
  if (outcome.written > 0 && ::ftruncate(handle_, static_cast<off_t>(before)) != 0)
    writeAll(handle_, "\n");
  size_ = fileSize(handle_, before);
  failed(systemErrorText(outcome.error));
}

void RotatingLogFile::removeRotated() {
  std::lock_guard guard(lock_);
  for (std::int64_t i = 1; i <= std::max<std::int64_t>(rotatedCount_, 1); ++i) {
    ::unlink(copyPath(i).c_str());
  }
}

void RotatingLogFile::open() {
  size_ = 0;
  openError_ = 0;
  handle_ = ::open(path_.c_str(), kOpenFlags | O_CREAT | O_EXCL, kLogFileMode);
  if (handle_ >= 0) {
    ::fchmod(handle_, kLogFileMode);  // whatever the process's umask
  } else if (errno == EEXIST) {
    handle_ = ::open(path_.c_str(), kOpenFlags);
  }
  if (handle_ < 0) {
    openError_ = errno;
    return;
  }
  struct stat info {};
  if (::fstat(handle_, &info) != 0) {
    openError_ = errno;
  } else if (!S_ISREG(info.st_mode)) {
    openError_ = kNotRegularFile;
  }
  if (openError_ != 0) {
    closeHandle();
    return;
  }
  size_ = static_cast<std::int64_t>(info.st_size);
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

void RotatingLogFile::failed(const std::string& reason) {
  if (reported_) return;
  reported_ = true;
  if (report_) {
    report_(tr("Журнал %@ не записывается: %@. Его строки теряются, пока это не исправлено.", path_,
               reason));
  }
}

std::string RotatingLogFile::copyPath(std::int64_t index) const {
  return LogFiles::rotatedCopy(path_, index);
}

}  // namespace pelorin
