// A day of the watchdog in virtual time: one connected internal connection
// and one connected exit, every check on, the three engine timers at their
// default periods (tick 15 s, ping 5 s, network pass 3 s). Prints the wall
// time per virtual hour beside the aim (a day in under a second).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/exit/exit_session_checks.h"
#include "core/engine/internal/internal_sessions.h"
#include "core/engine/system_changes.h"
#include "core/engine/watchdog/engine_timers.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/routing/route_planner.h"
#include "core/routing/route_reconciliation.h"
#include "testlab/engine/session_phases.h"

namespace pelorin {
namespace {

// 1000 ms spread over 24 virtual hours, about 41.7 ms for each.
constexpr double kAimMillisecondsPerHour = 1000.0 / 24.0;

// The kernel's table in memory.
class DayRoutes final : public RouteManaging {
 public:
  // The table is returned by value, so a tick that holds one keeps the routes as they were,
  // whatever add and deleteRoute do afterwards.
  RoutingTable routingTable() override { return table_; }
  std::optional<RouteLookup> lookup(IPv4Address destination) override {
    return table_.lookup(destination);
  }
  // On the exit's halves the block stands behind the tunnel's route, as
  // the Linux route manager keeps them.
  RouteOperationResult add(const RouteSpec& spec) override {
    // Only the two halves may hold two entries for one destination, a block and a tunnel route;
    // elsewhere one entry fills the place.
    const bool half =
        spec.destination == IPv4Network::lowerHalf || spec.destination == IPv4Network::upperHalf;
    const bool block = spec.target.kind() == RouteSpec::Target::Kind::reject;
    for (const KernelRoute& route : table_.routesTo(spec.destination)) {
      // Outside the halves, any route to the destination counts as existing. On a half only one of
      // the same sort does: a tunnel route is let in beside a block, while a second block is
      // refused.
      if (!half || (route.kind == KernelRoute::Kind::reject) == block)
        return RouteOperationResult::exists();
    }
    auto at = table_.entries.end();
    if (half && !block) {
      // Finds the block so that the tunnel route is inserted in front of it. Without a block
      // find_if gives end(), and the route is appended like any other.
      at = std::find_if(table_.entries.begin(), table_.entries.end(), [&](const KernelRoute& r) {
        return r.destination == spec.destination && r.kind == KernelRoute::Kind::reject;
      });
    }
    table_.entries.insert(at, entryOf(spec));
    return RouteOperationResult::ok();
  }
  RouteOperationResult deleteRoute(const RouteSpec& spec) override {
    // The spec is turned into the entry that add would have stored, and entries equal to it go. A
    // delete that matches nothing still reports ok, so it can be repeated.
    std::erase_if(table_.entries, [&](const KernelRoute& route) { return route == entryOf(spec); });
    return RouteOperationResult::ok();
  }
  RouteOperationResult replace(const RouteSpec& spec, const std::vector<KernelRoute>&) override {
    // Clears every entry to the destination, a block on a half included, before the new one is
    // appended. The caller's list of old routes is not read.
    std::erase_if(table_.entries,
                  [&](const KernelRoute& route) { return route.destination == spec.destination; });
    table_.entries.push_back(entryOf(spec));
    return RouteOperationResult::ok();
  }
  void blockExitAtOnce() override {}
  void keepExitBlock() override {}
  void liftExitBlock() override {}
  bool protectionKept() const override { return false; }
  std::vector<std::string> removeLeftovers(const std::vector<RouteSpec>&) override { return {}; }
  bool scopedRoutes() const override { return false; }
  std::optional<std::vector<RouteOperationResult>> addBatch(
      const std::vector<RouteSpec>&) override {
    // Batches change nothing here; the table is altered only by add, deleteRoute and replace.
    return std::nullopt;
  }
  std::optional<std::vector<RouteOperationResult>> deleteBatch(
      const std::vector<RouteSpec>&) override {
    return std::nullopt;
  }

 private:
  // add, deleteRoute and replace all build their entries here. deleteRoute relies on this: it
  // finds a route by equality, so the same spec must give the same entry each time.
  static KernelRoute entryOf(const RouteSpec& spec) {
    KernelRoute route;
    route.destination = spec.destination;
    switch (spec.target.kind()) {
      case RouteSpec::Target::Kind::interface:
        route.kind = KernelRoute::Kind::link;
        route.interface = spec.target.interfaceName();
        break;
      case RouteSpec::Target::Kind::gateway:
        route.kind = KernelRoute::Kind::gateway;
        // The same name that the benchmark gives the physical network and that isPhysicalInterface
        // accepts.
        route.interface = "eth0";
        route.nextHop = spec.target.gatewayAddress();
        break;
      case RouteSpec::Target::Kind::reject:
        route.kind = KernelRoute::Kind::reject;
        break;
    }
    route.label = KernelRoute::defaultLabel(spec.destination);
    return route;
  }

