/*
 * Gathers stream bytes and decodes a line only once it is complete, so a character split between
 * two chunks stays intact.
 */
#include "core/process/output_line_splitter.h"

#include "core/base/utf8.h"

namespace pelorin {

std::vector<std::string> OutputLineSplitter::append(std::string_view bytes) {
  std::vector<std::string> lines;
  pending_.append(bytes);
  std::size_t lineStart = 0;
  std::size_t at = scanned_;
  while ((at = pending_.find('\n', at)) != std::string::npos) {
    std::string_view line(pending_.data() + lineStart, at - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(repairedUTF8(line));
    lineStart = ++at;
  }
  pending_.erase(0, lineStart);
  // The rest holds no line feed: after "ab" the next search starts at 2, not at 0.
  scanned_ = pending_.size();
  return lines;
}

std::optional<std::string> OutputLineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string last = repairedUTF8(pending_);
  pending_.clear();
  scanned_ = 0;
  return last;
}

}  // namespace pelorin
