/*
 * Holds an interface's input and output packet counts as a value that can be compared and used as
 * a key in unordered containers.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pelorin {

// The packet counters of one interface since it appeared.
struct InterfaceTraffic {
  std::uint64_t inputPackets = 0;
  std::uint64_t outputPackets = 0;

  friend bool operator==(const InterfaceTraffic&, const InterfaceTraffic&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::InterfaceTraffic> {
  std::size_t operator()(const pelorin::InterfaceTraffic& traffic) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(traffic.inputPackets);
    // The shifted seed makes the mix depend on order, so swapped counts generally hash apart.
    return seed ^ (std::hash<std::uint64_t>{}(traffic.outputPackets) + 0x9e3779b97f4a7c15ULL +
                   (seed << 6) + (seed >> 2));
  }
};
