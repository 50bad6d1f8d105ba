#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/daemon_read_result.h"

namespace pelorin {

// The input state of one daemon connection: turns received bytes into lines.
// A line may hold maxLineBytes (its line feed not counted); a longer one
// gives exactly one `tooLong` and is dropped up to its line feed, also when
// that line feed came in the same read as the bytes over the limit. Lines
// are UTF-8 with invalid sequences replaced. Once every byte is used up, the
// memory of a long line is given back.
class DaemonLineBuffer {
 public:
  explicit DaemonLineBuffer(std::int64_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

  void append(std::string_view bytes);

  // The next `line` or `tooLong` that the bytes so far make; none when more
  // bytes are needed.
  std::optional<DaemonReadResult> next();

  // Bytes received and not yet returned or dropped.
  std::size_t pendingBytes() const { return buffer_.size() - start_; }
  bool isDiscarding() const { return discarding_; }

 private:
  void clear();

  std::string buffer_;
  std::size_t start_ = 0;    // bytes before this were returned already
  std::size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
  bool discarding_ = false;  // dropping the rest of an over-long line
  std::int64_t maxLineBytes_;
};

}  // namespace pelorin
