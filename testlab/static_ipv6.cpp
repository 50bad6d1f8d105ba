/*
 * Gives the routed lab's client link a hand-made IPv6 set-up by running ip and sysctl inside the
 * namespaces, and turns a link's state into text that can be compared. give() goes in order of
 * need: the router's address, the client's addresses, then the routes through that router. dump()
 * only reads, so a test can take one text before a disturbance and one after it.
 */
#include "testlab/static_ipv6.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "testlab/wait_until.h"

namespace pelorin::testlab {

namespace {

const std::string kRouter = "2001:db8:1::1";

// Searches the whole listing, so one address still marked tentative, link-local ones included,
// keeps this false.
bool settled(const NetworkNamespace& space, const std::string& interface) {
  return space.execOrThrow({"ip", "-6", "address", "show", "dev", interface}).find("tentative") ==
         std::string::npos;
}

}  // namespace

void StaticIPv6::give(const RoutedLab& lab) {
  const std::string link = RoutedLab::clientInterface;
  lab.router().execOrThrow(
      {"ip", "-6", "address", "add", kRouter + "/64", "dev", RoutedLab::routerClientInterface});
  const NetworkNamespace& client = lab.client();
  // With router advertisements ignored, the link's set-up stays what is given here.
  client.execOrThrow({"sysctl", "-qw", "net.ipv6.conf." + link + ".accept_ra=0"});
  // The /64 also makes the router reachable on the link; the routes below need that for their
  // gateway.
  client.execOrThrow({"ip", "-6", "address", "add", address, "dev", link});
  client.execOrThrow({"ip", "-6", "address", "add", lease, "dev", link, "valid_lft", "3600",
                      "preferred_lft", "1800"});
  client.execOrThrow({"ip", "-6", "route", "add", "default", "via", kRouter, "dev", link});
  client.execOrThrow({"ip", "-6", "route", "add", "2001:db8:50::/48", "via", kRouter, "dev", link,
                      "table", "100", "metric", "7", "proto", "static"});
  // A preferred source must have passed duplicate address detection.
  waitUntil([&] { return settled(client, link); });
  client.execOrThrow({"ip", "-6", "route", "add", "2001:db8:60::/48", "via", kRouter, "dev", link,
                      "table", "100", "metric", "9", "src", "2001:db8:1::2", "pref", "high"});
}

std::string StaticIPv6::dump(const NetworkNamespace& space, const std::string& interface) {
  std::vector<std::string> lines;
  // Each alternative starts with its space, so " valid_lft 3599sec preferred_lft 1799sec" vanishes
  // without leaving a gap.
  const std::regex counting(R"( (valid_lft|preferred_lft|expires) \S+| tentative| dynamic)");
  std::istringstream addresses(space.execOrThrow(
      {"ip", "-6", "-o", "address", "show", "dev", interface, "scope", "global"}));
  for (std::string line; std::getline(addresses, line);) {
    // "2: client0    inet6 2001:db8:1::2/64 scope global \       valid_lft ..."
    line = std::regex_replace(line, std::regex(R"(^\d+: \S+\s+|\\\s+)"), "");
    lines.push_back("address " + std::regex_replace(line, counting, ""));
  }
  std::istringstream routes(
      space.execOrThrow({"ip", "-6", "route", "show", "table", "all", "dev", interface}));
  for (std::string line; std::getline(routes, line);)
    lines.push_back("route " + std::regex_replace(line, counting, ""));
  // Addresses and routes made again may be listed in another order.
  std::sort(lines.begin(), lines.end());
  std::string dump;
  for (const std::string& line : lines) dump += line + "\n";
  return dump;
}

}  // namespace pelorin::testlab
