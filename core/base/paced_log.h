#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace pelorin {

// A log that writes the lines of one key (a user's refusals, say) at most
// once a second: a line within a second of the key's last written line is
// held back and counted, and the next line written for the key says how
// many were held back since the one before. Lines of different keys never
// hold each other back. Any thread may write; the log callback is called
// outside the lock, one line at a time per call.
class PacedLog {
 public:
  using Log = std::function<void(const std::string& line)>;
  using Instant = std::chrono::steady_clock::time_point;
  using Clock = std::function<Instant()>;

  static constexpr double kSeconds = 1;

  // `clock` is a monotonic clock (steady_clock by default).
  explicit PacedLog(
      Log log, Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Writes the line, or holds it back when the key wrote less than a second
  // ago. Returns whether it was written.
  bool write(const std::string& key, const std::string& line);

  // The ending a written line gets when `held` lines of its key were held
  // back before it; empty for none.
  static std::string heldBackNote(std::int64_t held);

 private:
  struct Entry {
    Instant writtenAt;
    std::int64_t held = 0;
  };

  const Log log_;
  const Clock clock_;
  std::mutex lock_;  // guards entries_
  std::map<std::string, Entry> entries_;
};

}  // namespace pelorin
