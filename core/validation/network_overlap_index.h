#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/net/ipv4_network.h"

namespace pelorin {

// Networks, each with an order number, searched for the first one (smallest
// order) that overlaps a given network, without comparing with every one.
//
// Two networks overlap exactly when one contains the other's address. So
// the networks overlapping a query are those that start inside it (found by
// a range-minimum over the sorted start addresses) and those that contain
// its address (at most 33 enclosing networks, found by exact look-up).
// Queries cost O(log n + 33); adding costs O(log n).
class NetworkOverlapIndex {
 public:
  // `possibleStarts` holds every address at which a network added later may
  // start; it sizes the search tree. A network that starts elsewhere is
  // still found, by a slower linear search.
  explicit NetworkOverlapIndex(std::vector<std::uint32_t> possibleStarts);

  // Adds a network. When it is already there, the smaller order stays.
  void add(IPv4Network network, std::size_t order);

  // The smallest order of an added network that overlaps `query`.
  std::optional<std::size_t> firstOverlapping(IPv4Network query) const;
  // The smallest order of an added network equal to `query`.
  std::optional<std::size_t> firstEqual(IPv4Network query) const;

  bool empty() const { return exact_.empty(); }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;

  std::size_t rangeMinimum(std::uint32_t first, std::uint32_t last) const;

  std::vector<std::uint32_t> starts_;  // sorted, unique
  std::vector<std::size_t> tree_;      // bottom-up segment tree of the smallest order per start
  std::unordered_map<IPv4Network, std::size_t> exact_;
  std::vector<std::pair<IPv4Network, std::size_t>>
      outside_;  // networks whose start was not foreseen
};

}  // namespace pelorin
