#pragma once

#include <string>

namespace pelorin {

// What one read of a daemon connection gave.
struct DaemonReadResult {
  enum class Kind {
    line,     // a complete line, without its line feed and final carriage return
    timeout,  // no complete line in the time given
    closed,   // the peer closed the connection, or reading failed
    tooLong,  // a line longer than the limit was cut off
  };

  Kind kind = Kind::timeout;
  std::string text;  // the line, for `line`

  static DaemonReadResult line(std::string text) { return {Kind::line, std::move(text)}; }
  static DaemonReadResult timeout() { return {Kind::timeout, {}}; }
  static DaemonReadResult closed() { return {Kind::closed, {}}; }
  static DaemonReadResult tooLong() { return {Kind::tooLong, {}}; }

  friend bool operator==(const DaemonReadResult&, const DaemonReadResult&) = default;
};

}  // namespace pelorin
