/*
 * Checks how LinuxIPv6SetUp turns the IPv6 addresses and routes `ip` lists for a link into a
 * record of what has to be added back, and that record into `ip` arguments. JSON goes through
 * parseAddresses and parseRoutes, noted sorts the result according to whether the link
 * autoconfigures, and addressAddition and routeAddition build commands for a later moment. One
 * fixed listing time runs through parsing and building, so lifetimes can be compared to the
 * second. The last tests use a hand-written listing and the switches that decide
 * autoconfiguration.
 */
#include "platform-linux/network/linux_ipv6_set_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlab/test_files.h"

namespace pelorin::linux_ipv6_set_up_test {
namespace {

// Lifetimes are listed as seconds left, so parsing needs the moment of the listing to make points
// in time of them. A fixed moment keeps the expected expiries independent of the clock.
const TimePoint kListed = fromSecondsSince1970(1'800'000'000);

// Addresses and routes of one set-up travel together because noted needs both: a prefix route may
// have to be noted beside its address.
struct Listings {
  std::vector<ListedIPv6Address> addresses;
  std::vector<ListedIPv6Route> routes;
};

// What the real `ip` listed of a set-up (testdata/record-ipv6-listings.sh).
Listings recorded(const std::string& setUp) {
  const std::string stem = "testdata/ipv6-" + setUp;
  Listings listings;
  // A recording that does not parse makes value() throw here, so a broken file fails the test
  // instead of passing as an empty listing.
  listings.addresses =
      LinuxIPv6SetUp::parseAddresses(testlab::readWholeFile(stem + ".addresses.json"), kListed)
          .value();
  listings.routes =
      LinuxIPv6SetUp::parseRoutes(testlab::readWholeFile(stem + ".routes.json"), kListed).value();
  return listings;
}

// Texts make a failed comparison readable. Order is kept, so the expectations also pin the order
// in which addresses are noted.
std::vector<std::string> addressTexts(const std::vector<IPv6KeptAddress>& addresses) {
  std::vector<std::string> texts;
  for (const IPv6KeptAddress& address : addresses) texts.push_back(address.description());
  return texts;
}

// Metric and protocol are appended because two routes to one destination can differ in them alone;
// a text without them would hide a wrong value.
std::vector<std::string> routeTexts(const std::vector<IPv6KeptRoute>& routes) {
  std::vector<std::string> texts;
  for (const IPv6KeptRoute& route : routes)
    texts.push_back(route.description() + " metric " + std::to_string(route.metric) + " proto " +
                    std::to_string(route.protocol));
  return texts;
}

// What is noted and what is left to the kernel, in the set-ups the real
// `ip` listed: the kernel brings back the link-local address and the
// routes of its addresses by itself, and a router advertisement its own
// addresses, their privacy twins and its routes; nothing brings back the
// rest.
TEST(LinuxIPv6SetUp, NotesWhatNothingButTheServiceBringsBack) {
  // `kept` and `routes` are what has to be put back by command, `awaited` the addresses left to a
  // router advertisement. `autoconfigures` is passed to noted as it stands, so one recording can
  // be tried on both kinds of link.
  struct Row {
    const char* label;
    const char* setUp;
    bool autoconfigures;
    std::vector<std::string> kept, routes, awaited;
  };
  const std::vector<Row> rows = {
      {"static, a DHCPv6 lease and routes of every kind",
       "static",
       false,
       {"2001:db8:2::7/64", "2001:db8:9::5/128", "2001:db8:1::2/64"},
       {"2001:db8:50::/48 via 2001:db8:1::1 table 100 metric 7 proto 4",
        "2001:db8:60::/48 via 2001:db8:1::1 table 100 metric 9 proto 3",
        // The kernel made no route for an address added without one: it
        // was added apart, and is noted with the address.
        "2001:db8:2::/64 metric 256 proto 2",
        "2001:db8:70::/48 via 2001:db8:99::1 metric 1024 proto 3",
        "2001:db8:80::/48 via 2001:db8:1::1 metric 1024 proto 3",
        "default via 2001:db8:1::1 metric 1024 proto 3"},
       {}},
      {"the same where the link also takes router advertisements",
       "static",
       true,
       {"2001:db8:2::7/64", "2001:db8:9::5/128", "2001:db8:1::2/64"},
       {"2001:db8:50::/48 via 2001:db8:1::1 table 100 metric 7 proto 4",
        "2001:db8:60::/48 via 2001:db8:1::1 table 100 metric 9 proto 3",
        "2001:db8:2::/64 metric 256 proto 2",
        "2001:db8:70::/48 via 2001:db8:99::1 metric 1024 proto 3",
        "2001:db8:80::/48 via 2001:db8:1::1 metric 1024 proto 3",
        "default via 2001:db8:1::1 metric 1024 proto 3"},
       {}},
      // What the real managers left on their links (a booted container:
      // testlab/resolved/check-ipv6-set-ups.sh).
      {"systemd-networkd's Address=, Gateway= and a route in table 100",
       "networkd",
       false,
       {"2001:db8:7::2/64"},
       {"2001:db8:50::/48 via 2001:db8:7::1 table 100 metric 1024 proto 4",
        "default via 2001:db8:7::1 metric 1024 proto 4"},
       {}},
      // NetworkManager adds its addresses without their routes and then
      // the routes itself: noted, and left alone when they come back.
      {"NetworkManager's manual address and gateway",
       "networkmanager",
       false,
       {"2001:db8:8::2/64"},
       {"2001:db8:8::/64 metric 100 proto 2", "default via 2001:db8:8::1 metric 100 proto 4"},
       {}},
      {"an address and default route set with ip alone",
       "ip",
       false,
       {"2001:db8:6::2/64"},
       {"default via 2001:db8:6::1 metric 1024 proto 3"},
       {}},
      {"a router advertisement's address, its privacy twin and routes",
       "slaac",
       true,
       {},
       {},
       {"2001:db8:a:0:589f:58ff:fe96:6a54/64"}},
      {"stable-privacy addresses from a router advertisement",
       "stable",
       true,
       {},
       {},
       {"2001:db8:a:0:7f04:df6f:4221:6bb1/64"}},
      // Where the kernel takes no advertisements, a program of its own (as
      // NetworkManager does) made the address: the kernel will not.
      {"an advertisement's address that the kernel did not make",
       "slaac",
       false,
       {"2001:db8:a:0:589f:58ff:fe96:6a54/64"},
       {},
       {}},
  };
  // Recordings are read afresh for each row, so rows that share one, such as the two of "slaac",
  // do not influence each other.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Listings listings = recorded(row.setUp);
    const IPv6LinkSetUp noted =
        LinuxIPv6SetUp::noted(listings.addresses, listings.routes, row.autoconfigures);
    // The three lists are compared whole: an address that belongs in none of them, such as a
    // privacy twin, fails the row if it turns up. For "slaac", the same address moves from
    // `awaited` to `kept` once autoconfigures is false.
    EXPECT_EQ(addressTexts(noted.addresses), row.kept);
    EXPECT_EQ(routeTexts(noted.routes), row.routes);
    EXPECT_EQ(addressTexts(noted.fromRouterAdvertisements), row.awaited);
  }
}

// Follows single entries of the "static" recording from the listing to the command that restores
// them, including the time that passes in between. The indices used below rely on the order the
// table above pins.
TEST(LinuxIPv6SetUp, KeepsWhatAnAddressOrRouteNeedsToBeAddedAgain) {
  const Listings listings = recorded("static");
  const IPv6LinkSetUp noted = LinuxIPv6SetUp::noted(listings.addresses, listings.routes, false);
  ASSERT_EQ(noted.addresses.size(), 3u);
  // Flags have to survive: without noprefixroute the kernel would make the prefix route by itself
  // on adding the address, though the set-up holds that route as a separate entry.
  EXPECT_EQ(noted.addresses[0].flags, (std::vector<std::string>{"home", "nodad", "noprefixroute"}));
  EXPECT_FALSE(noted.addresses[0].validUntil) << "for ever";
  // The lease's lifetimes as ip counted them down at the listing.
  EXPECT_EQ(noted.addresses[1].validUntil, kListed + Seconds(3599));
  // The preferred and valid lifetimes are kept apart, since an address stays usable for a while
  // after it stops being preferred: here 1799 seconds against 3599.
  EXPECT_EQ(noted.addresses[1].preferredUntil, kListed + Seconds(1799));
  ASSERT_EQ(noted.routes.size(), 6u);
  // Route 1 is the one in table 100 with metric 9, and carries a source address, an MTU and a
  // preference beyond the usual fields.
  const IPv6KeptRoute& sourced = noted.routes[1];
  EXPECT_EQ(sourced.source, "2001:db8:1::2");
  EXPECT_EQ(sourced.mtu, 1400);
  EXPECT_EQ(sourced.preference, "high");
  // The router 2001:db8:99::1 lies in none of the noted prefixes, so the kernel would refuse this
  // route without onlink.
  EXPECT_TRUE(noted.routes[3].onLink);
  EXPECT_TRUE(noted.routes[4].expiresAt);
  // A lower bound suffices, as the exact remainder was fixed when the listing was recorded. It
  // also guarantees that the route is still alive 100 seconds later, which the addition below
  // needs.
  EXPECT_GT(*noted.routes[4].expiresAt, kListed + Seconds(590));

  // Commands are built 100 seconds after the listing, so lifetimes have to shrink by that much
  // instead of starting anew.
  const TimePoint later = kListed + Seconds(100);
  EXPECT_EQ(LinuxIPv6SetUp::addressAddition("eth0", noted.addresses[0], later),
            (std::vector<std::string>{"-6", "address", "add", "2001:db8:2::7/64", "dev", "eth0",
                                      "home", "nodad", "noprefixroute"}));
  // The lease had 3599 and 1799 seconds left at the listing; 100 seconds later that is 3499 and
  // 1699. Passing on the listed numbers would stretch the lease each time it is restored.
  EXPECT_EQ(LinuxIPv6SetUp::addressAddition("eth0", noted.addresses[1], later),
            (std::vector<std::string>{"-6", "address", "add", "2001:db8:9::5/128", "dev", "eth0",
                                      "valid_lft", "3499", "preferred_lft", "1699"}));
  // At 3600 seconds the valid lifetime of 3599 is over by one second, and no command is built.
  EXPECT_EQ(LinuxIPv6SetUp::addressAddition("eth0", noted.addresses[1], kListed + Seconds(3600)),
            std::nullopt)
      << "a lease that ran out is not put back";
  // The source address has to be on the link before the kernel accepts a route with `src`, so a
  // caller adds addresses before routes.
  EXPECT_EQ(LinuxIPv6SetUp::routeAddition("eth0", sourced, later),
            (std::vector<std::string>{
                "-6",   "route", "add", "2001:db8:60::/48", "via", "2001:db8:1::1", "dev",
                "eth0", "table", "100", "metric",           "9",   "proto",         "3",
                "pref", "high",  "src", "2001:db8:1::2",    "mtu", "1400"}));
  // The main table is spelled out as 254 and the preference as medium, although the route's text
  // above shows neither.
  EXPECT_EQ(LinuxIPv6SetUp::routeAddition("eth0", noted.routes[3], later),
            (std::vector<std::string>{"-6", "route", "add", "2001:db8:70::/48", "via",
                                      "2001:db8:99::1", "dev", "eth0", "table", "254", "metric",
                                      "1024", "proto", "3", "pref", "medium", "onlink"}));
  // This route expires, so its arguments end in the word "expires" and the seconds left. The
  // number is not compared, because it depends on the recording.
  const std::vector<std::string> expiring =
      LinuxIPv6SetUp::routeAddition("eth0", noted.routes[4], later).value();
  ASSERT_GE(expiring.size(), 2u);
  EXPECT_EQ(expiring[expiring.size() - 2], "expires");
  // `later` plus 600 seconds is 700 after the listing, by which time the route has run out and,
  // like the lease, gives no command.
  EXPECT_EQ(LinuxIPv6SetUp::routeAddition("eth0", noted.routes[4], later + Seconds(600)),
            std::nullopt);
}

// Newer kernels say who made an address, and ip prints it: that answer
// counts over every guess.
TEST(LinuxIPv6SetUp, AnAddressesProtocolTellsTheKernelsOwn) {
  // Five entries, one per case: a protocol naming a router advertisement, no protocol but
  // lifetimes, a kernel address of another kind, an IPv4 address and an unreadable one.
  const std::string listing = R"([{"ifname": "eth0", "addr_info": [
      {"family": "inet6", "local": "2001:db8:a::5", "prefixlen": 64, "scope": "global",
       "dynamic": true, "protocol": "kernel_ra", "valid_life_time": 600, "preferred_life_time": 300},
      {"family": "inet6", "local": "2001:db8:b::5", "prefixlen": 64, "scope": "global",
       "dynamic": true, "valid_life_time": 600, "preferred_life_time": 300},
      {"family": "inet6", "local": "2001:db8:c::5", "prefixlen": 64, "scope": "global",
       "protocol": "kernel_lo", "valid_life_time": 4294967295, "preferred_life_time": 4294967295},
      {"family": "inet", "local": "192.0.2.2", "prefixlen": 24, "scope": "global"},
      {"family": "inet6", "local": "not an address", "prefixlen": 64, "scope": "global"}]}])";
  const std::vector<ListedIPv6Address> addresses =
      LinuxIPv6SetUp::parseAddresses(listing, kListed).value();
  ASSERT_EQ(addresses.size(), 3u) << "the IPv4 address and the unreadable one are left out";
  // Where it prints none, a /64 with lifetimes counts as the kernel's on a
  // link that takes advertisements, and as a program's elsewhere.
  const IPv6LinkSetUp noted = LinuxIPv6SetUp::noted(addresses, {}, true);
  // With advertisements taken, nothing is left to put back: the first two addresses are awaited,
  // and the kernel_lo one is in neither list.
  EXPECT_EQ(addressTexts(noted.addresses), (std::vector<std::string>{}));
  EXPECT_EQ(addressTexts(noted.fromRouterAdvertisements),
            (std::vector<std::string>{"2001:db8:a::5/64", "2001:db8:b::5/64"}));
  // Without advertisements only 2001:db8:b::5 changes sides, having no protocol to go by. The
  // kernel_ra address stays out of the kept ones whatever the link's switches say.
  EXPECT_EQ(addressTexts(LinuxIPv6SetUp::noted(addresses, {}, false).addresses),
            (std::vector<std::string>{"2001:db8:b::5/64"}));
  // Text that is not a listing gives nullopt rather than an empty list, so a failed command cannot
  // be taken for a link without addresses.
  EXPECT_EQ(LinuxIPv6SetUp::parseAddresses("Cannot find device \"eth9\"", kListed), std::nullopt);
  EXPECT_EQ(LinuxIPv6SetUp::parseRoutes("", kListed), std::nullopt);
}

