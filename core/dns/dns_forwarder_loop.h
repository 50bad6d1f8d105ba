#pragma once

// The DNS relay's loop while it runs: the I/O thread ("pelorin.dns.io") with
// the relay's parts on it (UDP and TCP listeners, the transaction table, the
// UDP and TCP upstreams, the timers), the main listeners and the side ones.
//
// `open`, `run` and `stop` belong to the forwarder's lifecycle (under its
// lock): `open` binds the main listeners, `run` puts them on the loop and
// starts the I/O and hand-off threads, `stop` ends both (detaching a thread
// that is the caller or is inside the handler); when the loop goes, every
// socket is closed and every transaction dropped without a reply. `onLoop`
// runs work on the loop from any other thread and waits for it a limited
// time. The loop must be made by `std::make_shared`.
// Each round of the loop ends by sending the replies it made, then closing
// what it ended and opening spare attempt sockets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/dns/dns_forwarder.h"
#include "core/dns/dns_forwarder_loop_state.h"
#include "core/dns/dns_forwarder_tcp.h"
#include "core/dns/dns_forwarder_tcp_upstream.h"
#include "core/dns/dns_forwarder_timers.h"
#include "core/dns/dns_forwarder_transactions.h"
#include "core/dns/dns_forwarder_udp.h"
#include "core/dns/dns_forwarder_udp_upstream.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

class DNSForwarder::Loop : public std::enable_shared_from_this<DNSForwarder::Loop> {
 public:
  Loop(std::shared_ptr<DNSForwarder::Shared> shared, IPv4Address bindAddress,
       DNSForwarderTiming timing, bool allowLoopbackUpstream);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Binds the main listeners; none on success, else the error text.
  std::optional<std::string> open(std::uint16_t requestedPort);
  std::uint16_t port() const { return port_; }
  // Fails (the error text) when a listener cannot join the loop's set.
  std::optional<std::string> run();
  void stop();

  // Runs the work on the loop and waits for its answer at most `limit`.
  template <typename Result>
  std::optional<Result> onLoop(std::function<Result()> work, double limitSeconds) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::future<Result> future = promise->get_future();
    state_.events.post([work = std::move(work), promise, cancelled] {
      if (cancelled->load()) return;
      promise->set_value(work());
    });
    if (future.wait_for(forwarder_detail::forwarderSeconds(limitSeconds)) !=
        std::future_status::ready) {
      cancelled->store(true);
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        return future.get();
      return std::nullopt;
    }
    return future.get();
  }

  // On the loop: closes side listeners not wanted, opens the missing ones;
  // the addresses that failed, each with its error text.
  std::map<IPv4Address, std::string> updateSideListeners(const std::vector<IPv4Address>& wanted);

 private:
  using SideListeners = std::pair<std::shared_ptr<forwarder_detail::UDPListener>,
                                  std::shared_ptr<forwarder_detail::TCPListener>>;

  sockaddr_in listenAddress(std::uint16_t port, std::optional<IPv4Address> at) const;
  void unwatch(SideListeners& listeners);
  void closeSide(SideListeners& listeners);
  void endRound();

  const std::shared_ptr<DNSForwarder::Shared> keepShared_;
  const IPv4Address bindAddress_;
  forwarder_detail::ForwarderLoopState state_;
  forwarder_detail::UDPListeners udp_;
  forwarder_detail::TCPClients tcp_;
  forwarder_detail::TransactionTimers timers_;
  forwarder_detail::UDPUpstream udpUpstream_;
  forwarder_detail::TCPUpstream tcpUpstream_;
  forwarder_detail::Transactions transactions_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::shared_ptr<forwarder_detail::UDPListener> mainUDP_;
  std::shared_ptr<forwarder_detail::TCPListener> mainTCP_;
  std::map<IPv4Address, SideListeners> side_;
};

}  // namespace pelorin
