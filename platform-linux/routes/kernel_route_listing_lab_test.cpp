// Every route and rule read over rtnetlink beside the same tables listed by
// ip, in the routed lab's client namespace: the two readings must be the
// same entry for entry, and a manager given the kernel reads its table
// without starting ip.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform-linux/routes/kernel_route_listing.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "platform-linux/routes/routes_test_support.h"
#include "testlab/process/namespace_command_runner.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::kernel_route_listing_lab_test {
namespace {

using testlab::NamespaceCommandRunner;
using testlab::RoutedLab;

// Prints "-" for a field that is not there, so that an absent value and a 0 look different in a
// failure's text.
template <typename T>
std::string shown(const std::optional<T>& value) {
  if (!value) return "-";
  std::ostringstream text;
  text << *value;
  return text.str();
}

// Puts the route's fields on one line for a failure's text; the comparison itself is made on the
// entries, not on this text.
std::string describe(const IPRouteEntry& route) {
  std::string text = "type " + std::to_string(route.type) + " " + route.destination + " via " +
                     shown(route.gateway) + " dev " + shown(route.device) + " table " +
                     std::to_string(route.table) + " proto " + shown(route.proto) + " metric " +
                     std::to_string(route.metric) + " src " + shown(route.prefsrc) + " scope " +
                     shown(route.scope) + " flags";
  // Flags and next hops are written in the order they are held, so a difference in order alone
  // shows too.
  for (const std::string& flag : route.flags) text += " " + flag;
  for (const IPRouteNexthop& hop : route.nexthops)
    text += " nexthop " + shown(hop.gateway) + "@" + shown(hop.device);
  return text;
}

// The yes-or-no fields add a word only when set. A uid range or packet selector shows only as
// present, without its numbers.
std::string describe(const IPRuleEntry& rule) {
  return std::to_string(rule.priority) + (rule.isNegated ? " not" : "") + " from " +
         shown(rule.source) + "/" + shown(rule.sourceLength) + " to " + shown(rule.destination) +
         "/" + shown(rule.destinationLength) + " iif " + shown(rule.inputInterface) + " oif " +
         shown(rule.outputInterface) + " mark " + shown(rule.fwmark) + "/" + shown(rule.fwmask) +
         " table " + shown(rule.table) + " action " + shown(rule.action) + " goto " +
         shown(rule.gotoPriority) + " suppress " + shown(rule.suppressPrefixLength) + " proto " +
         shown(rule.proto) + (rule.isL3Master ? " l3mdev" : "") + (rule.hasUIDRange ? " uid" : "") +
         (rule.hasPacketSelector ? " selector" : "");
}

// One line an entry, in the order read; the entry's type picks which describe is used.
template <typename Entry>
std::string listed(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& entry : entries) text += "  " + describe(entry) + "\n";
  return text;
}

class KernelRouteListingLab : public ClientTunnelLab {};

// Fills the namespace's tables, reads them once over rtnetlink and once through ip, and compares
// the two snapshots whole.
TEST_F(KernelRouteListingLab, TheKernelListsWhatIPLists) {
  const std::string client = RoutedLab::clientInterface;
  // Routes of every kind the manager meets: this system's own (protocol
  // 157) in main and in its tables, the block's rejects at their metric, a
  // throw, a route with a preferred source, one forced on link, one on a
  // link without carrier, several next hops, a /32 and a network given
  // only by its length.
  ip({"-4", "route", "add", "unreachable", "0.0.0.0/1", "metric", "5200", "proto", "157"});
  ip({"-4", "route", "add", "prohibit", "128.0.0.0/1", "metric", "5200", "proto", "157"});
  ip({"-4", "route", "add", "blackhole", "203.0.113.203/32"});
  // A throw ends the search of its own table only; the lookup goes on with the next rule.
  ip({"-4", "route", "add", "throw", "198.51.100.0/25", "table", "5200", "proto", "157"});
  ip({"-4", "route", "add", "203.0.113.64/26", "dev", client, "src", "192.0.2.2"});
  // onlink makes the kernel accept the gateway without checking that it can be reached over the
  // link.
  ip({"-4", "route", "add", "198.51.100.200", "via", "10.9.9.9", "dev", client, "onlink"});
  ip({"-4", "route", "add", "198.51.100.128/26", "via", "10.7.0.1", "dev", "tun7", "table", "5201",
      "metric", "7", "proto", "157"});
  // One hop has a gateway and the other only a device, so both forms of a next hop are compared.
  ip({"-4", "route", "add", "203.0.113.128/25", "nexthop", "via", "192.0.2.1", "dev", client,
      "nexthop", "dev", "tun7"});
  // A table number far above 255 does not fit the route header's eight-bit field and can only come
  // from the attribute.
  ip({"-4", "route", "add", "default", "via", "192.0.2.1", "dev", client, "table", "1234567"});
  ip({"link", "set", "dev", "tun7", "up"});
  // Rules of every form the manager reads.
  ip({"-4", "rule", "add", "pref", "5200", "lookup", "5200", "proto", "157"});
  ip({"-4", "rule", "add", "pref", "5199", "oif", client, "lookup", "5201", "proto", "157"});
  // The mask limits the comparison to the mark's low eight bits, and "not" turns the whole match
  // around.
  ip({"-4", "rule", "add", "pref", "100", "not", "from", "10.0.0.0/8", "fwmark", "0x10/0xff", "iif",
      "lo", "lookup", "7"});
  // The target, the rule at 5200, was added first, so this goto has somewhere to lead from the
  // start.
  ip({"-4", "rule", "add", "pref", "101", "to", "203.0.113.0/24", "goto", "5200"});
  // Drops what main answers with a prefix length of 0, its default route, and lets longer matches
  // stand.
  ip({"-4", "rule", "add", "pref", "102", "suppress_prefixlength", "0", "lookup", "main"});
  ip({"-4", "rule", "add", "pref", "103", "uidrange", "100-200", "ipproto", "udp", "dport", "53",
      "blackhole"});
  // Addresses without a length are single hosts, and a nonzero mark without a mask is compared in
  // all its bits.
  ip({"-4", "rule", "add", "pref", "104", "from", "192.0.2.7", "to", "198.51.100.1", "fwmark",
      "0x7", "prohibit"});
  ip({"-4", "rule", "add", "pref", "105", "tos", "0x10", "unreachable"});
  ip({"-4", "rule", "add", "pref", "106", "sport", "1000-2000", "nop"});
  // Unlike 0x7 above, a mark of 0 without a mask does not make the kernel compare any bits. 254 is
  // main, given by number.
  ip({"-4", "rule", "add", "pref", "107", "fwmark", "0", "lookup", "254"});

  // The channel opens in the calling thread's network namespace, so the reading has to run on the
  // worker; made from the test's own thread it could list other tables.
  NetlinkRouteListing kernel;
  const std::optional<RouteSnapshot> asked = worker_->call([&] { return kernel.read(); });
  ASSERT_TRUE(asked);
  NamespaceCommandRunner commands(lab_->client());
  auto reading = RouteSnapshot::read(commands.run("ip", LinuxRouting::routeListArguments(), 10),
                                     commands.run("ip", LinuxRouting::ruleListArguments(), 10));
  // The text after << is only evaluated when the assertion fails, which is when the variant holds
  // the error's string.
  ASSERT_TRUE(std::holds_alternative<RouteSnapshot>(reading)) << std::get<std::string>(reading);
  const RouteSnapshot& run = std::get<RouteSnapshot>(reading);
  // The lists are compared as vectors, so the order and any duplicates must agree as well.
  EXPECT_EQ(asked->routes, run.routes) << "kernel:\n"
                                       << listed(asked->routes) << "ip:\n"
                                       << listed(run.routes);
  EXPECT_EQ(asked->rules, run.rules) << "kernel:\n"
                                     << listed(asked->rules) << "ip:\n"
                                     << listed(run.rules);
  // Two readings that both missed entries could still be equal, so the sizes have a floor. For the
  // rules it is the ten added above and the kernel's own three: local, main and default.
  EXPECT_GE(run.routes.size(), 14u);
  EXPECT_GE(run.rules.size(), 13u);
}