// accept_ra value 1 stops counting once the host forwards, while 2 counts even then; autoconf 0
// rules out addresses in either case.
TEST(LinuxIPv6SetUp, TheLinkAutoconfiguresAsItsSwitchesSay) {
  struct Row {
    // nullopt stands for a switch that could not be read. With nothing known at all the link
    // counts as autoconfiguring.
    std::optional<std::string> acceptRA, autoconf, forwarding;
    bool autoconfigures;
  };
  const std::vector<Row> rows = {
      {"1", "1", "0", true},          {"1", "1", "1", false},
      {"2", "1", "1", true},          {"0", "1", "0", false},
      {"1", "0", "0", false},         {std::nullopt, std::nullopt, std::nullopt, true},
      {"2", std::nullopt, "1", true},
  };
  for (const Row& row : rows) {
    // An absent switch is shown as "-" so that it can be told from "0" in a failure: the last row
    // reads "2 - 1".
    SCOPED_TRACE(row.acceptRA.value_or("-") + " " + row.autoconf.value_or("-") + " " +
                 row.forwarding.value_or("-"));
    EXPECT_EQ(LinuxIPv6SetUp::autoconfigures(row.acceptRA, row.autoconf, row.forwarding),
              row.autoconfigures);
  }
}

}  // namespace
}  // namespace pelorin::linux_ipv6_set_up_test
