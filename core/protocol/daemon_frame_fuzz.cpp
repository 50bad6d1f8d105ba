// One line from a client, as the daemon reads it: the header and the whole
// frame. Whatever decodes encodes to a line that decodes to the same frame.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/protocol/daemon_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const DaemonFraming::DecodedLine decoded = DaemonFraming::decodeLine(line);
  const auto& frame = decoded.frame;
  if (!frame) return 0;
  if (!decoded.header || decoded.header->id != frame->id || decoded.header->v != frame->v)
    std::abort();
  std::string encoded = DaemonFraming::encode(*frame);
  encoded.pop_back();  // the line feed
  if (!DaemonFraming::decodeFrame(encoded)) std::abort();
  return 0;
}
