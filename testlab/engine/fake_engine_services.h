#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/services/dns_forwarding.h"
#include "core/engine/services/forti_client_backend.h"
#include "core/engine/services/network_settings_managing.h"
#include "core/engine/services/power_network_events.h"
#include "core/engine/services/split_dns_managing.h"
#include "core/engine/services/wireguard_driving.h"

namespace pelorin::testlab {

// The engine's own service interfaces, faked for engine tests. Each keeps
// what it was told in memory and answers the quietest value; every fake is
// safe from any thread.

// A Linux-like network settings service without services of its own.
class FakeNetworkSettings final : public NetworkSettingsManaging {
 public:
  std::vector<NetworkServiceInfo> services() override { return {}; }
  std::vector<std::string> dnsServers(const std::string&) override { return {}; }
  bool setDNSServers(const std::string&, const std::vector<std::string>&) override { return true; }
  std::optional<IPv6Setting> ipv6Setting(const std::string&) override {
    return IPv6Setting::automatic();
  }
  bool setIPv6(const std::string&, const IPv6Setting&) override { return true; }
  std::string serviceName(const PhysicalNetwork& network) override { return network.interface; }
  std::shared_ptr<ProxyBypassManaging> proxyBypass() override { return nullptr; }
  bool isLinux() const override { return true; }
  std::shared_ptr<ExitDNSScoping> exitDNS() override { return nullptr; }
  bool matchingDNSIsAutomatic() const override { return false; }

 protected:
  void performWork(const std::function<void()>& work) override { work(); }
};

// A relay that never listens; it keeps the direct-answer handler so a test
// can hand it an answer as the relay's thread would.
class FakeDNSForwarder final : public DNSForwarding {
 public:
  // Calls the installed handler, as the relay does for an answer in a direct zone.
  void deliver(const DNSDirectAnswer& answer);
  bool hasHandler() const;

  std::optional<std::string> start() override {
    return std::string("the fake relay does not listen");
  }
  void setUpstream(std::optional<DNSUpstream>) override {}
  void setDirectZones(DNSDirectZones) override {}
  DirectAnswerHandler directAnswerHandler() const override;
  void setDirectAnswerHandler(DirectAnswerHandler handler) override;
  bool selfTest(double) override { return false; }
  std::optional<double> probeListener(double) override { return std::nullopt; }
  DNSForwarderStats stats() const override { return {}; }
  std::uint16_t boundPort() const override { return 0; }
  std::vector<DNSForwarderEvent> takeEvents() override { return {}; }
  std::map<IPv4Address, std::string> addSideListener(const std::vector<IPv4Address>&) override {
    return {};
  }
  void closeSideListeners() override {}

 private:
  mutable std::mutex lock_;
  DirectAnswerHandler handler_;
};

// Per-domain DNS kept in a map, as a back end that writes entries would.
class FakeSplitDNS final : public SplitDNSManaging {
 public:
  void prepare() override {}
  SplitDNSState state(const DomainName& domain) override;
  std::optional<std::string> apply(const SplitDNSEntry& entry) override;
  void remove(const DomainName& domain) override;
  std::vector<DomainName> entries() override;
  std::string location(const DomainName& domain) override { return "fake:" + domain.value(); }
  bool isApplied(const SplitDNSEntry& entry, const SplitDNSState& state) override;
  std::optional<std::string> unavailableReason() override { return std::nullopt; }
  SplitDNSTexts texts() override { return SplitDNSTexts::resolverFiles(); }

 private:
  mutable std::mutex lock_;
  std::map<DomainName, SplitDNSEntry> entries_;
};

// A WireGuard driver that cannot start a tunnel.
class FakeWireGuardDriver final : public WireGuardDriving {
 public:
  std::string backendName() const override { return "wireguard-go"; }
  std::string interfaceName() const override { return "pelorin-wg"; }
  std::shared_ptr<WireGuardTunnel> start(const UUID&, LineHandler, ExitHandler) override {
    throw WireGuardStartError("no tunnel starts in an engine test");
  }
  std::vector<std::string> removeLeftovers() override { return {}; }
  bool inKernel() const override { return false; }
};

// An openfortivpn back end that accepts every profile and makes no parser.
class FakeFortiBackend final : public FortiClientBackend {
 public:
  std::string processName() const override { return "openfortivpn"; }
  std::optional<std::string> makeConfiguration(const InternalProfile&,
                                               const std::string&) const override {
    return std::nullopt;
  }
  LaunchRequest launchRequest(const InternalProfile&, const std::string&,
                              IPv4Address gateway) const override;
  std::unique_ptr<FortiOutputParsing> makeOutputParser() const override { return nullptr; }
  std::string explainExit(const std::string& errorText) const override { return errorText; }
};

// Events a test triggers by hand; wakes are reported when set.
class FakePowerEvents final : public PowerNetworkEvents {
 public:
  void start(Handler onPowerEvent, Handler onNetworkChange) override;
  bool checkWake() override { return wake_.exchange(false); }
  std::string wakeText() override { return "woke"; }
  void stop() override;

  void setWake() { wake_ = true; }
  // Calls the handlers given to `start`, as the platform's thread would.
  void firePower();
  void fireNetworkChange();
  bool started() const;

 private:
  mutable std::mutex lock_;
  Handler onPower_;
  Handler onNetworkChange_;
  std::atomic<bool> wake_{false};
};

}  // namespace pelorin::testlab
