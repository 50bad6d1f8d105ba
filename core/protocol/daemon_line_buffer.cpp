#include "core/protocol/daemon_line_buffer.h"

#include <algorithm>

#include "core/base/utf8.h"

namespace pelorin {

namespace {

// Buffer memory that stays with a connection once its bytes are used up.
constexpr std::size_t kKeptCapacity = 64 * 1024;

}  // namespace

DaemonLineBuffer::~DaemonLineBuffer() {
  if (budget_) budget_->give(held_, owner_);
}

std::int64_t DaemonLineBuffer::place() const {
  return budgetedPart(static_cast<std::size_t>(std::max<std::int64_t>(maxLineBytes_, 0)) +
                      2 * kKeptCapacity);
}

std::int64_t DaemonLineBuffer::budgetedPart(std::size_t capacity) {
  return capacity > kOwnBytes ? static_cast<std::int64_t>(capacity - kOwnBytes) : 0;
}

bool DaemonLineBuffer::grow(std::size_t needed, bool force) {
  if (needed <= buffer_.capacity()) return true;
  // Doubling keeps appends cheap; past the longest line and one read the
  // buffer never needs to go.
  const std::size_t longest =
      static_cast<std::size_t>(std::max<std::int64_t>(maxLineBytes_, 0)) + 2 * kKeptCapacity;
  std::size_t capacity = std::max(needed, std::min(2 * buffer_.capacity(), longest));
  if (budget_ && budgetedPart(capacity) > held_) {
    // A long line takes the room of the longest line at once: lines that
    // each hold a part of the budget could otherwise all wait, none able
    // to end.
    const std::int64_t extra = place() - held_;
    if (force) {
      budget_->take(extra, owner_);
    } else if (!budget_->tryTake(extra, owner_)) {
      return false;
    }
    held_ += extra;
  }
  std::string grown;
  grown.reserve(capacity);
  grown.append(buffer_, start_);
  buffer_.swap(grown);
  start_ = 0;
  if (budget_) {
    // What the allocator rounded up is taken too.
    const std::int64_t actual = budgetedPart(buffer_.capacity());
    if (actual > held_) {
      budget_->take(actual - held_, owner_);
      held_ = actual;
    }
  }
  return true;
}

bool DaemonLineBuffer::reserve(std::size_t bytes) {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return grow(buffer_.size() + bytes, false);
}

void DaemonLineBuffer::waitForBudget(std::size_t bytes, double seconds) {
  if (!budget_) return;
  const std::size_t needed = buffer_.size() - start_ + bytes;
  if (budgetedPart(needed) > held_) budget_->waitForRoom(place() - held_, seconds, owner_);
}

void DaemonLineBuffer::append(std::string_view bytes) {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  grow(buffer_.size() + bytes.size(), true);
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
    if (start_ == buffer_.size()) {
      clear();
    } else if (budget_) {
      budget_->give(shrink(), owner_);
    }
    return DaemonReadResult::tooLong();
  }
  if (lineFeed != std::string::npos) {
    std::string_view line(buffer_.data() + start_, lineFeed - start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool large = line.size() > kKeptCapacity;
    std::string text = repairedUTF8(line);
    start_ = lineFeed + 1;
    scanned_ = 0;
    std::int64_t freed = 0;
    if (start_ == buffer_.size()) {
      freed = held_;
      held_ = 0;
      clear();
    } else if (budget_) {
      freed = shrink();
    }
    DaemonReadResult result = DaemonReadResult::line(std::move(text));
    if (budget_ && large) {
      // The line keeps what its bytes took while it is read, and waits for
      // its turn among large lines.
      result.hold = budget_->largeLineTurn(freed, owner_);
    } else if (budget_) {
      budget_->give(freed, owner_);
    }
    return result;
  }

  scanned_ = buffer_.size() - start_;
  if (static_cast<std::int64_t>(scanned_) > maxLineBytes_) {
    clear();
    discarding_ = true;
    return DaemonReadResult::tooLong();
  }
  return std::nullopt;
}

std::int64_t DaemonLineBuffer::shrink() {
  if (buffer_.capacity() <= kKeptCapacity) return 0;
  std::string rest(buffer_, start_);
  buffer_.swap(rest);
  start_ = 0;
  const std::int64_t keeps = budgetedPart(buffer_.capacity()) > 0 ? held_ : 0;
  if (keeps > held_) {
    budget_->take(keeps - held_, owner_);
    held_ = keeps;
    return 0;
  }
  const std::int64_t freed = held_ - keeps;
  held_ = keeps;
  return freed;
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
  if (budget_) {
    const std::int64_t keeps = budgetedPart(buffer_.capacity());
    budget_->give(held_ - keeps, owner_);
    held_ = keeps;
  }
}

}  // namespace pelorin
