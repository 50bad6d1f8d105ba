#pragma once

#include <QByteArray>
#include <QList>

namespace pelorin::ui {

// Cuts a byte stream into lines. A line longer than the limit (counted
// before a trailing carriage return is removed) is dropped and counted; the
// buffer never keeps more than the limit of a partial line, and the newline
// search resumes where the previous feed stopped.
class LineBuffer {
 public:
  explicit LineBuffer(qint64 limit) : limit_(limit) {}

  // Empties the buffer and the dropped count; the limit stays.
  void reset();

  // Takes a chunk and returns the complete lines in it, in order. Empty lines
  // and lines made only of a carriage return are skipped.
  QList<QByteArray> feed(const QByteArray& chunk);

  // The number of lines dropped as too long since the last call.
  int takeDropped();

  qint64 limit() const { return limit_; }

 private:
  qint64 limit_;
  QByteArray buffer_;
  qint64 scanFrom_ = 0;
  bool discarding_ = false;
  int dropped_ = 0;
};

}  // namespace pelorin::ui
