/*
 * Checks the peer list against a stored socket listing and a table of short outputs, comparing
 * whole vectors so that order and duplicates count too.
 */
#include "core/tooloutput/socket_listing.h"

#include <gtest/gtest.h>

#include "testlab/test_files.h"

namespace pelorin::socket_listing_test {
namespace {

// The texts must be valid IPv4 addresses, since the parse result is dereferenced directly.
std::vector<IPv4Address> addresses(std::initializer_list<const char*> texts) {
  std::vector<IPv4Address> list;
  for (const char* text : texts) list.push_back(*IPv4Address::parse(text));
  return list;
}

TEST(SocketListing, GivesEachConnectedPeerOnceInOrder) {
  EXPECT_EQ(SocketListing::peerAddresses(testlab::fixtureText("ss_sockets_from_tunnel.txt")),
            addresses({"192.0.2.77", "198.51.100.53", "198.51.100.200", "203.0.113.80"}));
}

TEST(SocketListing, PassesOverWhatIsNoIPv4Peer) {
  // In the last case a seventh word and a carriage return follow the peer, and two ports of one
  // host fold into a single address.
  struct Case {
    const char* output;
    std::vector<IPv4Address> peers;
  } cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"udp UNCONN 0 0 10.8.0.2:5353 *:*", {}},
      {"tcp ESTAB 0 0 [::ffff:10.8.0.2]:22 [::ffff:192.0.2.1]:5000", {}},
      {"tcp ESTAB 0 0 10.8.0.2:22", {}},
      {"tcp ESTAB 0 0 10.8.0.2:22 192.0.2.300:1", {}},
      {"tcp ESTAB 0 0 10.8.0.2:22 192.0.2.1:1 users:((\"ssh\",pid=1,fd=3))\r\n"
       "udp ESTAB 0 0 10.8.0.2:40000 192.0.2.1:53",
       addresses({"192.0.2.1"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SocketListing::peerAddresses(c.output), c.peers) << c.output;
  }
}

}  // namespace
}  // namespace pelorin::socket_listing_test
