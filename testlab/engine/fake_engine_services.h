#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/platform/connection_resetting.h"
#include "core/platform/dns_forwarding.h"
#include "core/platform/dns_managing.h"
#include "core/platform/forti_client_backend.h"
#include "core/platform/mask_relaying.h"
#include "core/platform/network_settings_managing.h"
#include "core/platform/power_network_events.h"
#include "core/platform/wireguard_driving.h"

namespace pelorin::testlab {

// The engine's own service interfaces, faked for engine tests. Each keeps
// what it was told in memory and answers the quietest value; every fake is
// safe from any thread.

// A proxy back end (Linux has none): each service's proxy and exception
// list as the test sets them, a system-wide proxy flag, and every list set.
class FakeProxyBypass final : public ProxyBypassManaging {
 public:
  void setStatus(const std::string& service, ProxyStatus status);
  void setSystemProxy(bool on);
  // Every exception list set, with its service, in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> sets() const;
  std::vector<std::string> lists(const std::string& service) const;
  // How often a service's proxy was asked for.
  int statusReads() const;

  ProxyStatus proxyStatus(const std::string& service) override;
  std::vector<std::string> bypassDomains(const std::string& service) override;
  bool setBypassDomains(const std::string& service,
                        const std::vector<std::string>& domains) override;
  bool systemProxy() override;

 private:
  mutable std::mutex lock_;
  std::map<std::string, ProxyStatus> status_;
  std::map<std::string, std::vector<std::string>> lists_;
  std::vector<std::pair<std::string, std::vector<std::string>>> sets_;
  bool systemProxy_ = false;
  int statusReads_ = 0;
};

// A Linux-like network settings service. Without `addService` it has no
// services; each service added has IPv6 on until the engine turns it off.
// With `setProxyBypass` it has a proxy back end. A service's set-up
// (`holdSetUp`) goes as the kernel's does when its IPv6 is turned off, and
// comes back only as far as `comesBackByItself` says or the engine puts it
// back; what is put back is counted.
class FakeNetworkSettings final : public NetworkSettingsManaging {
 public:
  void addService(const std::string& name);
  void holdSetUp(const std::string& service, IPv6LinkSetUp setUp);
  IPv6LinkSetUp heldSetUp(const std::string& service) const;
  // What of the set-up returns with IPv6 without the engine (NetworkManager's).
  void comesBackByItself(const std::string& service, IPv6LinkSetUp setUp);
  // While true the set-up cannot be read.
  void setSetUpUnreadable(bool unreadable);
  // The items the engine added, as "service address" or "service route".
  std::vector<std::string> putBacks() const;
  void setProxyBypass(std::shared_ptr<ProxyBypassManaging> proxies);
  // Called before each IPv6 change, with the service: a test checks what is
  // on disk at that moment.
  void onIPv6Change(std::function<void(const std::string&)> observer);
  std::optional<IPv6Setting> ipv6(const std::string& service) const;

  std::vector<NetworkServiceInfo> services() override;
  std::optional<IPv6Setting> ipv6Setting(const std::string& service) override;
  bool setIPv6(const std::string& service, const IPv6Setting& setting) override;
  std::optional<IPv6LinkSetUp> ipv6SetUp(const std::string& service) override;
  std::vector<IPv6PutBack> putBackIPv6SetUp(const std::string& service,
                                            const IPv6LinkSetUp& setUp) override;
  std::string serviceName(const PhysicalNetwork& network) override { return network.interface; }
  std::shared_ptr<ProxyBypassManaging> proxyBypass() override;
  bool isLinux() const override { return true; }

 protected:
  void performWork(const std::function<void()>& work) override { work(); }

