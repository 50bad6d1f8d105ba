#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/daemon_frame.h"

namespace pelorin {

// The line form of daemon frames: one compact JSON object per line, keys
// sorted at every level, "/" written as "\/", absent fields left out.
namespace DaemonFraming {

// What can be read from a line whose frame as a whole may not decode.
struct Header {
  std::optional<std::uint64_t> id;
  std::optional<std::int64_t> v;

  friend bool operator==(const Header&, const Header&) = default;
};

// A line whose objects and arrays nest deeper than this is not read at all:
// it has neither header nor frame.
inline constexpr std::size_t kMaxNesting = 256;

// The frame's JSON and one line feed. A frame that cannot be written (a
// number JSON cannot hold) becomes the "internal" error frame with the same id.
std::string encode(const DaemonFrame& frame);

// What one line (without its line feed) holds, read once.
struct DecodedLine {
  // Only `id` and `v`; none when the line is not a JSON object or either of
  // them is present with a value of the wrong kind. Null counts as absent.
  std::optional<Header> header;
  // The frame; none when the line is not a frame, whatever the reason.
  std::optional<DaemonFrame> frame;
};

// Reads the line's header and frame in one parse, within JSONLimits: a line
// nested too deep is not parsed at all, and one whose document would take
// more memory than the limits allow is given up as soon as that is known.
// Either has neither header nor frame. So a line costs at most a small
// multiple of its bytes, whatever it holds.
DecodedLine decodeLine(std::string_view line);

// The frame of decodeLine.
std::optional<DaemonFrame> decodeFrame(std::string_view line);

// The header of decodeLine.
std::optional<Header> decodeHeader(std::string_view line);

}  // namespace DaemonFraming
}  // namespace pelorin
