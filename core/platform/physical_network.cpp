/*
 * Describes a physical network for people, compares it with a remembered one, stores it as JSON
 * and hashes it. Two notions of sameness live side by side: `sameNetwork` looks at four fields
 * that concern routing, while the hash takes in all eight and so goes with the defaulted `==`. A
 * new field needs a decision in each.
 */
#include "core/platform/physical_network.h"

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"

namespace pelorin {

std::string PhysicalNetwork::description() const {
  std::string text = serviceName + " (" + interface + ") " + address.description();
  // Translated at the time of the call, so the text depends on the language then in force.
  if (router) text += tr(" через %@", router->description());
  return text;
}

bool PhysicalNetwork::sameNetwork(const std::optional<PhysicalNetwork>& remembered,
                                  const PhysicalNetwork& current) {
  if (!remembered) return false;
  // The subnet is compared besides the address because a prefix going from 24 to 25 leaves the
  // address equal. A router that appears or disappears counts as a change too.
  return remembered->interface == current.interface && remembered->address == current.address &&
         remembered->subnet == current.subnet && remembered->router == current.router;
}

JSONValue PhysicalNetwork::toJSON(JSONDates dates) const {
  JSONValue object = JSONValue::object();
  object["serviceID"] = serviceID;
  object["serviceName"] = serviceName;
  object["interface"] = interface;
  object["address"] = address.toJSON(dates);
  object["subnet"] = subnet.toJSON(dates);
  setIfPresent(object, "router", router, dates);
  object["dnsServers"] = encodeJSON(dnsServers, dates);
  object["dhcpDNSServers"] = encodeJSON(dhcpDNSServers, dates);
  return object;
}

PhysicalNetwork PhysicalNetwork::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  PhysicalNetwork network;
  network.serviceID = reader.require<std::string>("serviceID");
  network.serviceName = reader.require<std::string>("serviceName");
  network.interface = reader.require<std::string>("interface");
  network.address = reader.require<IPv4Address>("address");
  network.subnet = reader.require<IPv4Subnet>("subnet");
  // A missing key and an explicit null both give no router.
  network.router = reader.optional<IPv4Address>("router");
  network.dnsServers = reader.require<std::vector<IPv4Address>>("dnsServers");
  network.dhcpDNSServers = reader.require<std::vector<IPv4Address>>("dhcpDNSServers");
  return network;
}

}  // namespace pelorin

std::size_t std::hash<pelorin::PhysicalNetwork>::operator()(
    const pelorin::PhysicalNetwork& network) const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t value) {
    // Each step depends on the seed so far, so the same servers in another order generally hash
    // differently, as `==` also tells them apart.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<std::string>{}(network.serviceID));
  mix(std::hash<std::string>{}(network.serviceName));
  mix(std::hash<std::string>{}(network.interface));
  mix(std::hash<pelorin::IPv4Address>{}(network.address));
  mix(std::hash<pelorin::IPv4Subnet>{}(network.subnet));
  mix(network.router ? std::hash<pelorin::IPv4Address>{}(*network.router) : 0x51ed27);
  for (const auto& server : network.dnsServers) mix(std::hash<pelorin::IPv4Address>{}(server));
  // The length marks where one list ends. Without it, one server in `dnsServers` and none in
  // `dhcpDNSServers` would mix the same values as the reverse.
  mix(network.dnsServers.size());
  for (const auto& server : network.dhcpDNSServers) mix(std::hash<pelorin::IPv4Address>{}(server));
  mix(network.dhcpDNSServers.size());
  return seed;
}
