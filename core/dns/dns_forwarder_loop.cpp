/*
 * Binds, runs and stops the relay's loop, and changes its side listeners while it runs. A UDP and
 * a TCP listener are bound as a pair on one port, then both join the event loop that one thread
 * runs. The order is `open`, `run`, `stop`; side listeners reuse the port `open` settled on. Each
 * round ends in `endRound`, and the destructor stops the thread before it drops what is left.
 */
#include "core/dns/dns_forwarder_loop.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/base/thread_name.h"
#include "core/socket/sockets.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr int kStartPortTries = 5;

std::string failText(IPv4Address address, std::uint16_t port, int code) {
  if (code == EADDRINUSE)
    return tr("порт %@ занят: %@", std::to_string(port), Sockets::errorText(code));
  return Sockets::Failure("bind " + address.description() + ":" + std::to_string(port), code)
      .text();
}

// Turns a requested port 0 into the port the kernel chose; 0 means the lookup failed.
std::uint16_t boundPortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

// The parts take references to `transactions_` before it is built, since it is declared after
// them, so their constructors may store the reference but not use it.
DNSForwarder::Loop::Loop(std::shared_ptr<DNSForwarder::Shared> shared, IPv4Address bindAddress,
                         DNSForwarderTiming timing, bool allowLoopbackUpstream)
    : keepShared_(std::move(shared)),
      bindAddress_(bindAddress),
      state_(*keepShared_, timing),
      udp_(state_, transactions_),
      tcp_(state_, transactions_),
      timers_(state_, transactions_),
      udpUpstream_(state_, transactions_, timers_),
      tcpUpstream_(state_, transactions_, timers_),
      transactions_(
          state_, allowLoopbackUpstream,
          forwarder_detail::Transactions::Parts{udp_, tcp_, udpUpstream_, tcpUpstream_, timers_}) {
  // Replies made in a round leave together when it ends; what the round
  // finished with (attempt sockets, transactions) is closed and freed only
  // after them, so that no reply waits for that work.
  state_.events.setRoundEnd([this] { endRound(); });
}

DNSForwarder::Loop::~Loop() {
  stop();
  udpUpstream_.dropFinished();
  transactions_.dropFinished();
}

void DNSForwarder::Loop::endRound() {
  udp_.flushAll();
  udpUpstream_.dropFinished();
  transactions_.dropFinished();
  udpUpstream_.openSpares();
}

sockaddr_in DNSForwarder::Loop::listenAddress(std::uint16_t port,
                                              std::optional<IPv4Address> at) const {
  return Sockets::inetAddress(at ? *at : bindAddress_, port);
}

std::optional<std::string> DNSForwarder::Loop::open(std::uint16_t requestedPort) {
  if (!state_.events.ready()) return Sockets::Failure("epoll_create1", errno).text();
  // With port 0 the kernel picks for UDP, say 40000, and TCP must then get 40000 too. If TCP finds
  // it taken, the UDP listener is released and a new pair is tried, five in all; a fixed port
  // fails at once.
  for (int attempt = 0;; ++attempt) {
    int failedCode = 0;
    std::uint16_t failedPort = requestedPort;
    auto udpListener =
        forwarder_detail::UDPListeners::bind(listenAddress(requestedPort, {}), failedCode);
    if (!udpListener) return failText(bindAddress_, requestedPort, failedCode);
    std::uint16_t port = boundPortOf(udpListener->fd.get());
    failedPort = port;
    auto tcpListener = forwarder_detail::TCPClients::bind(listenAddress(port, {}), failedCode);
    if (!tcpListener) {
      if (requestedPort == 0 && failedCode == EADDRINUSE && attempt + 1 < kStartPortTries) continue;
      return failText(bindAddress_, failedPort, failedCode);
    }
    // Set only once both are bound, so a failed `open` leaves the members as they were.
    port_ = port;
    mainUDP_ = std::move(udpListener);
    mainTCP_ = std::move(tcpListener);
    return std::nullopt;
  }
}

std::optional<std::string> DNSForwarder::Loop::run() {
  if (!udp_.watch(mainUDP_) || !tcp_.watch(mainTCP_))
    return Sockets::Failure("epoll_ctl", errno).text();
  // The hand-off's replies reach the loop through this while it lives.
  state_.alive = std::shared_ptr<forwarder_detail::ForwarderLoopState>(shared_from_this(), &state_);
  // `alive` is set before this and is weak, so it does not keep the loop from being destroyed.
  transactions_.startHandOff();
  thread_ = std::thread([this] {
    ThreadName::set("pelorin.dns.io");
    state_.events.run();
  });
  return std::nullopt;
}

void DNSForwarder::Loop::stop() {
  // The first caller does the work; a later one returns at once, even if the thread is still
  // ending.
  if (state_.stopped.exchange(true)) return;
  transactions_.stopHandOff();
  state_.events.stop();
  if (thread_.joinable()) {
    // A thread cannot join itself.
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

// With A and B open and B and C wanted, A is closed, B is left untouched and C is opened. A failed
// address is not stored, so the next call tries it again.
std::map<IPv4Address, std::string> DNSForwarder::Loop::updateSideListeners(
    const std::vector<IPv4Address>& wanted) {
  std::map<IPv4Address, std::string> failures;
  for (auto it = side_.begin(); it != side_.end();) {
    if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
      closeSide(it->second);
      it = side_.erase(it);
    } else {
      ++it;
    }
  }
  for (IPv4Address address : wanted) {
    if (side_.contains(address)) continue;
    int code = 0;
    auto udpListener = forwarder_detail::UDPListeners::bind(listenAddress(port_, address), code);
    std::shared_ptr<forwarder_detail::TCPListener> tcpListener;
    // Skipped after a UDP failure, so `code` still holds the UDP error.
    if (udpListener)
      tcpListener = forwarder_detail::TCPClients::bind(listenAddress(port_, address), code);
    if (!udpListener || !tcpListener) {
      failures[address] = failText(address, port_, code);
      continue;
    }
    SideListeners listeners(udpListener, tcpListener);
    if (!udp_.watch(udpListener) || !tcp_.watch(tcpListener)) {
      // The text is made before `unwatch`, whose own calls could change `errno`.
      failures[address] = Sockets::Failure("epoll_ctl", errno).text();
      unwatch(listeners);
      continue;
    }
    side_.emplace(address, std::move(listeners));
  }
  return failures;
}

void DNSForwarder::Loop::unwatch(SideListeners& listeners) {
  udp_.unwatch(*listeners.first);
  tcp_.unwatch(*listeners.second);
}

void DNSForwarder::Loop::closeSide(SideListeners& listeners) {
  // Waiting replies leave while the listener is still watched.
  udp_.flush(*listeners.first);
  unwatch(listeners);
}

}  // namespace pelorin
