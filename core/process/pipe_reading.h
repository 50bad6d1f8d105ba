#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace pelorin {

// How much of a child's output one read takes.
inline constexpr std::size_t kPipeReadSize = 65536;

// Reads a pipe until its writer closes it (or it fails), handing each chunk
// to `onBytes`; retries reads interrupted by a signal. Does not close it.
void readPipeToEnd(std::int32_t reader, const std::function<void(std::string_view)>& onBytes);

}  // namespace pelorin
