#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/platform/command_running.h"
#include "core/platform/network_probing.h"
#include "core/probe/external_ip.h"

namespace pelorin {

// The core's network probe, made of plain system facilities: the interface
// list, the kernel's interface statistics, sockets bound to an interface,
// and ping. It does not work out the physical network itself; that comes
// from `physicalProvider`. Holds only what it was built with, so every
// operation may run on several threads at once.
class SystemNetworkProbe final : public NetworkProbing {
 public:
  using PhysicalProvider = std::function<std::optional<PhysicalNetwork>()>;

  // `echoServices` are the address-echo services of `externalAddress`, a
  // setting (the public services by default).
  SystemNetworkProbe(std::shared_ptr<CommandRunning> commands, PhysicalProvider physicalProvider,
                     std::vector<ExternalIP::Endpoint> echoServices = ExternalIP::endpoints());

  std::optional<PhysicalNetwork> physicalNetwork() override;
  std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& interface) override;
  std::optional<InterfaceTraffic> packetCounters(const std::string& interface) override;
  DNSLookup queryDNS(const std::string& name, IPv4Address server, const std::string& interface,
                     double timeLimitSeconds) override;
  // ping -n -c 1 -W 2 [-I interface] address, within 5 s.
  std::optional<double> ping(IPv4Address address,
                             const std::optional<std::string>& interface) override;
  // ping in its Linux form (-M do, -s size-28), within the limit plus 3 s.
  bool pingWithLimit(IPv4Address address, int packetSize, const std::string& interface,
                     double timeLimitSeconds) override;
  bool tcpProbe(IPv4Address address, std::uint16_t port, const std::string& interface,
                double timeLimitSeconds) override;
  // ExternalIP::lookup with a time limit of 5 s.
  std::optional<IPv4Address> externalAddress(const std::string& interface,
                                             const std::vector<IPv4Address>& dnsServers) override;
  // The BSD naming ("en" and digits).
  bool isPhysicalInterface(const std::string& interface) override;
  std::vector<KernelRoute> foreignVPNRoutes(
      const RoutingTable& table, const std::set<std::string>& physicalInterfaces) override;

 private:
  std::shared_ptr<CommandRunning> commands_;
  PhysicalProvider physicalProvider_;
  std::vector<ExternalIP::Endpoint> echoServices_;
};

}  // namespace pelorin
