#pragma once

#include <mutex>
#include <string_view>

namespace pelorin {

// Writes the agent's outgoing lines to one descriptor, each whole: the lock
// is held from the check to the last byte, so lines of the reader thread and
// of the main executor never interleave. Once a write fails the output is
// broken for good and writes nothing more.
class AgentOutput {
 public:
  explicit AgentOutput(int descriptor) : descriptor_(descriptor) {}

  // Writes the line (its line feed included); true when every byte went
  // out. Retries partial writes and EINTR; any other error breaks the
  // output. Callable from any thread.
  bool write(std::string_view line);

  bool broken() const;

 private:
  int descriptor_;
  mutable std::mutex lock_;
  bool broken_ = false;
};

}  // namespace pelorin