 private:
  mutable std::mutex lock_;
  std::map<std::string, IPv6Setting> ipv6_;
  std::map<std::string, IPv6LinkSetUp> held_, selfRestoring_;
  bool setUpUnreadable_ = false;
  std::vector<std::string> putBacks_;
  std::shared_ptr<ProxyBypassManaging> proxies_;
  std::function<void(const std::string&)> observer_;
};

// A relay that listens nowhere: `start` answers what the test set (by
// default that it does not listen), `selfTest` likewise; it keeps what it
// was told and the direct-answer handler so a test can hand it an answer
// as the relay's thread would.
class FakeDNSForwarder final : public DNSForwarding {
 public:
  // Calls the installed handler, as the relay does for an answer in a direct zone.
  void deliver(const DNSDirectAnswer& answer);
  bool hasHandler() const;
  // How `start` and `selfTest` answer from now on.
  void setStartError(std::optional<std::string> error);
  void setSelfTest(bool passes);
  std::optional<DNSUpstream> upstream() const;
  DNSDirectZones zones() const;
  int starts() const;

  std::optional<std::string> start() override;
  void setUpstream(std::optional<DNSUpstream> upstream) override;
  // Every upstream the relay was told, in order.
  std::vector<std::optional<DNSUpstream>> upstreams() const;
  void setDirectZones(DNSDirectZones zones) override;
  DirectAnswerHandler directAnswerHandler() const override;
  void setDirectAnswerHandler(DirectAnswerHandler handler) override;
  bool selfTest(double) override;
  std::optional<double> probeListener(double) override { return std::nullopt; }
  DNSForwarderStats stats() const override;
  std::uint16_t boundPort() const override;
  std::vector<DNSForwarderEvent> takeEvents() override;
  // A slow or failed query the relay notes, and its counts since its start.
  void note(const DNSForwarderEvent& event);
  void setStats(const DNSForwarderStats& stats);
  std::map<IPv4Address, std::string> addSideListener(const std::vector<IPv4Address>&) override {
    return {};
  }
  void closeSideListeners() override {}

 private:
  mutable std::mutex lock_;
  DirectAnswerHandler handler_;
  std::optional<std::string> startError_ = std::string("the fake relay does not listen");
  bool selfTest_ = false;
  bool running_ = false;
  int starts_ = 0;
  std::optional<DNSUpstream> upstream_;
  std::vector<std::optional<DNSUpstream>> upstreams_;
  DNSDirectZones zones_;
  std::vector<DNSForwarderEvent> events_;
  DNSForwarderStats stats_;
};

// Connection resets that succeed, each one recorded.
class FakeConnectionReset final : public ConnectionResetting {
 public:
  struct Call {
    IPv4Address source;
    std::vector<IPv4Network> destinations;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::optional<std::string> reset(IPv4Address source,
                                   const std::vector<IPv4Network>& destinations) override {
    std::lock_guard guard(lock_);
    calls_.push_back({source, destinations});
    return std::nullopt;
  }
  std::vector<Call> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

// The computer's DNS kept in memory: per-domain entries in a map, as a back
// end that writes entries would, and (with `setScopesExit`) an exit scope
// that records what it was asked.
class FakeDNS final : public DNSManaging, public ServiceDNSServers {
 public:
  DNSReport set(const DNSPlan& plan, const DNSSetOptions& options = {}) override;
  std::vector<DomainName> entries() override;
  std::string location(const DomainName& domain) override { return "fake:" + domain.value(); }
  std::optional<std::string> unavailableReason() override;
  SplitDNSTexts texts() override { return SplitDNSTexts::resolverFiles(); }
  bool scopesExit() const override;
  std::optional<std::string> exitScopeUnavailableReason() override;
  bool exitScopeApplied() override;
  // The services' own servers, as Linux-like settings answer them: none
  // set by hand, and every set succeeds.
  ServiceDNSServers* serviceDNS() override { return this; }
  std::vector<std::string> dnsServers(const std::string&) override { return {}; }
  bool setDNSServers(const std::string&, const std::vector<std::string>&) override { return true; }
  bool matchingDNSIsAutomatic() const override { return false; }

  // The entries written, by domain.
  std::map<DomainName, SplitDNSEntry> written() const;
  // With a reason the back end cannot serve (as resolved that is not
  // running): it says so, and a removal reaches nothing and changes nothing.
  void setUnavailable(std::optional<std::string> reason);
  // Every removal asked for, served or not, in order.
  std::vector<DomainName> removals() const;
  void holdReadingsForPass(bool held) override;
  // How many holds of the readings are open now.
  int heldDepth() const;
  // Notes the depth of the holds at each call.
  void readAhead() override;
  std::vector<int> readsAhead() const;
  void holdCacheFlushes(bool held) override;
  // How many holds of the cache flushes are open now.
  int flushesHeldDepth() const;
  // Called (outside the fake's lock) when the last hold of the flushes ends.
  void setOnFlushesLetGo(std::function<void()> onLetGo);

