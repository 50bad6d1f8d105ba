#include "core/protocol/daemon_line_buffer.h"

#include "core/base/utf8.h"

namespace pelorin {

namespace {

// Buffer memory that stays with a connection once its bytes are used up.
constexpr std::size_t kKeptCapacity = 64 * 1024;

}  // namespace

void DaemonLineBuffer::append(std::string_view bytes) {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<DaemonReadResult> DaemonLineBuffer::next() {
  if (discarding_) {
    const std::size_t lineFeed = buffer_.find('\n', start_);
    if (lineFeed == std::string::npos) {
      clear();
      return std::nullopt;
    }
    start_ = lineFeed + 1;
    discarding_ = false;
    scanned_ = 0;
  }

  const std::size_t lineFeed = buffer_.find('\n', start_ + scanned_);
  if (lineFeed != std::string::npos &&
      static_cast<std::int64_t>(lineFeed - start_) > maxLineBytes_) {
    // Its line feed came in the same read that crossed the limit: the line
    // is still too long, and nothing after the line feed is lost.
    start_ = lineFeed + 1;
    scanned_ = 0;
    if (start_ == buffer_.size()) clear();
    return DaemonReadResult::tooLong();
  }
  if (lineFeed != std::string::npos) {
    std::string_view line(buffer_.data() + start_, lineFeed - start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string text = repairedUTF8(line);
    start_ = lineFeed + 1;
    scanned_ = 0;
    if (start_ == buffer_.size()) clear();
    return DaemonReadResult::line(std::move(text));
  }

  scanned_ = buffer_.size() - start_;
  if (static_cast<std::int64_t>(scanned_) > maxLineBytes_) {
    clear();
    discarding_ = true;
    return DaemonReadResult::tooLong();
  }
  return std::nullopt;
}

void DaemonLineBuffer::clear() {
  // After a long line the memory goes back: an idle connection keeps little.
  if (buffer_.capacity() > kKeptCapacity) {
    std::string().swap(buffer_);
  } else {
    buffer_.clear();
  }
  start_ = 0;
  scanned_ = 0;
}

}  // namespace pelorin
