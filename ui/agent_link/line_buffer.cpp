/*
 * Holds the unfinished tail of a byte stream between feeds and hands out each line once its
 * newline arrives. A tail that outgrows the limit is thrown away at once. From then on input is
 * skipped up to the next newline, where normal cutting resumes.
 */
#include "ui/agent_link/line_buffer.h"

namespace pelorin::ui {

void LineBuffer::reset() {
  buffer_.clear();
  scanFrom_ = 0;
  discarding_ = false;
  dropped_ = 0;
}

QList<QByteArray> LineBuffer::feed(const QByteArray& chunk) {
  QList<QByteArray> lines;
  qsizetype from = 0;
  if (discarding_) {
    const qsizetype newline = chunk.indexOf('\n');
    if (newline < 0) return lines;
    from = newline + 1;
    discarding_ = false;
  }
  buffer_.append(chunk.constData() + from, chunk.size() - from);

  qsizetype lineStart = 0;
  qsizetype newline = buffer_.indexOf('\n', scanFrom_);
  while (newline >= 0) {
    const qsizetype length = newline - lineStart;
    if (length > limit_) {
      ++dropped_;
    } else if (length > 0) {
      qsizetype kept = length;
      if (buffer_.at(newline - 1) == '\r') --kept;
      if (kept > 0) lines.append(buffer_.mid(lineStart, kept));
    }
    lineStart = newline + 1;
    newline = buffer_.indexOf('\n', lineStart);
  }
  buffer_.remove(0, lineStart);

  // Counting happens here, when the tail is given up; the rest of that line never enters the
  // buffer, so it counts once.
  if (buffer_.size() > limit_) {
    ++dropped_;
    buffer_.clear();
    scanFrom_ = 0;
    discarding_ = true;
  } else {
    scanFrom_ = buffer_.size();
  }
  return lines;
}

int LineBuffer::takeDropped() {
  const int count = dropped_;
  dropped_ = 0;
  return count;
}

}  // namespace pelorin::ui
