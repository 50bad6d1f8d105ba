#include "core/base/paced_log.h"

#include <utility>

namespace pelorin {

namespace {

// Keys whose last line is this old are forgotten when the table grows:
// their next line is written at once either way, only its count is lost.
constexpr std::size_t kKeysKept = 1024;

}  // namespace

PacedLog::PacedLog(Log log, Clock clock) : log_(std::move(log)), clock_(std::move(clock)) {}

std::string PacedLog::heldBackNote(std::int64_t held) {
  if (held <= 0) return "";
  return " (пропущено таких же строк: " + std::to_string(held) + ")";
}

bool PacedLog::write(const std::string& key, const std::string& line) {
  const Instant now = clock_();
  std::int64_t held = 0;
  {
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found != entries_.end() &&
        std::chrono::duration<double>(now - found->second.writtenAt).count() < kSeconds) {
      found->second.held += 1;
      return false;
    }
    if (found == entries_.end()) {
      if (entries_.size() >= kKeysKept) {
        std::erase_if(entries_, [&](const auto& entry) {
          return entry.second.held == 0 &&
                 std::chrono::duration<double>(now - entry.second.writtenAt).count() >= kSeconds;
        });
      }
      found = entries_.emplace(key, Entry{}).first;
    }
    held = found->second.held;
    found->second = Entry{now, 0};
  }
  if (log_) log_(line + heldBackNote(held));
  return true;
}

}  // namespace pelorin
