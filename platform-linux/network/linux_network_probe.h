#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/command_running.h"
#include "core/platform/network_probing.h"
#include "core/probe/system_network_probe.h"
#include "platform-linux/network/interface_inventory.h"
#include "platform-linux/network/linux_tools.h"

namespace pelorin {

// The Linux network probe: the physical network from `ip` (JSON), its DNS
// servers from systemd-resolved over busctl with NetworkManager as the
// fallback, and short outages of either ridden out with the last good
// answer. Sockets, counters, TCP probes and the external address come from
// the core's SystemNetworkProbe; pings run the `ping` of `tools`.
class LinuxNetworkProbe final : public NetworkProbing {
 public:
  using Log = std::function<void(const std::string&)>;

  LinuxNetworkProbe(std::shared_ptr<CommandRunning> commands, LinuxTools tools,
                    LinuxInterfaceClassifier classifier, Log log,
                    std::vector<ExternalIP::Endpoint> echoServices = ExternalIP::endpoints());

  // Serialised: concurrent calls run one after the other.
  std::optional<PhysicalNetwork> physicalNetwork() override;
  // Tells `early` what the addresses, routes and resolved's servers give
  // while NetworkManager's answer about the last interface is still
  // awaited (unless the router has to come from NetworkManager).
  std::optional<PhysicalNetwork> physicalNetworkRoutingFirst(
      const std::function<void(const PhysicalNetwork&)>& early) override;
  std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& interface) override;
  std::optional<InterfaceTraffic> packetCounters(const std::string& interface) override;
  DNSLookup queryDNS(const std::string& name, IPv4Address server, const std::string& interface,
                     double timeLimitSeconds) override;
  std::optional<double> ping(IPv4Address address,
                             const std::optional<std::string>& interface) override;
  bool pingWithLimit(IPv4Address address, int packetSize, const std::string& interface,
                     double timeLimitSeconds) override;
  bool tcpProbe(IPv4Address address, std::uint16_t port, const std::string& interface,
                double timeLimitSeconds) override;
  std::optional<IPv4Address> externalAddress(const std::string& interface,
                                             const std::vector<IPv4Address>& dnsServers) override;
  bool isPhysicalInterface(const std::string& interface) override;
  // Default or half-default routes (0.0.0.0/1, 128.0.0.0/1) over an
  // interface that is neither physical, "lo", nor among `ownInterfaces`.
  std::vector<KernelRoute> foreignVPNRoutes(const RoutingTable& table,
                                            const std::set<std::string>& ownInterfaces) override;

  // The busctl JSON of resolved's "DNS" property: IPv4 triples only,
  // duplicates dropped; none when it is not that JSON.
  static std::optional<ResolvedDNSData> parseResolvedDNS(std::string_view output);
  // The addresses of `nmcli -g` output: split at line feeds and "|".
  static std::vector<IPv4Address> parseNMValues(std::string_view output);

  // `unchanged` says whether the kernel's links, addresses and routes may
  // have changed since its last call (NetlinkChangeMark); while it says
  // no, the physical network is chosen from the last addresses and routes
  // `ip` gave, and only resolved's servers are read again. Without it every
  // look reads `ip`.
  void keepReadingsWhileUnchanged(std::function<bool()> changed);

  std::optional<IPv4Address> nmGateway(const std::string& device);
  std::vector<IPv4Address> nmDNS(const std::string& device);

 private:
  // resolved's servers from busctl's answer, or the cached ones while it
  // fails; with lock_ held.
  std::optional<ResolvedDNSData> resolvedDNS(const CommandResult& answer);
  CommandRunning::Command nmDNSCommand(const std::string& device) const;

  std::shared_ptr<CommandRunning> commands_;
  LinuxTools tools_;
  LinuxInterfaceClassifier classifier_;
  Log log_;
  SystemNetworkProbe system_;

  std::mutex lock_;
  std::optional<PhysicalNetwork> lastNetwork_;
  int failures_ = 0;
  std::map<std::int64_t, std::vector<IPv4Address>> dnsCache_;
  int dnsFailures_ = 0;
  // The last network's servers came from NetworkManager: the next probe
  // asks it about that interface beside the other readings.
  bool dnsFromNetworkManager_ = false;
  std::function<bool()> kernelChanged_;
  // The last `ip` readings that parsed, kept while the kernel announces no change.
  std::optional<std::vector<IPAddressLink>> keptLinks_;
  std::optional<std::vector<IPRouteEntry>> keptRoutes_;
};

}  // namespace pelorin
