#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/dns_forwarding.h"

namespace pelorin {

// The engine's local DNS relay: UDP and TCP listeners on one address, every
// query forwarded to the exit's servers, or, for names in a direct zone, to
// the physical network's servers, whose A answers are handed to the engine
// (so that their routes are in place) before the client receives them.
//
// One I/O thread ("pelorin.dns.io", a loop on one epoll set of its own,
// DNSEventLoop) does all socket work with non-blocking sockets, UDP and TCP;
// a second thread ("pelorin.dns.answers") only calls the direct-answer
// handler. No cache: the system resolver caches, and every direct answer
// must be seen. The exit upstream and the direct-zone upstream have separate
// in-flight budgets, so a dead upstream never holds another's queries.
// Malformed queries and answers are dropped or refused, never trusted.
//
// The loop's parts, each in a file of its own: dns_forwarder_loop.h (the
// thread and the listeners), _udp.h and _tcp.h (the client sides),
// _transactions.h (intake, budgets and replies), _udp_upstream.h and
// _tcp_upstream.h (the exchanges with the servers), _timers.h (the timed
// steps), _hand_off.h (the handler's thread), _query.h (the messages).
class DNSForwarder final : public DNSForwarding {
 public:
  // The name the relay answers itself (A 127.0.0.1, TTL 0), with every name below it.
  static constexpr const char* kSelfTestZone = "selftest.pelorin.invalid";

  // Opens no socket. Upstream servers in 127.0.0.0/8 are dropped unless
  // `allowLoopbackUpstream` (the system stub would send queries back here).
  DNSForwarder(IPv4Address bindAddress, std::uint16_t requestedPort, DNSForwarderTiming timing,
               bool allowLoopbackUpstream);
  ~DNSForwarder() override;

  DNSForwarder(const DNSForwarder&) = delete;
  DNSForwarder& operator=(const DNSForwarder&) = delete;

  std::optional<std::string> start() override;
  void setUpstream(std::optional<DNSUpstream> upstream) override;
  void setDirectZones(DNSDirectZones zones) override;
  DirectAnswerHandler directAnswerHandler() const override;
  void setDirectAnswerHandler(DirectAnswerHandler handler) override;
  bool selfTest(double limitSeconds) override;
  std::optional<double> probeListener(double limitSeconds) override;
  DNSForwarderStats stats() const override;
  std::uint16_t boundPort() const override;
  std::vector<DNSForwarderEvent> takeEvents() override;
  std::map<IPv4Address, std::string> addSideListener(
      const std::vector<IPv4Address>& wanted) override;
  void closeSideListeners() override;

  // What the loop reads once per query; replaced whole by the setters.
  struct Config {
    std::optional<DNSUpstream> upstream;
    DNSDirectZones directZones;
    std::unordered_set<std::string> zones;  // the zones' texts
    DirectAnswerHandler handler;
  };

  // Shared with the loop: configuration, counters and events.
  struct Shared {
    mutable std::mutex configLock;
    std::shared_ptr<const Config> config = std::make_shared<Config>();
    // Counts the replacements of `config`: the loop takes it again only
    // when this moved.
    std::atomic<std::uint64_t> configVersion{0};
    // Counted for every query, so without a lock: the loop's thread alone
    // writes them.
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> responses{0};
    mutable std::mutex statsLock;
    DNSForwarderStats stats;  // failures and slow answers (requests and responses above)
    mutable std::mutex eventsLock;
    std::vector<DNSForwarderEvent> events;

    std::shared_ptr<const Config> currentConfig() const;
    static void count(std::atomic<std::uint64_t>& counter);
    static void uncount(std::atomic<std::uint64_t>& counter);
    void noteSlow(double seconds, const DNSForwarderEvent& event);
    void noteFailure(const DNSForwarderEvent& event);
  };

  class Loop;

 private:
  void replaceConfig(const std::function<void(Config&)>& change);
  IPv4Address probeAddress() const;

  const IPv4Address bindAddress_;
  const std::uint16_t requestedPort_;
  const DNSForwarderTiming timing_;
  const bool allowLoopbackUpstream_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();

  std::mutex lifecycleLock_;
  std::shared_ptr<Loop> loop_;  // while running
  std::atomic<std::uint16_t> port_{0};
};

}  // namespace pelorin
