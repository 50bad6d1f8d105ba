#include "core/log/rotating_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/base/utf8.h"
#include "core/log/log_files.h"
#include "core/log/owner_log_folder.h"
#include "core/platform/system_error_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr mode_t kLogFileMode = 0600;
// Log files are never followed through a link, never leak into children,
// and never block the writer (a FIFO in their place would).
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr std::string_view kCutMark = "…";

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
                                 Report report, std::optional<std::uint32_t> owner)
    : path_(std::move(path)),
      maxBytes_(maxBytes),
      rotatedCount_(std::clamp<std::int64_t>(rotatedCount, 0, kMaxRotatedCount)),
      report_(std::move(report)),
      owner_(owner) {}

RotatingLogFile::~RotatingLogFile() {
  closeHandle();
}

void RotatingLogFile::reportOnStandardError(const std::string& text) {
  const std::string line = text + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

void RotatingLogFile::append(std::string_view line) {
  std::lock_guard guard(lock_);
  Pending pending;
  take(line, pending);
  write(pending);
}

void RotatingLogFile::appendLines(const std::vector<std::string>& lines) {
  std::lock_guard guard(lock_);
  Pending pending;
  for (const std::string& line : lines) take(line, pending);
  write(pending);
}

// The line joins the pending ones; when it would take a non-empty file past
// the limit, those are written first and the file rotates. Checked before
// writing, so no line takes a file past the limit, except a line written
// into an empty file.
void RotatingLogFile::take(std::string_view line, Pending& pending) {
  const std::string bytes = logLineBytes(line, kMaxLineBytes);
  const auto count = static_cast<std::int64_t>(bytes.size());
  if (handle_ < 0) open();
  const std::int64_t after = size_ + static_cast<std::int64_t>(pending.bytes.size());
  if (handle_ >= 0 && after > 0 && after + count > maxBytes_) {
    write(pending);
    rotate();
  }
  if (handle_ < 0) {
    failed(openFailure_);
    return;
  }
  pending.bytes += bytes;
  pending.ends.push_back(pending.bytes.size());
}

// A line cut short (a full disk) is taken back out, or at least its line
// ended, so the next line starts on a line of its own; the lines after it
// are tried again, as they would be one by one.
void RotatingLogFile::write(Pending& pending) {
  const std::string_view bytes = pending.bytes;
  std::size_t start = 0;  // the first line not tried yet
  auto end = pending.ends.begin();
  while (start < bytes.size()) {
    const std::int64_t before = fileSize(handle_, size_);
    const WriteOutcome outcome = writeAll(handle_, bytes.substr(start));
    if (start + outcome.written == bytes.size()) {
      size_ = before + static_cast<std::int64_t>(bytes.size() - start);
      reported_ = false;
      break;
    }
    std::size_t whole = start;  // the end of the last line written whole
    while (*end <= start + outcome.written) whole = *end++;
    if (whole > start) reported_ = false;
    const std::int64_t kept = before + static_cast<std::int64_t>(whole - start);
    if (start + outcome.written > whole && ::ftruncate(handle_, static_cast<off_t>(kept)) != 0)
      writeAll(handle_, "\n");
    size_ = fileSize(handle_, kept);
    failed(systemErrorText(outcome.error));
    start = *end++;  // past the line cut short
  }
  pending.bytes.clear();
  pending.ends.clear();
}

void RotatingLogFile::removeRotated() {
  std::lock_guard guard(lock_);
  for (std::int64_t i = 1; i <= std::max<std::int64_t>(rotatedCount_, 1); ++i) {
    ::unlink(copyPath(i).c_str());
  }
}

void RotatingLogFile::open() {
  size_ = 0;
  openFailure_.clear();
  // A user's file is opened inside the user's folder as checked just now,
  // never through whatever its path might name by then.
  FileDescriptor folder;
  std::string name = path_;
  if (owner_) {
    OwnerLogFolder::Opening opening =
        OwnerLogFolder::open(std::filesystem::path(path_).parent_path().string(), *owner_);
    if (!opening.folder) {
      openFailure_ = tr("его папка %@ не годится: %@",
                        std::filesystem::path(path_).parent_path().string(), opening.failure);
      return;
    }
    folder = std::move(opening.folder);
    name = std::filesystem::path(path_).filename().string();
  }
  const int at = folder ? folder.get() : AT_FDCWD;
  bool made = false;
  handle_ = ::openat(at, name.c_str(), kOpenFlags | O_CREAT | O_EXCL, kLogFileMode);
  if (handle_ >= 0) {
    made = true;
    ::fchmod(handle_, kLogFileMode);  // whatever the process's umask
  } else if (errno == EEXIST) {
    handle_ = ::openat(at, name.c_str(), kOpenFlags);
  }
  if (handle_ < 0) {
    // ENXIO: a FIFO that nobody reads.
    openFailure_ = errno == ENXIO ? tr("это не обычный файл") : systemErrorText(errno);
    return;
  }
  if (made && owner_ && ::fchown(handle_, *owner_, static_cast<gid_t>(-1)) != 0) {
    openFailure_ = systemErrorText(errno);
    closeHandle();
    ::unlinkat(at, name.c_str(), 0);
    return;
  }
  struct stat info {};
  if (::fstat(handle_, &info) != 0) {
    openFailure_ = systemErrorText(errno);
  } else if (!S_ISREG(info.st_mode)) {
    openFailure_ = tr("это не обычный файл");
  } else if (owner_ && (info.st_uid != *owner_ || info.st_nlink != 1)) {
    // Another user's file, or a name for a file kept elsewhere.
    openFailure_ = tr("он принадлежит другому пользователю");
  }
  if (!openFailure_.empty()) {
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