  // The exit's scope: off until a test turns it on, as on a platform that
  // sets the exit's servers per service.
  void setScopesExit(bool scopes);
  void setExitScopeUnavailableReason(std::optional<std::string> reason);
  // What the scope was asked, in order: "prepare", "apply DNS <link>:
  // <servers>", "restore" (a check that finds it intact is no call).
  std::vector<std::string> exitScopeCalls() const;
  // Called on every application of the scope, outside the fake's lock.
  void setOnExitScopeApply(std::function<void()> onApply);

  // The per-domain steps `set` takes (see setDNSEntries).
  void prepare() {}
  SplitDNSState state(const DomainName& domain);
  std::optional<std::string> apply(const SplitDNSEntry& entry);
  void remove(const DomainName& domain);
  bool isApplied(const SplitDNSEntry& entry, const SplitDNSState& state);

 private:
  DNSExitResult setExitScope(const std::optional<DNSExitScope>& scope, bool check);

  mutable std::mutex lock_;
  int held_ = 0;
  int flushesHeld_ = 0;
  std::function<void()> onFlushesLetGo_;
  std::vector<int> readsAhead_;
  std::map<DomainName, SplitDNSEntry> entries_;
  std::optional<std::string> unavailable_;
  std::vector<DomainName> removals_;
  bool scopesExit_ = false;
  std::function<void()> onExitApply_;
  std::optional<std::string> exitReason_;
  std::optional<std::pair<std::vector<IPv4Address>, std::string>> exitApplied_;
  std::vector<std::string> exitCalls_;
};

// A tunnel's process: runs until terminated, killed or ended by the test;
// its end handler is called once, at once (as the driver's thread would).
class FakeTunnelProcess final : public ManagedProcess {
 public:
  FakeTunnelProcess(std::int32_t pid, WireGuardDriving::ExitHandler onExit)
      : pid_(pid), onExit_(std::move(onExit)) {}

  std::int32_t processIdentifier() const override { return pid_; }
  bool isRunning() const override { return running_; }
  // Ends with 15 unless `ignoreTerminate` keeps it running.
  void terminate() override;
  void kill() override { end(9); }

  // The process ends by itself with the status.
  void end(std::int32_t status);
  void setIgnoreTerminate(bool ignore) { ignoreTerminate_ = ignore; }
  int terminations() const { return terminations_; }

 private:
  const std::int32_t pid_;
  std::atomic<bool> running_{true};
  std::atomic<bool> ignoreTerminate_{false};
  std::atomic<int> terminations_{0};
  std::mutex lock_;
  WireGuardDriving::ExitHandler onExit_;
};

// What a fake tunnel answers and what it was told.
struct FakeTunnelScript {
  std::optional<std::string> interface = std::string("pelorin-wg");
  std::optional<TunnelFailure> configureFailure;
  // Runs as the peer is configured, before it is recorded.
  std::function<void()> onConfigure;
  std::optional<TunnelFailure> addressFailure;
  std::optional<TunnelFailure> linkFailure;
  // The peer list `peerState` answers; none: the tunnel does not answer.
  std::optional<std::vector<WireGuardUAPI::PeerState>> peers =
      std::vector<WireGuardUAPI::PeerState>{};
};

class FakeWireGuardTunnel final : public WireGuardTunnel {
 public:
  FakeWireGuardTunnel(std::shared_ptr<FakeTunnelProcess> process, FakeTunnelScript script)
      : process_(std::move(process)), script_(std::move(script)) {}

