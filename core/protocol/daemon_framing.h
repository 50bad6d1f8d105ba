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

// A frame whose objects and arrays nest deeper than this does not decode.
inline constexpr std::size_t kMaxNesting = 256;

// The frame's JSON and one line feed. A frame that cannot be written (a
// number JSON cannot hold) becomes the "internal" error frame with the same id.
std::string encode(const DaemonFrame& frame);

// The frame on one line (without its line feed); none when the line is not
// a frame, whatever the reason.
std::optional<DaemonFrame> decodeFrame(std::string_view line);

// Only `id` and `v`; none when the line is not a JSON object or either of
// them is present with a value of the wrong kind. Null counts as absent.
std::optional<Header> decodeHeader(std::string_view line);

}  // namespace DaemonFraming
}  // namespace pelorin
