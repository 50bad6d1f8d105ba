/*
 * Forwards each probe call to an inner probe so that it runs within a lab namespace. Most calls go
 * through `inside`, which enters the namespace for the length of one call and carries the result
 * out. Packet counters go to a worker with its own /sys instead.
 */
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/network_probing.h"
#include "testlab/namespace_worker.h"
#include "testlab/network_namespace.h"

namespace pelorin::testlab {

// Asks another probe from inside a lab namespace: interface addresses,
// counters, sockets and every command it runs belong to the namespace, as
// they do for a service started there. Counters are read on a thread that
// sees the namespace's own /sys, where they live.
class NamespaceNetworkProbe final : public NetworkProbing {
  // Runs `work` in the namespace and returns its result by value. `work` must return something, as
  // a void result cannot be held in the optional.
  template <typename Work>
  auto inside(Work work) {
    // The optional lets the lambda fill in the result later, so the result type needs no default
    // constructor.
    std::optional<decltype(work())> result;
    space_.run([&] { result.emplace(work()); });
    return std::move(*result);
  }

 public:
  // Only a reference to the namespace is kept, so it must outlive the probe; the inner probe is
  // shared.
  NamespaceNetworkProbe(const NetworkNamespace& space, std::shared_ptr<NetworkProbing> inner)
      : space_(space), inner_(std::move(inner)), withOwnSysfs_(space, {"/sys"}) {}

  std::optional<PhysicalNetwork> physicalNetwork() override {
    return inside([&] { return inner_->physicalNetwork(); });
  }
  std::optional<PhysicalNetwork> physicalNetworkRoutingFirst(
      const std::function<void(const PhysicalNetwork&)>& early) override {
    // `early` is passed on as it is, so when the inner probe calls it during the lookup, it runs
    // inside the namespace too.
    return inside([&] { return inner_->physicalNetworkRoutingFirst(early); });
  }
  std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& name) override {
    return inside([&] { return inner_->interfaceAddresses(name); });
  }
  std::optional<InterfaceTraffic> packetCounters(const std::string& name) override {
    // Must stay on the worker: through `inside` the read would lose the /sys that was set up for
    // that thread.
    return withOwnSysfs_.call([&] { return inner_->packetCounters(name); });
  }
  DNSLookup queryDNS(const std::string& name, IPv4Address server, const std::string& interface,
                     double seconds) override {
    return inside([&] { return inner_->queryDNS(name, server, interface, seconds); });
  }
  std::optional<double> ping(IPv4Address address,
                             const std::optional<std::string>& interface) override {
    return inside([&] { return inner_->ping(address, interface); });
  }
  bool pingWithLimit(IPv4Address address, int size, const std::string& interface,
                     double seconds) override {
    return inside([&] { return inner_->pingWithLimit(address, size, interface, seconds); });
  }
  bool tcpProbe(IPv4Address address, std::uint16_t port, const std::string& interface,
                double seconds) override {
    return inside([&] { return inner_->tcpProbe(address, port, interface, seconds); });
  }
  std::optional<IPv4Address> externalAddress(const std::string& interface,
                                             const std::vector<IPv4Address>& servers) override {
    return inside([&] { return inner_->externalAddress(interface, servers); });
  }
  bool isPhysicalInterface(const std::string& name) override {
    return inside([&] { return inner_->isPhysicalInterface(name); });
  }
  std::vector<KernelRoute> foreignVPNRoutes(const RoutingTable& table,
                                            const std::set<std::string>& own) override {
    return inside([&] { return inner_->foreignVPNRoutes(table, own); });
  }

 private:
  const NetworkNamespace& space_;
  std::shared_ptr<NetworkProbing> inner_;
  // Declared last, so it is destroyed first, while `inner_` is still held.
  NamespaceWorker withOwnSysfs_;
};

}  // namespace pelorin::testlab
