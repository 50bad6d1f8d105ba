#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/platform/dns_lookup.h"
#include "core/platform/network_probing.h"
#include "core/platform/process_inspecting.h"
#include "core/platform/process_launching.h"
#include "core/platform/route_managing.h"
#include "core/socket/socket_connecting.h"

namespace pelorin::testlab {

// The platform interfaces of the core, faked for engine tests: nothing
// reaches the machine's routes, network or processes. Each fake answers the
// quietest value and counts its calls; every fake is safe from any thread.

// Keeps an in-memory routing table, as the kernel does: an add for a
// destination that another route already holds answers `exists`, but on
// the exit's halves a block and a route of another kind stand side by
// side, the block behind, as the Linux route manager keeps them. Tests can
// seed other programs' routes, let routes vanish, make single operations
// answer a chosen result, and choose how the batch operations answer.
class FakeRouteManager final : public RouteManaging {
 public:
  enum class BatchAnswer {
    none,      // no batch operation
    each,      // one result per route, as the single operations give them
    oneShort,  // one result too few and nothing done (a broken answer to ignore)
  };

  RoutingTable routingTable() override;
  std::optional<RouteLookup> lookup(IPv4Address destination) override;
  RouteOperationResult add(const RouteSpec& spec) override;
  RouteOperationResult deleteRoute(const RouteSpec& spec) override;
  RouteOperationResult replace(const RouteSpec& spec,
                               const std::vector<KernelRoute>& occupants) override;
  // The block's halves go into the table as `add` puts them; IPv6 stays
  // held (`ipv6Blocked`) until `keepExitBlock`. `onImmediateBlock` is
  // called first, before anything changes.
  void blockExitAtOnce() override;
  void keepExitBlock() override;
  // Takes the block's halves out of the table (counted in `exitBlockLifts`,
  // not as deletes) and lets IPv6 go.
  void liftExitBlock() override;
  bool ipv6Blocked() const { return ipv6Blocked_; }
  void onImmediateBlock(std::function<void()> observe);
  bool protectionKept() const override { return protectionKept_; }
  // Ends the kept protection and answers `texts`, once.
  std::vector<std::string> removeLeftovers(const std::vector<RouteSpec>& keep) override;
  bool scopedRoutes() const override { return scoped_; }
  std::optional<std::vector<RouteOperationResult>> addBatch(
      const std::vector<RouteSpec>& specs) override;
  std::optional<std::vector<RouteOperationResult>> deleteBatch(
      const std::vector<RouteSpec>& specs) override;

  // Another program's route (or a route that is simply there).
  void seed(const KernelRoute& route);
  void seed(const RouteSpec& spec);
  // The kernel loses the route without being asked.
  void vanish(const RouteSpec& spec);
  // The next and every later add, delete or replace of that spec answers
  // the result without changing the table.
  void failAdd(const RouteSpec& spec, RouteOperationResult result);
  void failDelete(const RouteSpec& spec, RouteOperationResult result);
  void failReplace(const RouteSpec& spec, RouteOperationResult result);
  void clearFailures();
  void setBatchAnswer(BatchAnswer answer) { batchAnswer_ = answer; }
  // The previous run's leak protection is still kept until `removeLeftovers`
  // runs, which answers these texts.
  void keepProtection(std::vector<std::string> texts);
  // The routes each `removeLeftovers` was told to keep.
  std::vector<std::vector<RouteSpec>> leftoverRemovals() const;
  void setScopedRoutes(bool scoped) { scoped_ = scoped; }

  // Calls made, batch members counted inside their batch only.
  struct Calls {
    int tableReads = 0;
    int adds = 0;
    int deletes = 0;
    int replaces = 0;
    int addBatches = 0;
    int deleteBatches = 0;
    int immediateBlocks = 0;
    int exitBlockLifts = 0;
  };
  Calls calls() const;
  int changeCount() const { return changes_; }
  // The next read of the table takes the table as it is and then waits
  // until `releaseTableRead` (as a slow `ip route` would); later reads do
  // not wait. `tableReadHeld`: a read waits now.
  void holdNextTableRead();
  void releaseTableRead();
  bool tableReadHeld() const;
  // Every spec a delete (single or in a batch) was asked for, in order.
  std::vector<RouteSpec> deletions() const;

 private:
  RouteOperationResult addLocked(const RouteSpec& spec);
  RouteOperationResult deleteLocked(const RouteSpec& spec);

  mutable std::mutex lock_;
  RoutingTable table_;
  std::vector<std::pair<RouteSpec, RouteOperationResult>> addFailures_;
  std::vector<std::pair<RouteSpec, RouteOperationResult>> deleteFailures_;
  std::vector<std::pair<RouteSpec, RouteOperationResult>> replaceFailures_;
  std::atomic<BatchAnswer> batchAnswer_{BatchAnswer::none};
  std::atomic<bool> scoped_{false};
  std::atomic<bool> protectionKept_{false};
  std::atomic<bool> ipv6Blocked_{false};
  std::function<void()> observeImmediateBlock_;
  std::vector<std::string> leftoverTexts_;
  std::vector<std::vector<RouteSpec>> leftoverRemovals_;
  Calls calls_;
  bool holdNextRead_ = false;
  bool readHeld_ = false;
  std::condition_variable readReleased_;
  std::vector<RouteSpec> deletions_;
  std::atomic<int> changes_{0};
};

// A computer on the physical network given with `setPhysical` (none at
// first). Its physical interfaces are the physical network's and those
// added; foreign VPN routes follow the Linux rule over the given table;
// names resolve from `setName`, echo requests answer by `setEcho`.
class FakeNetworkProbe final : public NetworkProbing {
 public:
  using Echo = std::function<bool(IPv4Address address, int size, const std::string& interface)>;