  RoutingTable table_;
};

// A child that never ends: terminate and kill do nothing and isRunning stays true. It serves both
// the launched internal connection and the exit's held process, so the two share one process
// number.
class DayProcess final : public ManagedProcess {
 public:
  std::int32_t processIdentifier() const override { return 4242; }
  bool isRunning() const override { return true; }
  void terminate() override {}
  void kill() override {}
};

// The day's children are no processes of the system: none has a start to
// read, and no leftover is ever ended.
class DayInspector final : public ProcessInspecting {
 public:
  std::optional<std::uint64_t> startOf(std::int32_t) override { return std::nullopt; }
  LeftoverEnding endLeftover(std::int32_t, const std::vector<std::string>&,
                             std::optional<std::uint64_t>) override {
    return {};
  }
};

// Starts nothing but keeps the line handler, through which the benchmark plays the child's output.
// A second launch would replace the handler of the first. The exit handler is dropped, so no child
// is ever reported as ended.
class DayLauncher final : public ProcessLaunching {
 public:
  std::shared_ptr<ManagedProcess> launch(const LaunchRequest&, OutputLineHandler onLine,
                                         ExitHandler) override {
    lines = std::move(onLine);
    return std::make_shared<DayProcess>();
  }
  OutputLineHandler lines;
};

// A healthy network: the tunnels have their addresses, packets flow both
// ways, pings and probes are answered.
class DayNetwork final : public NetworkProbing {
 public:
  std::optional<PhysicalNetwork> physicalNetwork() override { return physical; }
  std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string&) override {
    // Given for any interface, and equal to the address in the "Got addresses" line played below,
    // so what the tunnel announced and what the interface shows agree.
    return std::vector<IPv4Address>{IPv4Address::fromOctets(10, 212, 134, 200)};
  }
  std::optional<InterfaceTraffic> packetCounters(const std::string&) override {
    // The counter is shared by all interfaces and guarded, so readings may come from more than one
    // thread. Each call raises it, so the figures run 1, 2, 3 and no two readings show a tunnel
    // standing still in either direction.
    std::lock_guard guard(lock_);
    ++packets_;
    return InterfaceTraffic{packets_, packets_};
  }
  DNSLookup queryDNS(const std::string& name, IPv4Address server, const std::string&,
                     double) override {
    DNSLookup lookup;
    lookup.name = name;
    lookup.server = server;
    // The lookup keeps the name and server it was asked for, but no name is ever resolved in this
    // network.
    lookup.status = DNSLookup::Status::timeout;
    return lookup;
  }
  std::optional<double> ping(IPv4Address, const std::optional<std::string>&) override {
    return 11.0;
  }
  bool pingWithLimit(IPv4Address, int, const std::string&, double) override { return true; }
  bool tcpProbe(IPv4Address, std::uint16_t, const std::string&, double) override { return true; }
  std::optional<IPv4Address> externalAddress(const std::string&,
                                             const std::vector<IPv4Address>&) override {
    return std::nullopt;
  }
  bool isPhysicalInterface(const std::string& name) override { return name == "eth0"; }
  std::vector<KernelRoute> foreignVPNRoutes(const RoutingTable&,
                                            const std::set<std::string>&) override {
    return {};
  }

  PhysicalNetwork physical;

