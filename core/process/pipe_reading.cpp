/*
 * Passes a descriptor's bytes to a callback in chunks through one reused buffer, so a callback
 * that keeps a chunk must copy it before returning.
 */
#include "core/process/pipe_reading.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace pelorin {

void readPipeToEnd(std::int32_t reader, const std::function<void(std::string_view)>& onBytes) {
  std::string buffer(kPipeReadSize, '\0');
  while (true) {
    ssize_t count = ::read(reader, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    onBytes(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
}

}  // namespace pelorin