  void setPhysical(std::optional<PhysicalNetwork> network);
  int calls() const { return calls_; }
  void setInterfaceAddresses(const std::string& interface, std::vector<IPv4Address> addresses);
  void setEcho(Echo echo);
  void setExternalAddress(std::optional<IPv4Address> address);
  void setName(const std::string& name, std::vector<IPv4Address> addresses);
  // Echo requests asked so far: (address, size, interface).
  std::vector<std::tuple<IPv4Address, int, std::string>> echoes() const;
  int externalLookups() const { return externalLookups_; }
  // How the server answers every A query (a time-out unless set here), and
  // the servers asked so far, in order.
  void setDNSAnswer(IPv4Address server, DNSLookup::Status status);
  std::vector<IPv4Address> dnsServersAsked() const;
  // The reply time of every gateway ping (none: lost, as at first), and the
  // pings sent so far: (address, interface).
  void setPingReply(std::optional<double> milliseconds);
  std::vector<std::pair<IPv4Address, std::string>> pings() const;

  // From now on `physicalNetworkRoutingFirst` tells the network without its
  // DNS servers first, runs `meanwhile` (on the probing thread), then
  // answers the whole network.
  void setServersLater(std::function<void()> meanwhile);
  // From now on `physicalNetworkRoutingFirst` throws this text before it
  // tells anything (none: it answers again).
  void setReadingThrows(std::optional<std::string> what);
  // Called first in each `physicalNetworkRoutingFirst`, on the probing
  // thread, before anything is told: a test checks what is in place then.
  void onReading(std::function<void()> observer);

  std::optional<PhysicalNetwork> physicalNetwork() override;
  std::optional<PhysicalNetwork> physicalNetworkRoutingFirst(
      const std::function<void(const PhysicalNetwork&)>& early) override;
  std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string&) override;
  std::optional<InterfaceTraffic> packetCounters(const std::string&) override;
  DNSLookup queryDNS(const std::string& name, IPv4Address server, const std::string&,
                     double) override;
  std::optional<double> ping(IPv4Address, const std::optional<std::string>&) override;
  bool pingWithLimit(IPv4Address, int, const std::string&, double) override;
  bool tcpProbe(IPv4Address, std::uint16_t, const std::string&, double) override;
  std::optional<IPv4Address> externalAddress(const std::string&,
                                             const std::vector<IPv4Address>&) override;
  bool isPhysicalInterface(const std::string&) override;
  std::vector<KernelRoute> foreignVPNRoutes(const RoutingTable&,
                                            const std::set<std::string>&) override;

 private:
  mutable std::mutex lock_;
  std::optional<PhysicalNetwork> physical_;
  std::function<void()> serversLater_;
  std::optional<std::string> readingThrows_;
  std::function<void()> onReading_;
  std::map<std::string, std::vector<IPv4Address>> interfaceAddresses_;
  std::map<std::string, std::vector<IPv4Address>> names_;
  Echo echo_;
  std::vector<std::tuple<IPv4Address, int, std::string>> echoes_;
  std::optional<IPv4Address> external_;
  std::atomic<int> externalLookups_{0};
  std::map<IPv4Address, DNSLookup::Status> dnsAnswers_;
  std::vector<IPv4Address> dnsAsked_;
  std::optional<double> pingReply_;
  std::vector<std::pair<IPv4Address, std::string>> pings_;
  std::atomic<int> calls_{0};
};

// A child that is not there: it runs until it is asked to end, and then
// ends, or ignores the request, or even outlives SIGKILL, as chosen.
class FakeManagedProcess final : public ManagedProcess {
 public:
  enum class Behaviour { endsWhenAsked, ignoresTerminate, survivesKill };

  FakeManagedProcess(std::int32_t identifier, Behaviour behaviour)
      : identifier_(identifier), behaviour_(behaviour) {}

  std::int32_t processIdentifier() const override { return identifier_; }
  bool isRunning() const override { return running_; }
  void terminate() override;
  void kill() override;

  int terminations() const { return terminations_; }
  int kills() const { return kills_; }

 private:
  const std::int32_t identifier_;
  const Behaviour behaviour_;
  std::atomic<bool> running_{true};
  std::atomic<int> terminations_{0};
  std::atomic<int> kills_{0};
};

// Tells each process's start as its id plus 1000, and ends every leftover
// it is asked about as the table says (left alone when the table has
// none), noting what it was asked.
class ScriptedProcessInspector final : public ProcessInspecting {
 public:
  struct Asked {
    std::int32_t process = 0;
    std::vector<std::string> programs;
    std::optional<std::uint64_t> started;
    friend bool operator==(const Asked&, const Asked&) = default;
  };

  explicit ScriptedProcessInspector(std::map<std::int32_t, LeftoverEnding> endings = {})
      : endings_(std::move(endings)) {}
  std::optional<std::uint64_t> startOf(std::int32_t processIdentifier) override {
    return static_cast<std::uint64_t>(processIdentifier) + 1000;
  }
  LeftoverEnding endLeftover(std::int32_t processIdentifier,
                             const std::vector<std::string>& programs,
                             std::optional<std::uint64_t> started) override;
  std::vector<Asked> asked() const;

 private:
  mutable std::mutex lock_;
  std::map<std::int32_t, LeftoverEnding> endings_;
  std::vector<Asked> asked_;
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