TEST_F(KernelRouteListingLab, AListingOfThousandsOfRoutesComesWholeOverSeveralAnswers) {
  // 3,000 routes of this system's overlay table: far more than one answer
  // of the kernel holds.
  std::string batch;
  for (int index = 0; index < 3000; ++index) {
    batch += "route add 10." + std::to_string(100 + index / 256) + "." +
             std::to_string(index % 256) + ".0/24 via 192.0.2.1 dev " + RoutedLab::clientInterface +
             " table 5200 proto 157\n";
  }
  testlab::TempDirectory folder;
  testlab::writeWholeFile(folder.file("routes.batch"), batch);
  // A single ip process loads the whole batch, and a failed load throws here instead of showing up
  // later as a short listing.
  lab_->client().execOrThrow({"ip", "-4", "-batch", folder.file("routes.batch")}, 120);

  NetlinkRouteListing kernel;
  const std::optional<RouteSnapshot> asked = worker_->call([&] { return kernel.read(); });
  ASSERT_TRUE(asked);
  NamespaceCommandRunner commands(lab_->client());
  auto reading = RouteSnapshot::read(commands.run("ip", LinuxRouting::routeListArguments(), 30),
                                     commands.run("ip", LinuxRouting::ruleListArguments(), 30));
  ASSERT_TRUE(std::holds_alternative<RouteSnapshot>(reading)) << std::get<std::string>(reading);
  // At least, not exactly: the namespace's own routes are listed as well.
  EXPECT_GE(asked->routes.size(), 3000u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two lists of thousands of entries.
  EXPECT_TRUE(asked->routes == std::get<RouteSnapshot>(reading).routes);
  EXPECT_TRUE(asked->rules == std::get<RouteSnapshot>(reading).rules);
}

TEST_F(KernelRouteListingLab, AManagerWithTheKernelReadsItsTableWithoutStartingIP) {
  // `ip` here is a program that does not exist: any run of it fails.
  LinuxTools tools;
  tools.ip = "/nonexistent/ip";
  // The argument before the listing, the one for asking about single addresses, stays null: only
  // the listing can supply the table here.
  LinuxRouteManager manager(std::make_shared<NamespaceCommandRunner>(lab_->client()), tools,
                            nullptr, nullptr, now, LinuxRouteManager::defaultBatchDirectory(),
                            nullptr, std::make_shared<NetlinkRouteListing>());
  const RoutingTable table = worker_->call([&] { return manager.routingTable(); });
  // The lookup searches the table already read, so it needs neither the worker's namespace nor the
  // kernel.
  const std::optional<RouteLookup> found = table.lookup(*IPv4Address::parse("203.0.113.10"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->interface, std::optional<std::string>(RoutedLab::clientInterface));
  EXPECT_EQ(found->gateway, std::optional<std::string>("192.0.2.1"));
}

}  // namespace
}  // namespace pelorin::kernel_route_listing_lab_test
