#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace pelorin {

class AgentOutput;

// Splits the request stream into lines: bytes up to each line feed, one
// carriage return before it dropped, invalid UTF-8 replaced by U+FFFD. A
// line longer than `limit` bytes is passed over up to its line feed and
// answered once, at the moment the limit is crossed, with the tooLarge line
// through `output`; none of its bytes are handed on. Bytes after the last
// line feed are handed on as a last line when the input ends.
class RequestLineSplitter {
 public:
  RequestLineSplitter(std::size_t limit, AgentOutput* output,
                      std::function<void(std::string)> onLine)
      : limit_(limit), output_(output), onLine_(std::move(onLine)) {}

  void feed(const char* bytes, std::size_t count);
  void finish();

 private:
  void handOn();

  std::size_t limit_;
  AgentOutput* output_;
  std::function<void(std::string)> onLine_;
  std::string line_;
  bool skipping_ = false;
};

// Reads the descriptor in chunks of 64 KiB until the end of the input (a
// read of nothing, or any error but EINTR), through a splitter.
void readRequestLines(int descriptor, std::size_t limit, AgentOutput* output,
                      const std::function<void(std::string)>& onLine);

}  // namespace pelorin
