#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/daemon_line_budget.h"
#include "core/protocol/daemon_read_result.h"

namespace pelorin {

// The input state of one daemon connection: turns received bytes into lines.
// A line may hold maxLineBytes (its line feed not counted); a longer one
// gives exactly one `tooLong` and is dropped up to its line feed, also when
// that line feed came in the same read as the bytes over the limit. Lines
// are UTF-8 with invalid sequences replaced. Once every byte is used up, the
// memory of a long line is given back.
//
// With a budget, a line that outgrows the buffer's own first kOwnBytes
// takes from the budget the room of the longest line: `reserve` says
// whether there is room for the next read, and a long line is returned
// holding what it took (and its turn among large lines) until its result is
// let go.
class DaemonLineBuffer {
 public:
  // The buffer memory a connection holds of its own, outside any budget.
  static constexpr std::size_t kOwnBytes = 128 * 1024;

  // `owner`: whom the budget counts what the buffer takes against (the
  // peer's uid).
  explicit DaemonLineBuffer(std::int64_t maxLineBytes,
                            std::shared_ptr<DaemonLineBudget> budget = nullptr,
                            DaemonLineBudget::Owner owner = 0)
      : maxLineBytes_(maxLineBytes), budget_(std::move(budget)), owner_(owner) {}
  ~DaemonLineBuffer();
  DaemonLineBuffer(const DaemonLineBuffer&) = delete;
  DaemonLineBuffer& operator=(const DaemonLineBuffer&) = delete;

  // Makes room for `bytes` more; false when the budget has none left now
  // (the caller waits for it and asks again). Always true without a budget.
  bool reserve(std::size_t bytes);
  // Waits at most `seconds` until the budget could give room for `bytes`.
  void waitForBudget(std::size_t bytes, double seconds);
  void append(std::string_view bytes);

  // The next `line` or `tooLong` that the bytes so far make; none when more
  // bytes are needed.
  std::optional<DaemonReadResult> next();

  // Drops the bytes of a line without its line feed (the stream ended).
  void dropPartLine() {
    clear();
    discarding_ = false;
  }

  // Bytes received and not yet returned or dropped.
  std::size_t pendingBytes() const { return buffer_.size() - start_; }
  bool isDiscarding() const { return discarding_; }
  // A line has begun and not ended: bytes of it are waiting, or its rest is
  // being dropped.
  bool isInLine() const { return pendingBytes() > 0 || discarding_; }
  // Budget bytes the buffer holds now.
  std::int64_t heldBytes() const { return held_; }

 private:
  void clear();
  static std::int64_t budgetedPart(std::size_t capacity);
  // What a long line holds of the budget: the room of the longest line.
  std::int64_t place() const;
  // Moves the waiting bytes into a buffer of their own size; what the
  // budget held for the old one and the new one does not need is returned.
  std::int64_t shrink();
  bool grow(std::size_t needed, bool force);

  std::string buffer_;
  std::size_t start_ = 0;    // bytes before this were returned already
  std::size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
  bool discarding_ = false;  // dropping the rest of an over-long line
  std::int64_t maxLineBytes_;
  std::shared_ptr<DaemonLineBudget> budget_;
  DaemonLineBudget::Owner owner_;
  std::int64_t held_ = 0;  // taken from the budget for buffer_
};

}  // namespace pelorin
