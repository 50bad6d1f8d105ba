/*
 * Checks the index in two ways: a small hand-made set with known answers, and random networks
 * compared with a plain scan. The scan applies the overlap rule directly to a list of pairs, so it
 * shares neither the tree nor the map with the index.
 */
#include "core/validation/network_overlap_index.h"

#include <gtest/gtest.h>

#include <random>

namespace pelorin::network_overlap_index_test {
namespace {

IPv4Network net(const char* text) {
  return *IPv4Network::parse(text);
}

// The reference answer: tests each pair and keeps the smallest order, so a repeated network
// behaves as it does in the index.
std::optional<std::size_t> bruteFirstOverlapping(
    const std::vector<std::pair<IPv4Network, std::size_t>>& added, IPv4Network query) {
  std::optional<std::size_t> best;
  for (const auto& [network, order] : added) {
    const bool overlap = network.contains(query.address()) || query.contains(network.address());
    if (overlap && (!best || order < *best)) best = order;
  }
  return best;
}

TEST(NetworkOverlapIndex, FindsEnclosingAndEnclosedNetworks) {
  NetworkOverlapIndex index(
      {net("10.0.0.0/8").address().value, net("10.1.2.0/24").address().value});
  // The planned starts alone match nothing; only added networks count.
  EXPECT_FALSE(index.firstOverlapping(net("10.0.0.0/8")));
  index.add(net("10.1.2.0/24"), 5);
  index.add(net("10.0.0.0/8"), 7);
  EXPECT_EQ(index.firstOverlapping(net("10.1.0.0/16")), 5u);  // encloses the /24, inside the /8
  EXPECT_EQ(index.firstOverlapping(net("10.9.0.0/16")), 7u);  // inside the /8 only
  EXPECT_EQ(index.firstOverlapping(net("0.0.0.0/0")), 5u);    // everything
  EXPECT_FALSE(index.firstOverlapping(net("11.0.0.0/8")));
  EXPECT_EQ(index.firstEqual(net("10.0.0.0/8")), 7u);
  // Same start address as the stored /8, but equality also needs the same prefix length.
  EXPECT_FALSE(index.firstEqual(net("10.0.0.0/9")));
  index.add(net("10.0.0.0/8"), 3);  // the smaller order stays
  EXPECT_EQ(index.firstEqual(net("10.0.0.0/8")), 3u);
  // A start that was not foreseen still counts.
  index.add(net("192.168.0.0/16"), 1);
  EXPECT_EQ(index.firstOverlapping(net("192.168.4.0/24")), 1u);
}

TEST(NetworkOverlapIndex, AgreesWithComparingEveryNetwork) {
  // The fixed seed makes a failing sequence repeatable.
  std::mt19937 random(20240611);
  const auto randomNetwork = [&] {
    // Addresses crowd into a small range so that overlaps are common.
    const int prefix = std::uniform_int_distribution<int>(6, 32)(random);
    const std::uint32_t address = 0x0A000000u | (random() & 0x0003FFFFu);
    return *IPv4Network::checked(IPv4Address{address & ipv4PrefixMask(prefix)}, prefix);
  };
  std::vector<std::pair<IPv4Network, std::size_t>> added;
  std::vector<std::uint32_t> starts;
  for (int i = 0; i < 400; ++i) {
    added.emplace_back(randomNetwork(), static_cast<std::size_t>(i));
    starts.push_back(added.back().first.address().value);
  }
  NetworkOverlapIndex index(starts);
  std::vector<std::pair<IPv4Network, std::size_t>> soFar;
  for (const auto& entry : added) {
    const IPv4Network query = randomNetwork();
    // Queries before adding, so the first round runs on an empty index and later ones on each
    // intermediate state.
    EXPECT_EQ(index.firstOverlapping(query), bruteFirstOverlapping(soFar, query))
        << query.description();
    index.add(entry.first, entry.second);
    soFar.push_back(entry);
  }
}

}  // namespace
}  // namespace pelorin::network_overlap_index_test
