/*
 * Pushes a line out through repeated ::write calls and latches the first real failure where both
 * methods see it.
 */
#include "agent/session/agent_output.h"

#include <errno.h>
#include <unistd.h>

namespace pelorin {

bool AgentOutput::write(std::string_view line) {
  std::lock_guard guard(lock_);
  if (broken_) return false;
  std::size_t written = 0;
  // If 4 of 10 bytes go out, the next call starts at offset 4 with 6 left.
  while (written < line.size()) {
    const ssize_t result = ::write(descriptor_, line.data() + written, line.size() - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      broken_ = true;
      return false;
    }
    written += static_cast<std::size_t>(result);
  }
  return true;
}

bool AgentOutput::broken() const {
  std::lock_guard guard(lock_);
  return broken_;
}

}  // namespace pelorin
