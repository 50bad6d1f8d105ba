// Asking DNS servers one after the other until one answers for certain.
#include "core/engine/direct/dns_query_in_turn.h"

#include <gtest/gtest.h>

#include "testlab/engine/fake_platform_services.h"

namespace pelorin::dns_query_in_turn_test {
namespace {

using Status = DNSLookup::Status;

// Each case checks the answer returned and also which servers were asked, and in what order.
TEST(QueryInTurn, StopsAtTheFirstDefiniteAnswerElseKeepsTheFirst) {
  const IPv4Address a = *IPv4Address::parse("192.0.2.53");
  const IPv4Address b = *IPv4Address::parse("198.51.100.53");
  const IPv4Address c = *IPv4Address::parse("203.0.113.53");
  struct Case {
    const char* name;
    std::vector<std::pair<IPv4Address, Status>> answers;
    std::vector<IPv4Address> servers;
    std::optional<std::pair<IPv4Address, Status>> result;
    std::vector<IPv4Address> asked;
  };
  // In the second case A's timeout is kept as a fallback, B's nxdomain is definite and ends the
  // search, and C is never asked although it would have given addresses.
  const std::vector<Case> cases{
      {"no servers", {}, {}, std::nullopt, {}},
      {"A times out, B has no such name",
       {{a, Status::timeout}, {b, Status::nxdomain}, {c, Status::ok}},
       {a, b, c},
       std::pair{b, Status::nxdomain},
       {a, b}},
      {"all fail: the first answer stands",
       {{a, Status::timeout}, {b, Status::serverFailure}},
       {a, b},
       std::pair{a, Status::timeout},
       {a, b}},
      {"one server without addresses",
       {{a, Status::noAddresses}},
       {a},
       std::pair{a, Status::noAddresses},
       {a}},
  };
  // Inside the loop `c` is the case and hides the address `c` above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh probe per case, so the list of servers asked starts empty.
    testlab::FakeNetworkProbe network;
    for (const auto& [server, status] : c.answers) network.setDNSAnswer(server, status);
    std::optional<DNSLookup> lookup = queryInTurn(network, "corp.example", c.servers, "eth0");
    // An assertion, since the lines below dereference both optionals on the strength of this one
    // check.
    ASSERT_EQ(lookup.has_value(), c.result.has_value());
    if (lookup) {
      EXPECT_EQ(lookup->server, c.result->first);
      EXPECT_EQ(lookup->status, c.result->second);
    }
    EXPECT_EQ(network.dnsServersAsked(), c.asked);
  }
}

}  // namespace
}  // namespace pelorin::dns_query_in_turn_test
