#pragma once

#include <memory>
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
  // What a long line holds of the memory shared by the connections (and its
  // turn to be read) until the result is let go; none for most lines. Before
  // the text, so that the text is freed first.
  std::shared_ptr<void> hold;
  std::string text;  // the line, for `line`

  static DaemonReadResult line(std::string text) { return {Kind::line, nullptr, std::move(text)}; }
  static DaemonReadResult timeout() { return {Kind::timeout, nullptr, {}}; }
  static DaemonReadResult closed() { return {Kind::closed, nullptr, {}}; }
  static DaemonReadResult tooLong() { return {Kind::tooLong, nullptr, {}}; }

  friend bool operator==(const DaemonReadResult& a, const DaemonReadResult& b) {
    return a.kind == b.kind && a.text == b.text;
  }
};

}  // namespace pelorin
