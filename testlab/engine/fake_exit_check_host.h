#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine_state.h"
#include "core/engine/exit/exit_session_checks.h"
#include "core/engine/system_changes.h"
#include "core/platform/dns_forwarding.h"

namespace pelorin::testlab {

// A local DNS relay whose answers the test sets: whether it starts,
// whether it answers its self-test, and the upstream's answer time.
class ScriptedDNSForwarder final : public DNSForwarding {
 public:
  std::optional<std::string> startError;
  std::atomic<bool> answers{true};
  std::optional<double> upstream = 12.0;
  std::atomic<int> starts{0};
  std::optional<DNSUpstream> lastUpstream;

  std::optional<std::string> start() override {
    ++starts;
    return startError;
  }
  void setUpstream(std::optional<DNSUpstream> value) override { lastUpstream = std::move(value); }
  void setDirectZones(DNSDirectZones) override {}
  DirectAnswerHandler directAnswerHandler() const override { return handler_; }
  void setDirectAnswerHandler(DirectAnswerHandler handler) override {
    handler_ = std::move(handler);
  }
  bool selfTest(double) override { return answers; }
  std::optional<double> probeListener(double) override { return upstream; }
  DNSForwarderStats stats() const override { return {}; }
  std::uint16_t boundPort() const override { return 53; }
  std::vector<DNSForwarderEvent> takeEvents() override { return {}; }
  std::map<IPv4Address, std::string> addSideListener(const std::vector<IPv4Address>&) override {
    return {};
  }
  void closeSideListeners() override {}

 private:
  DirectAnswerHandler handler_;
};

// The engine around the exit's checks: the state they are made with, plain
// fields, and every operation of the exit session recorded by name.
class FakeExitCheckHost final : public ExitCheckHost {
 public:
  const RouteReconciler& reconciler() const override { return reconciler_; }
  std::vector<IPv4Network> directNetworks() override { return direct; }
  bool takeDirectLookupChanged() override { return std::exchange(lookupChanged, false); }
  std::vector<DomainName> directDomains() const override { return domains; }
  bool isDirectDomainFailing(const DomainName& domain) const override {
    return failing.contains(domain.value());
  }
  RouteVerdict verifyBypassRoute(IPv4Address, const PhysicalNetwork&,
                                 const RoutingTable*) override {
    return verdict;
  }
  bool isCurrentExit(const ExitSession&) const override { return current; }
  std::string recoverExit(ExitSession&) override {
    calls.push_back("recoverExit");
    return "жёсткий перезапуск через 2 с, попытка 1";
  }
  void reportExitVPNConflict(ExitSession&, const std::string& text) override {
    calls.push_back("conflict: " + text);
  }
  void refreshExitHandshake(ExitSession&) override { calls.push_back("refreshExitHandshake"); }
  void markExitConnected(ExitSession&) override { calls.push_back("markExitConnected"); }
  void checkExternalIPv4(ExitSession&, bool) override { calls.push_back("checkExternalIPv4"); }
  void checkExitPathMTU(ExitSession&) override { calls.push_back("checkExitPathMTU"); }
  void stopDNSRelay() override {
    relayRunning = false;
    calls.push_back("stopDNSRelay");
  }
  void updateDNSForwarder() override { calls.push_back("updateDNSForwarder"); }
  void reopenSharedDNS() override { calls.push_back("reopenSharedDNS"); }
  void applyExitSystemSettings(ExitSession&) override {
    calls.push_back("applyExitSystemSettings");
  }

  // The settings, physical network and other VPNs' routes the checks are
  // made with.
  EngineState state;
  // What the checks ask of the system, recorded by name like the operations
  // above when it is applied at the end of a block of the test's queue
  // (`applyAtBlockEnds`).
  SystemChanges changes{SystemChanges::Appliers{
      .routes =
          [this](const std::optional<RoutingTable>&, const SystemChanges::VerifyChoice&) {
            calls.push_back("applyRoutes");
            return ReconcileReport{};
          },
      .dns =
          [this] {
            calls.push_back("applySplitDNS");
            return DNSPass::Report{};
          },
      .proxy = [this](bool) { calls.push_back("applyProxyBypass"); },
      .publish = [this] { ++publishes; },
  }};
  void applyAtBlockEnds(WorkQueue& queue) {
    queue.setBlockEnd([this] { changes.applyNow(); });
  }
  RouteReconciler reconciler_{nullptr};
  std::vector<IPv4Network> direct;
  bool lookupChanged = false;
  std::vector<DomainName> domains;
  std::set<std::string> failing;
  RouteVerdict verdict;
  bool current = true;
  // The exit's relay flag the checks are made with.
  bool relayRunning = true;
  std::vector<std::string> calls;
  int publishes = 0;
};

}  // namespace pelorin::testlab
