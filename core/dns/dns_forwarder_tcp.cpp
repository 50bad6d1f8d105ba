/*
 * Accepts TCP clients from loop callbacks, cuts their byte streams into messages and sends framed
 * replies back in queue order. Input goes from clientReady through readClient to the transactions'
 * intake; a reply returns through queueReply, writeClient and sendPending. clients_ holds the open
 * connections and closeClient drops them, while the loop's client callbacks hold weak pointers.
 * The inProgress count links the two directions: queryTaken raises it, queueReply lowers it, and
 * armTimer reads it to decide whether the idle limit runs.
 */
#include "core/dns/dns_forwarder_tcp.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/dns/dns_forwarder_query.h"
#include "core/dns/dns_forwarder_transactions.h"

namespace pelorin::forwarder_detail {

namespace {

constexpr std::size_t kClientOutputLimit = 65536;
constexpr std::size_t kTCPReadChunk = 16384;
constexpr int kAcceptsPerWake = 16;
// How long a TCP listener stops taking connections when the process is out
// of descriptors or memory (they wait in the listen queue meanwhile).
constexpr double kAcceptPauseSeconds = 0.25;

// A connection that failed before it was taken (the kernel reports its
// network error at accept) ends only itself; the next one is taken.
bool failedOnlyThisConnection(int code) {
  switch (code) {
    // An interrupted call is no network error, but the answer is the same: accept again at once.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

}  // namespace

TCPClients::TCPClients(ForwarderLoopState& state, Transactions& transactions)
    : state_(state), transactions_(transactions) {}

std::shared_ptr<TCPListener> TCPClients::bind(const sockaddr_in& address, int& code) {
  auto listener = std::make_shared<TCPListener>();
  listener->fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener->fd) {
    code = errno;
    return nullptr;
  }
  int on = 1;  // TIME_WAIT only
  if (::setsockopt(listener->fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener->fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::listen(listener->fd.get(), 64) != 0) {
    // errno is saved before the listener is destroyed, as cleaning up could overwrite it.
    code = errno;
    return nullptr;
  }
  return listener;
}

bool TCPClients::watch(const std::shared_ptr<TCPListener>& listener) {
  auto watch = state_.events.add(listener->fd.get(), EPOLLIN,
                                 [this, listener](std::uint32_t) { acceptClients(listener); });
  if (!watch) return false;
  listener->watch = *watch;
  return true;
}

void TCPClients::unwatch(TCPListener& listener) {
  // Forgotten before the close: once closed, the descriptor number may be reused by another
  // socket, and the watch must not refer to that one.
  state_.events.forget(listener.watch);
  listener.fd.close();
}

void TCPClients::acceptClients(const std::shared_ptr<TCPListener>& listener) {
  // The cap keeps a burst of connections from holding up the loop's other work; the rest wait in
  // the listen queue for the next wake.
  for (int accepted = 0; accepted < kAcceptsPerWake && listener->fd.valid(); ++accepted) {
    FileDescriptor socket(
        ::accept4(listener->fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket) {
      if (failedOnlyThisConnection(errno)) continue;
      // Out of descriptors or memory, the waiting connection stays queued
      // and the listener stays readable: watched on, the loop would wake
      // at once, again and again, and take a core until a descriptor is
      // free. It rests a moment instead and tries again.
      if (errno != EAGAIN && errno != EWOULDBLOCK) pauseAccepting(listener);
      return;
    }
    // Accepting and then dropping the extra connection takes it out of the listen queue, where it
    // would keep the listener readable. The max stops a negative limit from turning into a huge
    // unsigned one.
    if (clients_.size() >= static_cast<std::size_t>(std::max(state_.timing.maxTCP, 0))) continue;
    auto client = std::make_shared<TCPClient>();
    client->fd = std::move(socket);
    // The callback must not own the client, or the loop would keep it alive after clients_ lets
    // go.
    std::weak_ptr<TCPClient> weak = client;
    auto watch = state_.events.add(client->fd.get(), EPOLLIN, [this, weak](std::uint32_t events) {
      if (auto client = weak.lock()) clientReady(client, events);
    });
    if (!watch) continue;
    client->watch = *watch;
    clients_.insert(client);
    armTimer(client);
  }
}

void TCPClients::pauseAccepting(const std::shared_ptr<TCPListener>& listener) {
  // The flag keeps a second resume timer from being added while one is pending.
  if (listener->paused || !state_.events.modify(listener->watch, 0)) return;
  listener->paused = true;
  std::weak_ptr<TCPListener> weak = listener;
  state_.events.addTimer(ForwarderClock::now() + forwarderSeconds(kAcceptPauseSeconds),
                         [this, weak] {
                           auto listener = weak.lock();
                           // The listener may have been unwatched during the pause, and then there
                           // is nothing to resume.
                           if (!listener || !listener->fd.valid()) return;
                           listener->paused = false;
                           state_.events.modify(listener->watch, EPOLLIN);
                         });
}

void TCPClients::closeClient(const std::shared_ptr<TCPClient>& client) {
  // Makes a second call harmless, since several paths can find the same client broken.
  if (client->closed) return;
  client->closed = true;
  if (client->timer) state_.events.cancelTimer(*std::exchange(client->timer, std::nullopt));
  state_.events.forget(client->watch);
  client->fd.close();
  // The caller's shared pointer keeps the object alive, so callers can still test `closed` after
  // this.
  clients_.erase(client);
}

void TCPClients::armTimer(const std::shared_ptr<TCPClient>& client) {
  if (client->closed) return;
  if (client->timer) state_.events.cancelTimer(*std::exchange(client->timer, std::nullopt));
  std::optional<ForwarderClock::time_point> due;
  // A partial message is timed from its first byte, so trickling more bytes does not extend it:
  // with a tcpIdle of 30 s, a message begun at 0 s and still partial at 20 s is cut off at 30 s.
  // Otherwise the idle limit runs from the last activity, and not at all while a reply is owed or
  // being written.
  if (client->messageStarted) {
    due = *client->messageStarted + forwarderSeconds(state_.timing.tcpIdle);
  } else if (client->inProgress == 0 && !client->writing) {
    due = client->lastActivity + forwarderSeconds(state_.timing.tcpIdle);
  }
  if (!due) return;
  std::weak_ptr<TCPClient> weak = client;
  client->timer = state_.events.addTimer(*due, [this, weak] {
    auto client = weak.lock();
    if (!client || client->closed) return;
    client->timer.reset();
    closeClient(client);
  });
}

void TCPClients::clientReady(const std::shared_ptr<TCPClient>& client, std::uint32_t events) {
  if (client->closed) return;
  if ((events & EPOLLOUT) != 0) {
    sendPending(client);
    // sendPending may have closed the client, and its descriptor must not be read then.
    if (client->closed) return;
  }
  // Hang-ups and errors go through recv too, which reports them as an end or a failure, so they
  // close on the same path.
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) readClient(client);
}

void TCPClients::readClient(const std::shared_ptr<TCPClient>& client) {
  // This buffer is shared with the upstream reads on the same loop, so the bytes are copied into
  // the client's own input before any other code runs.
  Bytes& buffer = state_.buffer;
  ssize_t got = ::recv(client->fd.get(), buffer.data(), kTCPReadChunk, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    closeClient(client);
    return;
  }
  client->lastActivity = ForwarderClock::now();
  client->input.insert(client->input.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(got));
  // Every complete message starts its query.
  for (;;) {
    if (client->input.size() < 2) break;
    std::size_t length = readU16(client->input, 0);
    if (length == 0) {
      closeClient(client);
      return;
    }
    // With 00 05, five bytes and one more byte in the input, the first 7 bytes are taken as a
    // message and the last byte stays as the start of the next.
    if (client->input.size() < 2 + length) break;
    Bytes message(client->input.begin() + 2,
                  client->input.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    client->input.erase(client->input.begin(),
                        client->input.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    // The time belonged to the message just taken; leftover bytes get a start time of their own
    // after the loop.
    client->messageStarted.reset();
    transactions_.intake(message, nullptr, {}, client);
    // If intake queues a reply at once, queueReply may close the client, so this is checked before
    // more input is handled.
    if (client->closed) return;
  }
  if (!client->input.empty() && !client->messageStarted)
    client->messageStarted = ForwarderClock::now();
  armTimer(client);
}

void TCPClients::queueReply(const std::shared_ptr<TCPClient>& client, const Bytes& reply) {
  if (!client || client->closed) return;
  // Pairs with one queryTaken. An extra call would make the count negative, and armTimer would
  // then set no idle limit.
  client->inProgress -= 1;
  // Counts the queue behind the current write plus the 2-byte length: with 65,000 bytes queued, a
  // 534-byte reply just fits and a 535-byte one closes the connection.
  if (client->output.size() + reply.size() + 2 > kClientOutputLimit) {
    closeClient(client);
    return;
  }
  client->output.push_back(static_cast<char>(reply.size() >> 8));
  client->output.push_back(static_cast<char>(reply.size() & 0xFF));
  client->output.append(reinterpret_cast<const char*>(reply.data()), reply.size());
  state_.shared.count(state_.shared.responses);
  writeClient(client);
  armTimer(client);
}

// Starts writing what is queued, unless a write is in progress.
void TCPClients::writeClient(const std::shared_ptr<TCPClient>& client) {
  if (client->writing || client->closed || client->output.empty()) return;
  client->writing = true;
  // Moving the queue aside lets new replies be appended to `output` without disturbing the bytes
  // being sent. The clear is needed because a moved-from string has no promised content.
  client->sending = std::move(client->output);
  client->output.clear();
  client->sent = 0;
  sendPending(client);
}

// Sends what the kernel takes now; the rest when the set reports room.
void TCPClients::sendPending(const std::shared_ptr<TCPClient>& client) {
  while (client->sent < client->sending.size()) {
    ssize_t sent = ::send(client->fd.get(), client->sending.data() + client->sent,
                          client->sending.size() - client->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      client->sent += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Room is asked for once, and later calls just keep waiting. If the change to the watch
      // fails, nothing would wake this write again, so control falls through to the close.
      if (!client->waitsForOutput && state_.events.modify(client->watch, EPOLLIN | EPOLLOUT)) {
        client->waitsForOutput = true;
        return;
      }
      if (client->waitsForOutput) return;
    }
    closeClient(client);
    return;
  }
  // Must be cleared before writeClient below, which returns at once while a write is marked as in
  // progress.
  client->writing = false;
  client->sending.clear();
  if (client->waitsForOutput) {
    client->waitsForOutput = false;
    // An idle socket is nearly always writable, so leaving EPOLLOUT on would wake the loop for
    // nothing.
    state_.events.modify(client->watch, EPOLLIN);
  }
  client->lastActivity = ForwarderClock::now();
  // Replies queued during this write go out next; the two methods call each other until the queue
  // is empty or the kernel is full.
  writeClient(client);
  armTimer(client);
}

}  // namespace pelorin::forwarder_detail
