#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/network_probing.h"
#include "core/platform/process_launching.h"

namespace pelorin::testlab {

// A child that runs until the test ends it. A terminate request is counted;
// with `endsOnTerminate` the child also ends at once with status 0.
class ScriptedProcess final : public ManagedProcess {
 public:
  ScriptedProcess(std::int32_t pid, ExitHandler onExit, bool endsOnTerminate)
      : pid_(pid), onExit_(std::move(onExit)), endsOnTerminate_(endsOnTerminate) {}

  std::int32_t processIdentifier() const override { return pid_; }
  bool isRunning() const override { return running_; }
  void terminate() override;
  void kill() override;

  // Ends the child as the launcher would see it: the exit handler runs.
  void end(std::int32_t status);
  int terminateRequests() const { return terminates_; }
  int killRequests() const { return kills_; }

 private:
  const std::int32_t pid_;
  ExitHandler onExit_;
  const bool endsOnTerminate_;
  std::atomic<bool> running_{true};
  std::atomic<int> terminates_{0};
  std::atomic<int> kills_{0};
};

// Starts scripted children instead of programs: each launch is recorded with
// its handlers, so that a test can hand the child's output lines and its end
// to the caller as the launcher's threads would.
class ScriptedProcessLauncher final : public ProcessLaunching {
 public:
  struct Launch {
    LaunchRequest request;
    std::shared_ptr<ScriptedProcess> process;
    OutputLineHandler onLine;
  };

  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler onLine,
                                         ExitHandler onExit) override;

  // The next launch throws LaunchError with the text.
  void failNext(std::string description);
  void setEndsOnTerminate(bool ends) { endsOnTerminate_ = ends; }

  std::size_t count() const;
  Launch last() const;
  // Hands lines to the last child's output handler.
  void emit(const std::vector<std::string>& lines) const;

 private:
  mutable std::mutex lock_;
  std::vector<Launch> launches_;
  std::optional<std::string> failure_;
  std::int32_t nextPid_ = 4100;
  bool endsOnTerminate_ = true;
};

// A network probe a test sets up: the physical network, interface
// addresses, packet counters, ping and TCP answers, and which interfaces
// are physical. Unset answers are none (no interface, no reply).
class ScriptedNetworkProbe final : public NetworkProbing {
 public:
  void setPhysical(std::optional<PhysicalNetwork> network);
  void setAddresses(const std::string& interface,
                    std::optional<std::vector<IPv4Address>> addresses);
  void setCounters(const std::string& interface, std::optional<InterfaceTraffic> counters);
  void setPing(std::optional<double> reply);
  void setTCP(bool answers);
  void setPhysicalInterfaces(std::set<std::string> names);
  int pings() const { return pings_; }
  int tcpProbes() const { return tcpProbes_; }

  std::optional<PhysicalNetwork> physicalNetwork() override;
  std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& interface) override;
  std::optional<InterfaceTraffic> packetCounters(const std::string& interface) override;
  DNSLookup queryDNS(const std::string& name, IPv4Address server, const std::string&,
                     double) override;
  std::optional<double> ping(IPv4Address, const std::optional<std::string>&) override;
  bool pingWithLimit(IPv4Address, int, const std::string&, double) override { return false; }
  bool tcpProbe(IPv4Address, std::uint16_t, const std::string&, double) override;
  std::optional<IPv4Address> externalAddress(const std::string&,
                                             const std::vector<IPv4Address>&) override {
    return std::nullopt;
  }
  bool isPhysicalInterface(const std::string& interface) override;
  std::vector<KernelRoute> foreignVPNRoutes(const RoutingTable&,
                                            const std::set<std::string>&) override {
    return {};
  }

 private:
  mutable std::mutex lock_;
  std::optional<PhysicalNetwork> physical_;
  std::map<std::string, std::optional<std::vector<IPv4Address>>> addresses_;
  std::map<std::string, std::optional<InterfaceTraffic>> counters_;
  std::optional<double> ping_;
  bool tcp_ = false;
  std::set<std::string> physicalNames_;
  std::atomic<int> pings_{0};
  std::atomic<int> tcpProbes_{0};
};

}  // namespace pelorin::testlab
