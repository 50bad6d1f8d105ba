#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// A two-way channel of newline-terminated lines. One thread reads; any
// thread may send or close (each line is sent from one thread at a time).
class LineChannel {
 public:
  virtual ~LineChannel() = default;

  // Writes the text's bytes unchanged (the caller ends it with "\n"); yes
  // when every byte was written.
  virtual bool sendLine(std::string_view line) = 0;
  // The next line without its line end, or nothing on time-out or when the
  // channel is closed; isClosed() tells the two apart.
  virtual std::optional<std::string> readLine(double timeoutSeconds) = 0;
  virtual bool isClosed() const = 0;
  // Ends the channel; a reader blocked in readLine wakes up.
  virtual void close() = 0;
};

}  // namespace pelorin
