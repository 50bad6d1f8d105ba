#include "core/dns/dns_forwarder_udp_upstream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>

#include "core/dns/dns_forwarder_query.h"
#include "core/dns/dns_forwarder_timers.h"
#include "core/dns/dns_forwarder_transactions.h"
#include "core/socket/sockets.h"

namespace pelorin::forwarder_detail {

namespace {

constexpr std::size_t kSpareAttemptSockets = 16;
constexpr std::size_t kKeptAttemptSockets = 64;

}  // namespace

UDPUpstream::UDPUpstream(ForwarderLoopState& state, Transactions& transactions,
                         TransactionTimers& timers)
    : state_(state), transactions_(transactions), timers_(timers) {}

UDPUpstream::~UDPUpstream() {
  for (AttemptSlot& slot : slots_) {
    if (slot.fd >= 0) ::close(slot.fd);
    slot.fd = -1;
    slot.tx.reset();
  }
}

void UDPUpstream::start(const std::shared_ptr<Transaction>& transaction) {
  Transaction& tx = *transaction;
  tx.secondDue = tx.start + forwarderSeconds(state_.timing.secondQuery);
  tx.repeatDue = tx.start + forwarderSeconds(state_.timing.repeatAll);
  tx.deadlineDue = tx.start + forwarderSeconds(state_.timing.deadline);
  askNext(transaction);
  if (!tx.finished) timers_.scheduleNextStep(tx);
}

void UDPUpstream::timedSteps(const std::shared_ptr<Transaction>& tx,
                             ForwarderClock::time_point now) {
  if (!tx->secondDone && now >= tx->secondDue) {
    tx->secondDone = true;
    askNext(tx);
    if (tx->finished) return;
  }
  if (!tx->repeatDone && now >= tx->repeatDue) {
    tx->repeatDone = true;
    for (std::size_t server = 0; server < tx->servers.size() && !tx->finished; ++server) {
      if (!tx->servers[server].done) {
        tx->servers[server].asked = true;
        sendAttempt(tx, server);
      }
    }
  }
}

void UDPUpstream::askNext(const std::shared_ptr<Transaction>& tx) {
  for (std::size_t server = 0; server < tx->servers.size(); ++server) {
    if (!tx->servers[server].asked) {
      tx->servers[server].asked = true;
      sendAttempt(tx, server);
      return;
    }
  }
}

// Ends the slot's attempt. A socket that read its reply is kept for another
// attempt (disconnected when the round ends); any other is closed.
void UDPUpstream::closeSlot(std::uint32_t index) {
  AttemptSlot& slot = slots_[index];
  slot.tx.reset();
  if (slot.fd >= 0 && slot.readReply) {
    slot.readReply = false;
    recycleAfterRound_.push_back(index);
    return;
  }
  closeSocket(index);
}

// Closing also takes the socket off the loop's set; it waits for the round's
// end, after the replies. A datagram the set reports meanwhile belongs to a
// watch already dropped and is ignored.
void UDPUpstream::closeSocket(std::uint32_t index) {
  AttemptSlot& slot = slots_[index];
  if (slot.fd >= 0) {
    state_.events.forget(slot.watch);
    closeAfterRound_.push_back(slot.fd);
  }
  slot.fd = -1;
  slot.generation += 1;
  freeSlots_.push_back(index);
}

// After the round's replies: a socket kept from an attempt that read its
// reply is disconnected and joins the spare ones. The disconnect gives up
// its port (and any device binding): its next connect takes a fresh random
// port, as a new socket's would, at the cost of one call in place of socket,
// epoll_ctl and close. Datagrams still queued on it came from its old peer:
// the next attempt reads past them (sender, id and question).
void UDPUpstream::recycleSlot(std::uint32_t index) {
  sockaddr none{};
  none.sa_family = AF_UNSPEC;
  if (spareSlots_.size() < kKeptAttemptSockets &&
      ::connect(slots_[index].fd, &none, sizeof none) == 0) {
    spareSlots_.push_back(index);
  } else {
    closeSocket(index);
  }
}

void UDPUpstream::dropFinished() {
  for (std::uint32_t index : recycleAfterRound_) recycleSlot(index);
  recycleAfterRound_.clear();
  for (int fd : closeAfterRound_) ::close(fd);
  closeAfterRound_.clear();
}

void UDPUpstream::closeAttempts(Transaction& tx, std::optional<std::size_t> server) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < tx.attemptCount; ++at) {
    std::uint32_t index = tx.attempts[at];
    if (!server || slots_[index].server == *server) {
      closeSlot(index);
    } else {
      tx.attempts[kept++] = index;
    }
  }
  tx.attemptCount = kept;
}