 private:
  std::mutex lock_;
  std::uint64_t packets_ = 0;
};

// Every wanted entry already stands as wanted; nothing else is there.
class DayDNS final : public DNSManaging {
 public:
  DNSReport set(const DNSPlan& plan, const DNSSetOptions&) override {
    DNSReport report;
    for (const SplitDNSEntry& entry : plan.entries)
      report.entries.push_back({entry, DNSEntryResult::Kind::asWanted, {}, std::nullopt});
    return report;
  }
  std::vector<DomainName> entries() override { return {}; }
  std::string location(const DomainName& domain) override { return domain.value(); }
  std::optional<std::string> unavailableReason() override { return std::nullopt; }
  SplitDNSTexts texts() override { return SplitDNSTexts::resolverFiles(); }
  bool scopesExit() const override { return false; }
  std::optional<std::string> exitScopeUnavailableReason() override { return std::nullopt; }
  bool exitScopeApplied() override { return false; }
};

// Accepts every setting and forgets it: upstreams, zones and side listeners leave no trace, the
// self-test passes and the listener probe gives the same figure each time. The exit's relay checks
// thus run without opening a socket.
class DayRelay final : public DNSForwarding {
 public:
  std::optional<std::string> start() override { return std::nullopt; }
  void setUpstream(std::optional<DNSUpstream>) override {}
  void setDirectZones(DNSDirectZones) override {}
  DirectAnswerHandler directAnswerHandler() const override { return nullptr; }
  void setDirectAnswerHandler(DirectAnswerHandler) override {}
  bool selfTest(double) override { return true; }
  std::optional<double> probeListener(double) override { return 8.0; }
  DNSForwarderStats stats() const override { return {}; }
  std::uint16_t boundPort() const override { return 53; }
  std::vector<DNSForwarderEvent> takeEvents() override { return {}; }
  std::map<IPv4Address, std::string> addSideListener(const std::vector<IPv4Address>&) override {
    return {};
  }
  void closeSideListeners() override {}
};

// start gives no tunnel, because the exit is not brought up through the driver; the benchmark puts
// it into its running phase by hand, on the interface named here.
class DayWireGuard final : public WireGuardDriving {
 public:
  std::string backendName() const override { return "WireGuard"; }
  std::string interfaceName() const override { return "pelorin-wg"; }
  std::shared_ptr<WireGuardTunnel> start(const UUID&, LineHandler, ExitHandler) override {
    return nullptr;
  }
  std::vector<std::string> removeLeftovers() override { return {}; }
  // Together with the other Day types this keeps the whole day in memory, apart from the log
  // directory.
  bool inKernel() const override { return true; }
};

// The engine around both kinds of session.
class DayEngine final : public InternalSessionHost, public ExitCheckHost {
 public:
  explicit DayEngine(std::shared_ptr<RouteManaging> routes) : reconciler_(std::move(routes)) {}

  // The plan is made anew on each call, from every session the engine holds and from the exit, so
  // it follows their present state. Both pointers must be set before the first call.
  ReconcileReport applyRoutes(const SystemChanges::VerifyChoice& verify) {
    std::vector<InternalRouteInput> inputs;
    for (const auto& [id, session] : sessions->all()) {
      inputs.push_back(internalRouteInput(session, session.profile.name));
    }
    ExitRouteInput exitInput;
    exitInput.id = exit->id;
    exitInput.endpoint = exit->endpoint;
    exitInput.interface = exit->utun();
    RoutePlan plan =
        RoutePlanner::plan(shared.physical, inputs, exitInput, PlatformTexts::current());
    // An empty choice is replaced by one that verifies no route. The tick passes a choice that is
    // true for every purpose, so there all routes are verified.
    const SystemChanges::VerifyChoice none = [](const RoutePurpose&) { return false; };
    return RouteReconciliation::reconcile(reconciler_, plan.routes, std::nullopt,
                                          verify ? verify : none);
  }
  const RouteReconciler& reconciler() const override { return reconciler_; }
  GatewayResolution resolveViaPhysicalDNS(const std::string& host) override {
    return {IPv4Address::parse(host), std::nullopt};
  }
  void refreshDomainAddresses(InternalSession&, bool) override {}
  std::optional<std::optional<std::string>> exitInterfaceForGateway(bool) override {
    return exit->utun();
  }
  bool exitEnabled() const override { return true; }
  std::optional<IPv4Address> exitTunnelAddress() const override { return std::nullopt; }
  void saveProcesses(const TrackedProcesses&) override {}
  void saveState() override {}

  std::vector<IPv4Network> directNetworks() override { return {}; }
  bool takeDirectLookupChanged() override { return false; }
  std::vector<DomainName> directDomains() const override { return {}; }
  bool isDirectDomainFailing(const DomainName&) const override { return false; }
  ExitCheckHost::RouteVerdict verifyBypassRoute(IPv4Address address, const PhysicalNetwork& network,
                                                const RoutingTable* table) override {
    // The exit uses the internal sessions' own route check. The two hosts have verdict types of
    // their own, so the fields are carried over one by one.
    InternalSessions::RouteVerdict verdict = sessions->verifyBypassRoute(address, network, table);
    return {verdict.interface, verdict.problem};
  }
  // Compares addresses, not ids: a second session made from the same profile would not count as
  // the current exit.
  bool isCurrentExit(const ExitSession& session) const override { return &session == exit; }
  std::string recoverExit(ExitSession&) override { return "—"; }
  void reportExitVPNConflict(ExitSession&, const std::string&) override {}
  // Stamps the present virtual time, so the handshake is as young as the last refresh. The clock
  // must be set before any check can call this.
  void refreshExitHandshake(ExitSession& session) override { session.lastHandshake = clock(); }
  void markExitConnected(ExitSession&) override {}
  void checkExternalIPv4(ExitSession&, bool) override {}
  void checkExitPathMTU(ExitSession& session) override { session.mtuCheckedAt = clock(); }
  void stopDNSRelay() override {}
  void updateDNSForwarder() override {}
  void reopenSharedDNS() override {}
  void applyExitSystemSettings(ExitSession&) override {}

