#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/dns/dns_lookup.h"
#include "core/platform/network_probing.h"
#include "core/platform/process_launching.h"
#include "core/platform/route_managing.h"
#include "core/socket/socket_connecting.h"

namespace pelorin::testlab {

// The platform interfaces of the core, faked for engine tests: nothing
// reaches the machine's routes, network or processes. Each fake answers the
// quietest value and counts its calls; every fake is safe from any thread.

// Keeps an in-memory routing table; every change succeeds and is applied to it.
class FakeRouteManager final : public RouteManaging {
 public:
  RoutingTable routingTable() override;
  std::optional<RouteLookup> lookup(IPv4Address destination) override;
  RouteOperationResult add(const RouteSpec& spec) override;
  RouteOperationResult deleteRoute(const RouteSpec& spec) override;
  RouteOperationResult replace(const RouteSpec& spec, const std::vector<KernelRoute>& occupants) override;
  bool protectionKept() const override { return false; }
  std::vector<std::string> removeLeftovers(const std::vector<RouteSpec>&) override { return {}; }
  bool scopedRoutes() const override { return false; }
  std::optional<std::vector<RouteOperationResult>> addBatch(const std::vector<RouteSpec>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<RouteOperationResult>> deleteBatch(const std::vector<RouteSpec>&) override {
    return std::nullopt;
  }

  int changeCount() const { return changes_; }

 private:
  mutable std::mutex lock_;
  RoutingTable table_;
  std::atomic<int> changes_{0};
};

// A computer on the physical network given with `setPhysical` (none at first).
class FakeNetworkProbe final : public NetworkProbing {
 public:
  void setPhysical(std::optional<PhysicalNetwork> network);
  int calls() const { return calls_; }

  std::optional<PhysicalNetwork> physicalNetwork() override;
  std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string&) override;
  std::optional<InterfaceTraffic> packetCounters(const std::string&) override;
  DNSLookup queryDNS(const std::string& name, IPv4Address server, const std::string&, double) override;
  std::optional<double> ping(IPv4Address, const std::optional<std::string>&) override;
  bool pingWithLimit(IPv4Address, int, const std::string&, double) override;
  bool tcpProbe(IPv4Address, std::uint16_t, const std::string&, double) override;
  std::optional<IPv4Address> externalAddress(const std::string&, const std::vector<IPv4Address>&) override;
  bool isPhysicalInterface(const std::string&) override;
  std::vector<KernelRoute> foreignVPNRoutes(const RoutingTable&, const std::set<std::string>&) override;

 private:
  mutable std::mutex lock_;
  std::optional<PhysicalNetwork> physical_;
  std::atomic<int> calls_{0};
};

// Refuses every launch (there is no program to run in an engine test).
class FakeProcessLauncher final : public ProcessLaunching {
 public:
  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler, ExitHandler) override;
  std::vector<LaunchRequest> launches() const;

 private:
  mutable std::mutex lock_;
  std::vector<LaunchRequest> launches_;
};

// Connects to nothing.
class FakeSocketConnector final : public SocketConnecting {
 public:
  std::shared_ptr<LineChannel> connect(const std::string&) override {
    ++calls_;
    return nullptr;
  }
  int calls() const { return calls_; }

 private:
  std::atomic<int> calls_{0};
};

}  // namespace pelorin::testlab
