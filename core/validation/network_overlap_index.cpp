/*
 * Keeps the smallest order per start address in a segment tree stored in one array, next to a hash
 * map of exact networks. Adding updates the map first, then either one tree leaf and its ancestors
 * or the linear list for unplanned starts. An overlap query takes the minimum over three sources:
 * starts inside the query, the networks enclosing it, and that list.
 */
#include "core/validation/network_overlap_index.h"

#include <algorithm>

namespace pelorin {

namespace {

std::uint32_t lastAddress(IPv4Network network) {
  return network.address().value | ~network.mask();
}

bool overlap(IPv4Network a, IPv4Network b) {
  return a.contains(b.address()) || b.contains(a.address());
}

}  // namespace

NetworkOverlapIndex::NetworkOverlapIndex(std::vector<std::uint32_t> possibleStarts)
    : starts_(std::move(possibleStarts)) {
  std::sort(starts_.begin(), starts_.end());
  starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
  // Leaf i sits at starts_.size() + i and node 1 is the root, so duplicates must be gone before
  // the size is taken.
  tree_.assign(2 * starts_.size(), kNone);
}

void NetworkOverlapIndex::add(IPv4Network network, std::size_t order) {
  auto [entry, inserted] = exact_.try_emplace(network, order);
  if (!inserted) {
    if (entry->second <= order) return;
    entry->second = order;
  }
  const std::uint32_t start = network.address().value;
  const auto found = std::lower_bound(starts_.begin(), starts_.end(), start);
  if (found == starts_.end() || *found != start) {
    // A network added again with a smaller order gets a second entry here; taking the minimum
    // makes the older one harmless.
    outside_.emplace_back(network, order);
    return;
  }
  std::size_t node = static_cast<std::size_t>(found - starts_.begin()) + starts_.size();
  tree_[node] = std::min(tree_[node], order);
  for (node /= 2; node >= 1; node /= 2)
    tree_[node] = std::min(tree_[2 * node], tree_[2 * node + 1]);
}

std::size_t NetworkOverlapIndex::rangeMinimum(std::uint32_t first, std::uint32_t last) const {
  std::size_t low = static_cast<std::size_t>(
      std::lower_bound(starts_.begin(), starts_.end(), first) - starts_.begin());
  std::size_t high = static_cast<std::size_t>(
      std::upper_bound(starts_.begin(), starts_.end(), last) - starts_.begin());
  std::size_t best = kNone;
  // Walks the half-open leaf range upwards, taking a node only when its parent would reach outside
  // the range. With three starts and low 1, high 3, the leaves are 4 and 5; one level up, node 2
  // covers both.
  for (low += starts_.size(), high += starts_.size(); low < high; low /= 2, high /= 2) {
    if (low & 1) best = std::min(best, tree_[low++]);
    if (high & 1) best = std::min(best, tree_[--high]);
  }
  return best;
}

std::optional<std::size_t> NetworkOverlapIndex::firstOverlapping(IPv4Network query) const {
  if (exact_.empty()) return std::nullopt;
  std::size_t best = rangeMinimum(query.address().value, lastAddress(query));
  for (int prefix = 0; prefix <= query.prefixLength(); ++prefix) {
    // The address must be masked to each shorter prefix, because the map matches only the exact
    // network.
    const auto enclosing =
        IPv4Network::checked(IPv4Address{query.address().value & ipv4PrefixMask(prefix)}, prefix);
    if (auto found = exact_.find(*enclosing); found != exact_.end())
      best = std::min(best, found->second);
  }
  for (const auto& [network, order] : outside_) {
    if (overlap(network, query)) best = std::min(best, order);
  }
  // kNone means that nothing was found, so an order of SIZE_MAX cannot be reported by this method.
  if (best == kNone) return std::nullopt;
  return best;
}

std::optional<std::size_t> NetworkOverlapIndex::firstEqual(IPv4Network query) const {
  if (auto found = exact_.find(query); found != exact_.end()) return found->second;
  return std::nullopt;
}

}  // namespace pelorin