  // The settings, secrets, enabled set and physical network the sessions
  // and checks are made with.
  EngineState shared;
  // What the sessions and checks ask of the system, applied at the end of
  // each block of the day's queue.
  SystemChanges changes{SystemChanges::Appliers{
      .routes = [this](const std::optional<RoutingTable>&,
                       const SystemChanges::VerifyChoice& verify) { return applyRoutes(verify); },
      .dns = [] { return DNSPass::Report{}; },
      .proxy = [](bool) {},
      .publish = [] {},
  }};
  RouteReconciler reconciler_;
  bool relayRunning_ = true;
  // Neither is owned. The sessions need this engine to be made, so the pointers can only be filled
  // in afterwards, and the route applier follows both without a test.
  InternalSessions* sessions = nullptr;
  ExitSession* exit = nullptr;
  std::function<TimePoint()> clock;
};

// Each round builds a fresh engine with the timing paused, lets one day pass on the virtual queue,
// then checks that the connection survived. Wall time and virtual hours add up over the rounds and
// are divided once at the end.
void BM_WatchdogDay(benchmark::State& state) {
  // The process number in the name keeps two runs at the same time out of each other's logs; the
  // directory serves all rounds and is removed after the last.
  std::string logDirectory =
      (std::filesystem::temp_directory_path() / ("pelorin-day-bench-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(logDirectory);
  double wallSeconds = 0;
  double virtualHours = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new queue also means a new virtual clock, so timers and routes of an earlier round cannot
    // reach into this one.
    auto queue = std::make_shared<VirtualWorkQueue>();
    auto routes = std::make_shared<DayRoutes>();
    auto network = std::make_shared<DayNetwork>();
    auto launcher = std::make_shared<DayLauncher>();
    network->physical.interface = "eth0";
    network->physical.address = IPv4Address::fromOctets(192, 0, 2, 2);
    network->physical.subnet = IPv4Subnet{network->physical.address, 24};
    network->physical.router = IPv4Address::fromOctets(192, 0, 2, 1);

    EngineEnvironment environment;
    environment.routes = routes;
    environment.network = network;
    environment.processes = launcher;
    environment.processInspector = std::make_shared<DayInspector>();
    environment.dns = std::make_shared<DayRelay>();
    environment.dnsManager = std::make_shared<DayDNS>();
    environment.wireGuard = std::make_shared<DayWireGuard>();
    environment.forti = std::make_shared<OpenFortiVPNBackend>(
        "/usr/lib/pelorin/openfortivpn", "/etc/ssl/certs/ca-certificates.crt", nullptr, true);
    // The sessions, the logs and the engine all read the queue's clock. With the system clock,
    // pauses and ages would be measured in real time while the timers ran through a day in
    // moments.
    environment.clock = queue->wallClock();
    auto logs = std::make_shared<LogCenter>(logDirectory, queue->wallClock());

    DayEngine engine(routes);
    engine.clock = queue->wallClock();
    for (CheckKind check : allCases<CheckKind>())
      engine.shared.configuration.watchdog.checks.set(check, true);
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = "Офис";
    profile.host = "203.0.113.10";
    profile.username = "alice";
    profile.addresses = {"10.20.0.0/16"};
    profile.domains = {"corp.test"};
    engine.shared.configuration.profiles = {profile};
    ExitProfile exitProfile = ExitProfile::makeNew();
    exitProfile.name = "Выход";
    exitProfile.dnsServers = {"198.51.100.53"};
    engine.shared.configuration.exits = {exitProfile};
    engine.shared.secrets.internals[profile.id].password = "secret";
    engine.shared.enabledIDs = {profile.id, exitProfile.id};

    // Declared before the sessions and checks that are given them, and so destroyed after them.
    TrackedProcesses tracked;
    CheckLog checkLog;
    auto sessions = InternalSessions::make(engine, engine.shared, engine.changes, environment, logs,
                                           queue, tracked, checkLog);
    auto exitChecks =
        ExitSessionChecks::make(engine, engine.shared, engine.changes, engine.relayRunning_,
                                environment, logs, queue, checkLog);
    ExitSession exit(exitProfile);
    // The exit is set straight into its connected state; the fields that follow are filled in by
    // hand because no start has run to fill them.
    testlab::reachPhase(exit, SessionPhase::running, ConnectionStatus::connected, "pelorin-wg");
    exit.endpoint = IPv4Address::fromOctets(198, 51, 100, 2);
    exit.dnsMode = ExitDNSMode::relay;
    exit.startedAt = queue->wallNow();
    testlab::holdProcess(exit, std::make_shared<DayProcess>());
    // Both must be set before any block runs on the queue: the block end set below applies the
    // requested changes, and applying routes follows these pointers.
    engine.sessions = sessions.get();
    engine.exit = &exit;
    exitChecks->setExitLookup([&exit] { return &exit; });
    queue->setBlockEnd([&engine] { engine.changes.applyNow(); });

    // The internal connection comes up.
    sessions->startInternal(sessions->ensure(profile));
    for (const char* line :
         {"INFO:   Got addresses: [10.212.134.200], ns [10.0.0.53, 0.0.0.0], "
          "ns_suffix [corp.test]",
          "INFO:   Interface ppp0 is UP.", "INFO:   Tunnel is up and running."}) {
      // lines is filled by launch, so the connection has to be started before its output can be
      // played. The order of the lines matters as well: address, interface, then the tunnel
      // itself.
      launcher->lines(line);
    }
    // Works off what the start and the lines left on the queue, so the measured day begins with
    // the connection settled.
    queue->runUntilIdle();

    std::weak_ptr<InternalSessions> weakSessions = sessions;
    EngineTimers timers(
        queue,
        [&] {
          // Read before the routes are reconciled, so the checks see the table as the tick found
          // it; what was put right comes to them separately in the report.
          RoutingTable table = routes->routingTable();
          std::vector<InternalSession*> enabled = sessions->enabledSessions();
          auto previous = sessions->refreshDomainsForTick(enabled);
          // Called directly and not requested through the engine's changes, because the checks
          // below need the report at once.
          ReconcileReport report = engine.applyRoutes([](const RoutePurpose&) { return true; });
          // The two empty arguments are where the engine's own pass hands over the rewritten and
          // foreign DNS entries; no DNS pass runs in this tick.
          sessions->checkForTick(enabled, table, report, {}, {}, previous);
          ExitCheckInputs inputs;
          inputs.table = &table;
          inputs.repaired = report.repaired;
          inputs.failed = report.failed;
          exitChecks->checkExitSession(exit, inputs);
          sessions->expireGatewayPauses();
        },
        [&] { sessions->pingTick(); }, [&] { sessions->restartMovedInternals(); });
    timers.update(engine.shared.configuration.watchdog, true);
    state.ResumeTiming();

    auto begin = std::chrono::steady_clock::now();
    // With periods of 15, 5 and 3 s this makes 5760 ticks, 17280 ping passes and 28800 network
    // passes, the first ping coming after 1 s.
    queue->advance(Seconds(86400));
    // Measured by hand around the advance alone. The round's objects are destroyed after the last
    // ResumeTiming, so the benchmark's own time includes that teardown and this figure does not.
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    virtualHours += 24;

    state.PauseTiming();
    // The figure stands for a connected day only, so a lost connection is reported as an error.
    // SkipWithError does not leave the loop body: the cancel and ResumeTiming below still run.
    if (sessions->find(profile.id)->status() != ConnectionStatus::connected) {
      state.SkipWithError("the internal connection did not stay connected");
    }
    // The handlers refer to this round's locals, so no timer may be left waiting when those go.
    timers.cancel();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(logDirectory);
  // Three rounds of 0.6 s each would be 1800 ms over 72 virtual hours, or 25 ms per hour. The test
  // avoids dividing by zero when no round was completed.
  state.counters["ms_per_virtual_hour"] = virtualHours > 0 ? wallSeconds * 1000 / virtualHours : 0;
  state.counters["aim_ms_per_virtual_hour"] = kAimMillisecondsPerHour;
}

// The count is fixed, so the library does not choose the number of rounds itself: three virtual
// days are run.
BENCHMARK(BM_WatchdogDay)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace pelorin
