/*
 * Answers the core's questions about the network by passing each to the helper that knows it, with
 * fixed limits where the caller gives none. Pings run as an outside program through `commands_`
 * and are judged by the reply time found in the output, not by the exit status. The physical
 * network comes from the provider given at construction.
 */
#include "core/probe/system_network_probe.h"

#include "core/dns/dns_client.h"
#include "core/probe/interface_addresses.h"
#include "core/probe/interface_counters.h"
#include "core/socket/sockets.h"
#include "core/tooloutput/bsd_route_text.h"
#include "core/tooloutput/physical_interface.h"
#include "core/tooloutput/ping_output.h"

namespace pelorin {

namespace {

constexpr const char* kPing = "/usr/bin/ping";
constexpr double kPingTimeLimit = 5.0;
// Lets ping reach its own time limit and print its result before the runner's limit applies.
constexpr double kPingGraceSeconds = 3.0;
constexpr double kExternalAddressTimeLimit = 5.0;
constexpr std::uint16_t kDNSPort = 53;

}  // namespace

SystemNetworkProbe::SystemNetworkProbe(std::shared_ptr<CommandRunning> commands,
                                       PhysicalProvider physicalProvider,
                                       std::vector<ExternalIP::Endpoint> echoServices)
    : commands_(std::move(commands)),
      physicalProvider_(std::move(physicalProvider)),
      echoServices_(std::move(echoServices)) {}

std::optional<PhysicalNetwork> SystemNetworkProbe::physicalNetwork() {
  // Calling an empty std::function would throw, so a missing provider counts as no physical
  // network.
  if (!physicalProvider_) return std::nullopt;
  return physicalProvider_();
}

std::optional<std::vector<IPv4Address>> SystemNetworkProbe::interfaceAddresses(
    const std::string& interface) {
  return InterfaceAddresses::ipv4(interface);
}

std::optional<InterfaceTraffic> SystemNetworkProbe::packetCounters(const std::string& interface) {
  return InterfaceCounters::read(interface);
}

DNSLookup SystemNetworkProbe::queryDNS(const std::string& name, IPv4Address server,
                                       const std::string& interface, double timeLimitSeconds) {
  return DNSClient::query(name, server, kDNSPort, interface, timeLimitSeconds);
}

std::optional<double> SystemNetworkProbe::ping(IPv4Address address,
                                               const std::optional<std::string>& interface) {
  std::vector<std::string> arguments = {"-n", "-c", "1", "-W", "2"};
  // Without an interface the routing table decides where the ping leaves.
  if (interface) {
    arguments.push_back("-I");
    arguments.push_back(*interface);
  }
  arguments.push_back(address.description());
  return PingOutput::milliseconds(commands_->run(kPing, arguments, kPingTimeLimit).output);
}

bool SystemNetworkProbe::pingWithLimit(IPv4Address address, int packetSize,
                                       const std::string& interface, double timeLimitSeconds) {
  // `packetSize` is the whole IPv4 packet: 1400 becomes a payload of 1372, less 20 bytes of IP
  // header and 8 of ICMP header. Fragmenting is forbidden, so a packet too big for the path fails
  // instead of being split.
  auto arguments =
      PingOutput::arguments(address, packetSize, interface, /*linuxForm=*/true, timeLimitSeconds);
  CommandResult result = commands_->run(kPing, arguments, timeLimitSeconds + kPingGraceSeconds);
  return PingOutput::milliseconds(result.output).has_value();
}

bool SystemNetworkProbe::tcpProbe(IPv4Address address, std::uint16_t port,
                                  const std::string& interface, double timeLimitSeconds) {
  // A refused connection and one that times out both count as false; exceptions of other types
  // pass through to the caller.
  try {
    Sockets::connectTCP(address, port, interface, timeLimitSeconds);  // closed at once
    return true;
  } catch (const Sockets::Failure&) {
    return false;
  }
}

std::optional<IPv4Address> SystemNetworkProbe::externalAddress(
    const std::string& interface, const std::vector<IPv4Address>& dnsServers) {
  // The limit covers one service's connection and answer, not the whole call. With two
  // silent-to-slow DNS servers at 2 s each, one service can take about 9 s before the next is
  // tried.
  return ExternalIP::lookup(interface, dnsServers, kExternalAddressTimeLimit, echoServices_);
}

bool SystemNetworkProbe::isPhysicalInterface(const std::string& interface) {
  return PhysicalInterface::isPhysicalName(interface);
}

std::vector<KernelRoute> SystemNetworkProbe::foreignVPNRoutes(
    const RoutingTable& table, const std::set<std::string>& physicalInterfaces) {
  return BSDRouteText::foreignVPNRoutes(table.entries, physicalInterfaces);
}

}  // namespace pelorin
