/*
 * Carries a transaction's query over TCP to its servers, one at a time, until one gives a final
 * answer or the list runs out. start opens the first connection, ready takes it from connecting
 * through writing to reading, and readReply ends in succeed or nextServer. The state of the
 * exchange lives in the Transaction. Loop callbacks hold it weakly together with the server index
 * they were made for, so a late event for an earlier server is ignored. end releases the socket
 * and the place in the exchange count.
 */
#include "core/dns/dns_forwarder_tcp_upstream.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/dns/dns_forwarder_query.h"
#include "core/dns/dns_forwarder_timers.h"
#include "core/dns/dns_forwarder_transactions.h"
#include "core/dns/dns_message.h"
#include "core/socket/sockets.h"

namespace pelorin::forwarder_detail {

TCPUpstream::TCPUpstream(ForwarderLoopState& state, Transactions& transactions,
                         TransactionTimers& timers)
    : state_(state), transactions_(transactions), timers_(timers) {}

void TCPUpstream::start(const std::shared_ptr<Transaction>& transaction) {
  // Marks the transaction as counted, so that end lowers exchanges_ once for it however often it
  // is called.
  transaction->countsTCPExchange = true;
  exchanges_ += 1;
  transaction->secondDone = transaction->repeatDone = true;
  // The budget runs from the transaction's start, not from now: with a budget of 4 s and a start
  // 1.5 s ago, 2.5 s are left. It is set before scheduleNextStep so that the new deadline is in
  // place.
  transaction->deadlineDue = transaction->start + forwarderSeconds(state_.timing.tcpBudget);
  timers_.scheduleNextStep(*transaction);
  // The transaction needs at least one server, since connect reads this entry straight away.
  transaction->tcpServer = 0;
  connect(transaction);
}

void TCPUpstream::end(Transaction& tx) {
  closeSocket(tx);
  if (tx.countsTCPExchange) {
    tx.countsTCPExchange = false;
    exchanges_ -= 1;
  }
}

void TCPUpstream::closeSocket(Transaction& tx) {
  if (tx.connectTimer) state_.events.cancelTimer(*std::exchange(tx.connectTimer, std::nullopt));
  if (tx.tcpSocket) {
    // The watch goes before the descriptor is closed, because the next server's socket may get the
    // same number.
    state_.events.forget(tx.tcpWatch);
    tx.tcpSocket.close();
  }
}

void TCPUpstream::nextServer(const std::shared_ptr<Transaction>& tx, std::optional<Bytes> reply) {
  if (tx->finished) return;
  // A server that gives no usable reply leaves the kept one in place: after SERVFAIL from the
  // first and a timeout at the second and last, fail still receives the SERVFAIL.
  if (reply) tx->lastReply = std::move(reply);
  closeSocket(*tx);
  tx->tcpServer += 1;
  if (tx->tcpServer >= tx->servers.size()) {
    transactions_.fail(tx, tx->lastReply);
    return;
  }
  connect(tx);
}

// A non-blocking connect on the loop's set: the set reports it writable when
// it is done; then the framed query is written, and the socket waits for
// input only.
void TCPUpstream::connect(const std::shared_ptr<Transaction>& tx) {
  const std::size_t server = tx->tcpServer;
  tx->tcpSocket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const std::string& interface = tx->upstream->interface;
  bool ok = tx->tcpSocket.valid() &&
            (interface.empty() || Sockets::bindToDevice(tx->tcpSocket.get(), interface));
  int connected = -1;
  if (ok) {
    sockaddr_in to = Sockets::inetAddress(tx->servers[server].address, tx->upstream->port);
    connected = ::connect(tx->tcpSocket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A connect that finishes at once takes the same path as one in progress, since the set
    // reports the socket writable either way.
    ok = connected == 0 || errno == EINPROGRESS;
  }
  std::optional<DNSEventLoop::Watch> watch;
  if (ok) {
    std::weak_ptr<Transaction> weak = tx;
    watch = state_.events.add(tx->tcpSocket.get(), EPOLLOUT, [this, weak, server](std::uint32_t) {
      auto tx = weak.lock();
      if (!tx || tx->finished || tx->tcpServer != server) return;
      ready(tx);
    });
  }
  if (!watch) {
    tx->tcpSocket.close();
    // nextServer may call connect again directly, so failures nest, but no deeper than the number
    // of servers left.
    nextServer(tx, std::nullopt);
    return;
  }
  tx->tcpWatch = *watch;
  tx->tcpStage = Transaction::TCPStage::connecting;
  std::weak_ptr<Transaction> weak = tx;
  // Limits the connecting stage only; ready cancels it once the connection stands.
  tx->connectTimer = state_.events.addTimer(
      ForwarderClock::now() + forwarderSeconds(state_.timing.tcpConnect), [this, weak, server] {
        auto tx = weak.lock();
        if (!tx || tx->finished || tx->tcpServer != server) return;
        // This timer has already fired, so it is cleared before closeSocket could try to cancel
        // it.
        tx->connectTimer.reset();
        nextServer(tx, std::nullopt);
      });
}

void TCPUpstream::ready(const std::shared_ptr<Transaction>& tx) {
  const int fd = tx->tcpSocket.get();
  if (tx->tcpStage == Transaction::TCPStage::connecting) {
    // A failed connect also makes the socket writable, so only SO_ERROR tells whether it worked.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == EINPROGRESS || error == EALREADY) return;
    if (error != 0) {
      nextServer(tx, std::nullopt);
      return;
    }
    if (tx->connectTimer) state_.events.cancelTimer(*std::exchange(tx->connectTimer, std::nullopt));
    // Output and input may still hold bytes from an earlier server, so both start afresh. A
    // 40-byte message becomes 42 bytes, beginning 00 28.
    tx->tcpOutput.clear();
    DNSMessage::appendUInt16(tx->tcpOutput, static_cast<std::uint16_t>(tx->message.size()));
    tx->tcpOutput.insert(tx->tcpOutput.end(), tx->message.begin(), tx->message.end());
    tx->tcpSent = 0;
    tx->tcpInput.clear();
    // Writing starts in this same call, without waiting for another event.
    tx->tcpStage = Transaction::TCPStage::writing;
  }
  if (tx->tcpStage == Transaction::TCPStage::writing) {
    while (tx->tcpSent < tx->tcpOutput.size()) {
      ssize_t sent = ::send(fd, tx->tcpOutput.data() + tx->tcpSent,
                            tx->tcpOutput.size() - tx->tcpSent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        tx->tcpSent += static_cast<std::size_t>(sent);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;  // the set reports room
      } else if (errno != EINTR) {
        nextServer(tx, std::nullopt);
        return;
      }
    }
    // With the query sent the socket stays writable, so watching for room would wake the loop over
    // and over while the server prepares its reply.
    if (!state_.events.modify(tx->tcpWatch, EPOLLIN)) {
      nextServer(tx, std::nullopt);
      return;
    }
    tx->tcpStage = Transaction::TCPStage::reading;
    return;
  }
  readReply(tx);
}

// The reply's 2-byte length, then that many bytes.
void TCPUpstream::readReply(const std::shared_ptr<Transaction>& tx) {
  const std::size_t server = tx->tcpServer;
  Bytes& buffer = state_.buffer;
  ssize_t got = ::recv(tx->tcpSocket.get(), buffer.data(), buffer.size(), 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    nextServer(tx, std::nullopt);  // closed or reset before a whole reply
    return;
  }
  tx->tcpInput.insert(tx->tcpInput.end(), buffer.begin(),
                      buffer.begin() + static_cast<std::ptrdiff_t>(got));
  if (tx->tcpInput.size() < 2) return;
  std::size_t length = readU16(tx->tcpInput, 0);
  // A DNS header takes 12 bytes, so anything shorter cannot be a reply, and the checks below can
  // read the header fields.
  if (length < 12) {
    nextServer(tx, std::nullopt);
    return;
  }
  // The bytes so far stay in tcpInput, and the next readable event continues from them.
  if (tx->tcpInput.size() < 2 + length) return;
  Bytes reply(tx->tcpInput.begin() + 2,
              tx->tcpInput.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  // A reply to something else ends this server's turn; the connection is not read further for a
  // better one.
  if (!answersQuery(reply, tx->upstreamID, tx->query)) {
    nextServer(tx, std::nullopt);
    return;
  }
  if (isFinalAnswer(rcodeOf(reply))) {
    transactions_.succeed(tx, std::move(reply), server);
  } else {
    // An answer such as SERVFAIL or REFUSED is passed along to be kept, in case no later server
    // does better.
    nextServer(tx, std::move(reply));
  }
}

}  // namespace pelorin::forwarder_detail