// A socket per attempt (a fresh random source port, opened ahead), connected
// so that the kernel drops datagrams from anyone else; its replies are read
// when the loop's set says so.
void UDPUpstream::sendAttempt(const std::shared_ptr<Transaction>& tx, std::size_t server) {
  if (tx->attemptCount >= kAttemptSocketsPerQuery) {
    closeSlot(tx->attempts[0]);
    std::move(tx->attempts.begin() + 1, tx->attempts.begin() + tx->attemptCount,
              tx->attempts.begin());
    tx->attemptCount -= 1;
  }
  std::optional<std::uint32_t> taken;
  if (!spareSlots_.empty()) {
    taken = spareSlots_.back();
    spareSlots_.pop_back();
  } else {
    taken = openSlot();
  }
  if (!taken) {
    serverAnsweredBadly(tx, server, std::nullopt);
    return;
  }
  const std::uint32_t index = *taken;
  const int fd = slots_[index].fd;
  const std::string& interface = tx->upstream->interface;
  bool ok = interface.empty() || Sockets::bindToDevice(fd, interface);
  if (ok) {
    sockaddr_in to = Sockets::inetAddress(tx->servers[server].address, tx->upstream->port);
    ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    slots_[index].peer = to;
  }
  if (ok) ok = ::send(fd, tx->message.data(), tx->message.size(), MSG_NOSIGNAL) >= 0;
  if (!ok) {
    closeSlot(index);
    serverAnsweredBadly(tx, server, std::nullopt);
    return;
  }
  AttemptSlot& slot = slots_[index];
  slot.server = server;
  slot.tx = tx;
  tx->attempts[tx->attemptCount++] = index;
}

// A new UDP socket on the loop's set, in a slot of its own, not yet
// connected: it takes no datagram before its attempt connects it.
std::optional<std::uint32_t> UDPUpstream::openSlot() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::uint32_t index = 0;
  if (freeSlots_.empty()) {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  }
  // Edge-triggered: a socket reported once is read until it is empty or
  // closed, so a reported socket does not stay on the set's ready list and
  // wake the loop a second time for nothing.
  const std::uint32_t generation = slots_[index].generation;
  auto watch = state_.events.add(fd, EPOLLIN | EPOLLET, [this, index, generation](std::uint32_t) {
    attemptReadable(index, generation);
  });
  if (!watch) {
    ::close(fd);
    freeSlots_.push_back(index);
    return std::nullopt;
  }
  slots_[index].fd = fd;
  slots_[index].watch = *watch;
  return index;
}

// Opened ahead, after a round's replies have left, so that a query's way
// upstream is only its connect and send.
void UDPUpstream::openSpares() {
  while (spareSlots_.size() < kSpareAttemptSockets) {
    std::optional<std::uint32_t> index = openSlot();
    if (!index) return;
    spareSlots_.push_back(*index);
  }
}

// Edge-triggered: read until the socket is empty or the attempt ends.
void UDPUpstream::attemptReadable(std::uint32_t index, std::uint32_t generation) {
  if (index >= slots_.size()) return;
  const AttemptSlot& slot = slots_[index];
  if (slot.fd < 0 || slot.generation != generation) return;  // closed earlier in this round
  std::shared_ptr<Transaction> tx = slot.tx;
  const std::size_t server = slot.server;
  const int fd = slot.fd;
  const sockaddr_in peer = slot.peer;
  if (!tx || tx->finished) return;
  Bytes& buffer = state_.buffer;
  for (;;) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      serverAnsweredBadly(tx, server, std::nullopt);  // refused, unreachable
      return;
    }
    // The kernel passes only the peer's datagrams, but a recycled socket may
    // still hold some of its previous peer's.
    if (from.sin_addr.s_addr != peer.sin_addr.s_addr || from.sin_port != peer.sin_port) continue;
    std::span<const std::uint8_t> reply(buffer.data(), static_cast<std::size_t>(got));
    if (!answersQuery(reply, tx->upstreamID, tx->query)) continue;
    slots_[index].readReply = true;
    handleReply(tx, Bytes(reply.begin(), reply.end()), server);
    return;
  }
}

void UDPUpstream::handleReply(const std::shared_ptr<Transaction>& tx, Bytes reply,
                              std::size_t server) {
  if (isFinalAnswer(rcodeOf(reply))) {
    transactions_.succeed(tx, std::move(reply), server);
  } else {
    serverAnsweredBadly(tx, server, std::move(reply));
  }
}

void UDPUpstream::serverAnsweredBadly(const std::shared_ptr<Transaction>& tx, std::size_t server,
                                      std::optional<Bytes> reply) {
  if (tx->finished) return;
  if (reply) tx->lastReply = std::move(reply);
  tx->servers[server].done = true;
  closeAttempts(*tx, server);
  for (std::size_t other = 0; other < tx->servers.size(); ++other) {
    if (!tx->servers[other].asked) {
      tx->servers[other].asked = true;
      sendAttempt(tx, other);
      return;
    }
  }
  bool allDone = std::all_of(tx->servers.begin(), tx->servers.end(),
                             [](const UpstreamServer& s) { return s.done; });
  if (allDone && tx->attemptCount == 0) transactions_.fail(tx, tx->lastReply);
}

}  // namespace pelorin::forwarder_detail
