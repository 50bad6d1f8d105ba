/*
 * Cuts whatever chunks read returns into lines and hands them to a callback on the calling thread.
 * feed keeps an unfinished line, or the fact that one is being skipped, between calls; finish
 * comes once after the last chunk.
 */
#include "agent/session/request_line_reader.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "agent/protocol/agent_framing.h"
#include "agent/session/agent_output.h"
#include "core/base/utf8.h"

namespace pelorin {

void RequestLineSplitter::feed(const char* bytes, std::size_t count) {
  std::size_t at = 0;
  while (at < count) {
    const void* found = std::memchr(bytes + at, '\n', count - at);
    const std::size_t end = found != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes)
                                : count;
    if (!skipping_) {
      const std::size_t piece = end - at;
      // Checked before appending, so line_ never grows past the limit. A carriage return still
      // counts here, as it is dropped only at the line feed.
      if (line_.size() + piece > limit_) {
        // The byte past the limit makes the line over-long.
        line_.clear();
        line_.shrink_to_fit();
        skipping_ = true;
        if (output_ != nullptr) output_->write(AgentFraming::tooLargeLine());
      } else {
        line_.append(bytes + at, piece);
      }
    }
    if (found == nullptr) break;
    if (skipping_) {
      // The over-long line ends at this line feed; the next one starts afresh.
      skipping_ = false;
    } else {
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      handOn();
    }
    at = end + 1;
  }
}

void RequestLineSplitter::finish() {
  // An over-long line cut off by the end of input was already answered, so it is not handed on.
  if (!skipping_ && !line_.empty()) handOn();
  line_.clear();
}

void RequestLineSplitter::handOn() {
  std::string line = isValidUTF8(line_) ? std::move(line_) : repairedUTF8(line_);
  // A moved-from string has no certain content, so it is emptied before the next line.
  line_.clear();
  onLine_(std::move(line));
}

void readRequestLines(int descriptor, std::size_t limit, AgentOutput* output,
                      const std::function<void(std::string)>& onLine) {
  RequestLineSplitter splitter(limit, output, onLine);
  std::vector<char> buffer(65536);
  while (true) {
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    splitter.feed(buffer.data(), static_cast<std::size_t>(count));
  }
  splitter.finish();
}

}  // namespace pelorin