  std::shared_ptr<ManagedProcess> process() const override { return process_; }
  std::shared_ptr<FakeTunnelProcess> fakeProcess() const { return process_; }
  std::optional<std::string> interfaceName() override;
  std::optional<TunnelFailure> configure(const WireGuardPeerConfig& peer,
                                         const std::string& interface) override;
  std::optional<TunnelFailure> setAddress(IPv4Address address, std::int64_t prefix,
                                          std::int64_t mtu, const std::string& interface) override;
  std::optional<TunnelFailure> setLink(std::int64_t mtu, const std::string& interface) override;
  std::optional<WireGuardUAPI::Response> peerState(const std::string& interface) override;

  // The peer's handshake from now on.
  void setHandshake(std::optional<TimePoint> time);
  void setInterface(std::optional<std::string> interface);
  std::vector<WireGuardPeerConfig> peers() const;
  // (address, prefix, MTU) of each setAddress.
  std::vector<std::tuple<IPv4Address, std::int64_t, std::int64_t>> addresses() const;
  std::vector<std::int64_t> links() const;

 private:
  std::shared_ptr<FakeTunnelProcess> process_;
  mutable std::mutex lock_;
  FakeTunnelScript script_;
  std::vector<WireGuardPeerConfig> peers_;
  std::vector<std::tuple<IPv4Address, std::int64_t, std::int64_t>> addresses_;
  std::vector<std::int64_t> links_;
};

// A WireGuard driver whose tunnels live in memory. By default every start
// gives a tunnel whose interface is there at once; `failStarts` makes the
// starts throw with the text.
class FakeWireGuardDriver final : public WireGuardDriving {
 public:
  std::string backendName() const override;
  std::string interfaceName() const override { return "pelorin-wg"; }
  std::shared_ptr<WireGuardTunnel> start(const UUID& session, LineHandler onLine,
                                         ExitHandler onExit) override;
  std::vector<std::string> removeLeftovers() override { return {}; }
  bool inKernel() const override { return false; }

  void failStarts(std::optional<std::string> description);
  // Runs at every start, before the tunnel is made (or the start fails).
  void setOnStart(std::function<void()> onStart);
  void setScript(FakeTunnelScript script);
  void setBackendName(std::string name);
  // Tunnels made so far, oldest first.
  std::vector<std::shared_ptr<FakeWireGuardTunnel>> tunnels() const;
  std::shared_ptr<FakeWireGuardTunnel> last() const;
  int starts() const;
  // Sends one output line through the last tunnel's line handler.
  void emitLine(const std::string& line);

 private:
  mutable std::mutex lock_;
  std::optional<std::string> startFailure_;
  std::function<void()> onStart_;
  FakeTunnelScript script_;
  std::string backendName_ = "wireguard-go";
  std::vector<std::shared_ptr<FakeWireGuardTunnel>> tunnels_;
  LineHandler lastLineHandler_;
  int starts_ = 0;
};

// A masking relay that starts unless told otherwise and relays nothing.
class FakeMaskRelay final : public MaskRelaying {
 public:
  explicit FakeMaskRelay(bool startsOK) : startsOK_(startsOK) {}
  bool start(IPv4Address server, std::uint16_t port,
             const std::optional<std::string>& interface) override;
  void stop() override { running_ = false; }
  std::optional<std::uint16_t> localPort() const override;
  bool lockToFirstPeer() const override { return lock_; }
  void setLockToFirstPeer(bool on) override { lock_ = on; }
  bool rebindsOnRetry() const override { return true; }
  void setRebindsOnRetry(bool) override {}
  bool setServerKey(const std::string& key) override;
  MaskRelayCounters counterValues() const override { return {}; }

  bool running() const { return running_; }
  std::optional<std::string> outward() const { return outward_; }
  std::uint16_t serverPort() const { return serverPort_; }

 private:
  bool startsOK_;
  std::atomic<bool> running_{false};
  std::atomic<bool> lock_{false};
  std::optional<std::string> outward_;
  std::uint16_t serverPort_ = 0;
};

// Makes FakeMaskRelay objects and keeps them for the test.
class FakeMaskFactory {
 public:
  MaskFactory factory();
  void setStartsOK(bool ok) { startsOK_ = ok; }
  std::vector<std::shared_ptr<FakeMaskRelay>> made() const;

 private:
  mutable std::mutex lock_;
  std::atomic<bool> startsOK_{true};
  std::vector<std::shared_ptr<FakeMaskRelay>> made_;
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
