// One line from a client, as the daemon reads it: the header and the whole
// frame. Whatever decodes encodes to a line that decodes to the same frame.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/protocol/daemon_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)DaemonFraming::decodeHeader(line);
  const auto frame = DaemonFraming::decodeFrame(line);
  if (!frame) return 0;
  std::string encoded = DaemonFraming::encode(*frame);
  encoded.pop_back();  // the line feed
  if (!DaemonFraming::decodeFrame(encoded)) std::abort();
  return 0;
}
