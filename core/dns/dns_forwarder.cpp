#include "core/dns/dns_forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/base/file_descriptor.h"
#include "core/base/thread_name.h"
#include "core/dns/dns_event_loop.h"
#include "core/dns/dns_forwarder_hand_off.h"
#include "core/dns/dns_forwarder_query.h"
#include "core/dns/dns_message.h"
#include "core/socket/sockets.h"
#include "core/text/l10n.h"

namespace pelorin {

using forwarder_detail::ForwardedQuery;
using forwarder_detail::ForwarderHandOff;
using forwarder_detail::kMadeUpPayload;
using forwarder_detail::kRcodeFormErr;
using forwarder_detail::kRcodeNoError;
using forwarder_detail::kRcodeNotImp;
using forwarder_detail::kRcodeNXDomain;
using forwarder_detail::kRcodeServFail;
using forwarder_detail::madeUpReply;
using forwarder_detail::randomQueryID;
using forwarder_detail::readForwardedQuestion;
using forwarder_detail::readU16;
using forwarder_detail::truncatedReply;
using forwarder_detail::writeU16;

namespace {

using ForwarderClock = DNSEventLoop::Clock;

constexpr std::uint16_t kForwarderTypeNS = 2;
constexpr double kHandOffBudgetSeconds = 1.0;
constexpr std::size_t kEventsKept = 64;
constexpr std::size_t kAddressesPerAnswer = 32;
constexpr std::size_t kAttemptSocketsPerQuery = 4;
constexpr std::size_t kUDPBufferSize = 65535;
constexpr std::size_t kClientOutputLimit = 65536;
constexpr int kStartPortTries = 5;
constexpr rlim_t kWantedOpenFiles = 8192;
constexpr std::size_t kDatagramsPerWake = 64;
constexpr std::size_t kSpareAttemptSockets = 16;
constexpr std::size_t kKeptAttemptSockets = 64;
constexpr std::size_t kTCPReadChunk = 16384;
constexpr int kAcceptsPerWake = 16;
// How long a TCP listener stops taking connections when the process is out
// of descriptors or memory (they wait in the listen queue meanwhile).
constexpr double kAcceptPauseSeconds = 0.25;

ForwarderClock::duration forwarderSeconds(double seconds) {
  return std::chrono::duration_cast<ForwarderClock::duration>(
      std::chrono::duration<double>(std::max(0.0, seconds)));
}

double secondsSince(ForwarderClock::time_point start) {
  return std::chrono::duration<double>(ForwarderClock::now() - start).count();
}

bool isLoopbackServer(IPv4Address address) {
  return (address.value >> 24) == 127;
}

std::string failText(IPv4Address address, std::uint16_t port, int code) {
  if (code == EADDRINUSE)
    return tr("порт %@ занят: %@", std::to_string(port), Sockets::errorText(code));
  return Sockets::Failure("bind " + address.description() + ":" + std::to_string(port), code)
      .text();
}

// Sends one query from a fresh UDP socket to the relay and waits for the
// reply with its id; the reply and the seconds it took.
std::optional<std::pair<Bytes, double>> exchangeWithRelay(IPv4Address address, std::uint16_t port,
                                                          const Bytes& query, double limitSeconds) {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(address.value);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
    return std::nullopt;
  auto start = ForwarderClock::now();
  if (::send(socket.get(), query.data(), query.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
  std::uint16_t id = readU16(query, 0);
  Bytes buffer(kUDPBufferSize);
  for (;;) {
    double left = limitSeconds - secondsSince(start);
    if (left <= 0 || !Sockets::waitReadable(socket.get(), left)) return std::nullopt;
    ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    if (got < 12 || readU16(buffer, 0) != id || (buffer[2] & 0x80) == 0) continue;
    buffer.resize(static_cast<std::size_t>(got));
    return std::make_pair(std::move(buffer), secondsSince(start));
  }
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = std::min(limit.rlim_max, kWantedOpenFiles);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// --- Shared state -----------------------------------------------------------

std::shared_ptr<const DNSForwarder::Config> DNSForwarder::Shared::currentConfig() const {
  std::lock_guard guard(configLock);
  return config;
}

void DNSForwarder::Shared::count(std::atomic<std::uint64_t>& counter) {
  counter.fetch_add(1);
}

void DNSForwarder::Shared::uncount(std::atomic<std::uint64_t>& counter) {
  std::uint64_t value = counter.load();
  while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
  }
}

void DNSForwarder::Shared::noteSlow(double seconds, const DNSForwarderEvent& event) {
  {
    std::lock_guard guard(statsLock);
    stats.slow += 1;
    stats.lastSlow = seconds;
  }
  std::lock_guard guard(eventsLock);
  if (events.size() < kEventsKept) events.push_back(event);
}

void DNSForwarder::Shared::noteFailure(const DNSForwarderEvent& event) {
  {
    std::lock_guard guard(statsLock);
    stats.failures += 1;
  }
  std::lock_guard guard(eventsLock);
  if (events.size() < kEventsKept) events.push_back(event);
}

// --- The loop ------------------------------------------------------------------

class DNSForwarder::Loop : public std::enable_shared_from_this<DNSForwarder::Loop> {
 public:
  enum Group : int { exitGroup = 0, directGroup = 1 };

  // A reply waiting for the end of the loop's current round, when every
  // reply queued on one listener leaves in one sendmmsg.
  struct PendingReply {
    Bytes bytes;
    sockaddr_in to{};
  };

  // Level-triggered: a wake-up reads one batch, and the set reports a
  // listener with more waiting again at once.
  struct UDPListener {
    FileDescriptor fd;
    DNSEventLoop::Watch watch;
    std::vector<PendingReply> pending;
  };

  struct TCPListener {
    FileDescriptor fd;
    DNSEventLoop::Watch watch;
    bool paused = false;  // out of descriptors: waits for the resume timer
  };

  // Waits for input always, for output only while a write is pending.
  struct TCPClient {
    FileDescriptor fd;
    DNSEventLoop::Watch watch;
    std::optional<DNSEventLoop::Timer> timer;
    Bytes input;
    std::string output;   // queued behind the write in progress
    std::string sending;  // the write in progress
    std::size_t sent = 0;
    bool waitsForOutput = false;
    bool writing = false;
    bool closed = false;
    int inProgress = 0;
    std::optional<ForwarderClock::time_point> messageStarted;  // first byte of a partial message
    ForwarderClock::time_point lastActivity = ForwarderClock::now();
  };

  struct Transaction;

  // One of the servers a transaction asks.
  struct UpstreamServer {
    IPv4Address address;
    std::size_t listIndex = 0;  // in the upstream's list as configured
    bool asked = false;
    bool done = false;
  };

  // One UDP attempt: a connected socket on the loop's set. Slots are reused,
  // and so are sockets whose attempt read its reply (see `recycleSlot`).
  struct AttemptSlot {
    int fd = -1;
    DNSEventLoop::Watch watch;
    std::uint32_t generation = 0;  // of the socket: a new one on the slot counts on
    std::size_t server = 0;
    sockaddr_in peer{};      // the server it is connected to
    bool readReply = false;  // its attempt read a reply: no error is pending on it
    std::shared_ptr<Transaction> tx;
  };

  struct Transaction {
    Group group = exitGroup;
    bool fallback = false;
    std::string zone;
    std::uint16_t upstreamID = 0;
    ForwardedQuery query;
    Bytes message;  // the query with the upstream id
    ForwarderClock::time_point start;
    // Return path: a UDP listener and client, or a TCP client.
    std::shared_ptr<UDPListener> listener;
    sockaddr_in client{};
    std::weak_ptr<TCPClient> tcpClient;
    std::string duplicateKey;

    // The configuration it started with, and the upstream in it it asks.
    std::shared_ptr<const Config> config;
    const DNSUpstream* upstream = nullptr;
    std::vector<UpstreamServer> servers;                            // in the order asked
    std::array<std::uint32_t, kAttemptSocketsPerQuery> attempts{};  // slots, oldest first
    std::size_t attemptCount = 0;
    std::optional<Bytes> lastReply;
    // One timed step at a time on the loop's timer heap: the next of the
    // second-server, repeat and deadline times still ahead (then the
    // hand-off budget, which runs `onBudget`). 0: none.
    std::uint64_t timerTicket = 0;
    std::function<void()> onBudget;
    ForwarderClock::time_point secondDue, repeatDue, deadlineDue;
    bool secondDone = false, repeatDone = false;

    // TCP upstream exchange: connect, write the framed query, read the
    // framed reply.
    enum class TCPStage { connecting, writing, reading };
    FileDescriptor tcpSocket;
    DNSEventLoop::Watch tcpWatch;
    std::optional<DNSEventLoop::Timer> connectTimer;
    TCPStage tcpStage = TCPStage::connecting;
    std::size_t tcpServer = 0;
    Bytes tcpOutput;
    std::size_t tcpSent = 0;
    Bytes tcpInput;
    bool countsTCPExchange = false;

    bool finished = false;  // no more upstream work
    bool replied = false;   // the reply has left
    bool released = false;  // its budget place is free
  };

  Loop(DNSForwarder::Shared& shared, std::shared_ptr<DNSForwarder::Shared> keepShared,
       IPv4Address bindAddress, DNSForwarderTiming timing, bool allowLoopbackUpstream)
      : shared_(shared),
        keepShared_(std::move(keepShared)),
        bindAddress_(bindAddress),
        timing_(timing),
        allowLoopback_(allowLoopbackUpstream),
        buffer_(kUDPBufferSize),
        // Left uninitialised: only the pages a datagram lands on are ever touched.
        batchData_(new std::uint8_t[kDatagramsPerWake * kUDPBufferSize]) {
    // Replies made in a round leave together when it ends; what the round
    // finished with (attempt sockets, transactions) is closed and freed only
    // after them, so that no reply waits for that work.
    events_.setRoundEnd([this] {
      flushReplies();
      dropFinished();
      openSpareSlots();
    });
    for (std::size_t index = 0; index < kDatagramsPerWake; ++index) {
      batchIov_[index].iov_base = batchData_.get() + index * kUDPBufferSize;
      batchIov_[index].iov_len = kUDPBufferSize;
    }
  }

  ~Loop() {
    stop();
    dropFinished();
    for (AttemptSlot& slot : slots_) {
      if (slot.fd >= 0) ::close(slot.fd);
      slot.fd = -1;
      slot.tx.reset();
    }
  }

  // Binds the main listeners; none on success, else the error text.
  std::optional<std::string> open(std::uint16_t requestedPort) {
    if (!events_.ready()) return Sockets::Failure("epoll_create1", errno).text();
    for (int attempt = 0;; ++attempt) {
      int failedCode = 0;
      std::uint16_t failedPort = requestedPort;
      auto udpListener = bindUDP(requestedPort, failedCode);
      if (!udpListener) return failText(bindAddress_, requestedPort, failedCode);
      std::uint16_t port = boundPortOf(udpListener->fd.get());
      failedPort = port;
      auto tcpListener = bindTCP(port, failedCode);
      if (!tcpListener) {
        if (requestedPort == 0 && failedCode == EADDRINUSE && attempt + 1 < kStartPortTries)
          continue;
        return failText(bindAddress_, failedPort, failedCode);
      }
      port_ = port;
      mainUDP_ = std::move(udpListener);
      mainTCP_ = std::move(tcpListener);
      return std::nullopt;
    }
  }

  std::uint16_t port() const { return port_; }

  // Fails (the error text) when a listener cannot join the loop's set.
  std::optional<std::string> run() {
    if (!watchUDP(mainUDP_) || !watchTCP(mainTCP_))
      return Sockets::Failure("epoll_ctl", errno).text();
    handOff_ = ForwarderHandOff::start();
    thread_ = std::thread([this] {
      ThreadName::set("pelorin.dns.io");
      events_.run();
    });
    return std::nullopt;
  }

  void stop() {
    if (stopped_.exchange(true)) return;
    if (handOff_) handOff_->stop();
    events_.stop();
    if (thread_.joinable()) {
      if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

  // Runs the work on the loop and waits for its answer at most `limit`.
  template <typename Result>
  std::optional<Result> onLoop(std::function<Result()> work, double limitSeconds) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::future<Result> future = promise->get_future();
    events_.post([work = std::move(work), promise, cancelled] {
      if (cancelled->load()) return;
      promise->set_value(work());
    });
    if (future.wait_for(forwarderSeconds(limitSeconds)) != std::future_status::ready) {
      cancelled->store(true);
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        return future.get();
      return std::nullopt;
    }
    return future.get();
  }

  // On the loop: closes side listeners not wanted, opens the missing ones.
  std::map<IPv4Address, std::string> updateSideListeners(const std::vector<IPv4Address>& wanted) {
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
      auto udpListener = bindUDP(port_, code, address);
      std::shared_ptr<TCPListener> tcpListener;
      if (udpListener) tcpListener = bindTCP(port_, code, address);
      if (!udpListener || !tcpListener) {
        failures[address] = failText(address, port_, code);
        continue;
      }
      if (!watchUDP(udpListener) || !watchTCP(tcpListener)) {
        failures[address] = Sockets::Failure("epoll_ctl", errno).text();
        unwatch(udpListener, tcpListener);
        continue;
      }
      side_.emplace(address, std::make_pair(udpListener, tcpListener));
    }
    return failures;
  }

  bool hasSide(IPv4Address address) const { return side_.contains(address); }

 private:
  // --- Listeners -----------------------------------------------------------------

  static std::uint16_t boundPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
  }

  sockaddr_in listenAddress(std::uint16_t port, std::optional<IPv4Address> at) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl((at ? *at : bindAddress_).value);
    return address;
  }

  std::shared_ptr<UDPListener> bindUDP(std::uint16_t port, int& code,
                                       std::optional<IPv4Address> at = {}) {
    auto listener = std::make_shared<UDPListener>();
    listener->fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener->fd) {
      code = errno;
      return nullptr;
    }
    int size = static_cast<int>(kUDPBufferSize) * 16;
    ::setsockopt(listener->fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address = listenAddress(port, at);
    if (::bind(listener->fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
      code = errno;
      return nullptr;
    }
    return listener;
  }

  std::shared_ptr<TCPListener> bindTCP(std::uint16_t port, int& code,
                                       std::optional<IPv4Address> at = {}) {
    auto listener = std::make_shared<TCPListener>();
    listener->fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener->fd) {
      code = errno;
      return nullptr;
    }
    int on = 1;  // TIME_WAIT only
    sockaddr_in address = listenAddress(port, at);
    if (::setsockopt(listener->fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener->fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(listener->fd.get(), 64) != 0) {
      code = errno;
      return nullptr;
    }
    return listener;
  }

  bool watchUDP(const std::shared_ptr<UDPListener>& listener) {
    auto watch = events_.add(listener->fd.get(), EPOLLIN,
                             [this, listener](std::uint32_t) { readBatch(listener); });
    if (!watch) return false;
    listener->watch = *watch;
    return true;
  }

  bool watchTCP(const std::shared_ptr<TCPListener>& listener) {
    auto watch = events_.add(listener->fd.get(), EPOLLIN,
                             [this, listener](std::uint32_t) { acceptClients(listener); });
    if (!watch) return false;
    listener->watch = *watch;
    return true;
  }

  void unwatch(const std::shared_ptr<UDPListener>& udpListener,
               const std::shared_ptr<TCPListener>& tcpListener) {
    events_.forget(udpListener->watch);
    udpListener->fd.close();
    events_.forget(tcpListener->watch);
    tcpListener->fd.close();
  }

  void closeSide(std::pair<std::shared_ptr<UDPListener>, std::shared_ptr<TCPListener>>& listeners) {
    flushListener(*listeners.first);
    unwatch(listeners.first, listeners.second);
  }

  // Every wake-up takes the waiting datagrams in one recvmmsg (up to 64);
  // the replies made meanwhile leave in one sendmmsg when the round ends. A
  // full batch may leave more behind: the set reports the listener again in
  // the next round, among the loop's other work.
  void readBatch(const std::shared_ptr<UDPListener>& listener) {
    int fd = listener->fd.get();
    if (fd < 0) return;
    // An error of an earlier reply (ICMP) comes out alone; a few are skipped.
    for (int tries = 0; tries < 4; ++tries) {
      for (std::size_t index = 0; index < kDatagramsPerWake; ++index) {
        msghdr& header = batchHeaders_[index].msg_hdr;
        header = msghdr{};
        header.msg_name = &batchFrom_[index];
        header.msg_namelen = sizeof(sockaddr_in);
        header.msg_iov = &batchIov_[index];
        header.msg_iovlen = 1;
      }
      int got = ::recvmmsg(fd, batchHeaders_.data(), kDatagramsPerWake, MSG_DONTWAIT, nullptr);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        continue;
      }
      for (int index = 0; index < got && listener->fd.valid(); ++index) {
        std::span<const std::uint8_t> message(
            static_cast<const std::uint8_t*>(batchIov_[index].iov_base),
            std::min<std::size_t>(batchHeaders_[index].msg_len, kUDPBufferSize));
        intake(message, listener, batchFrom_[index], {});
      }
      break;
    }
  }

  // A connection that failed before it was taken (the kernel reports its
  // network error at accept) ends only itself; the next one is taken.
  static bool failedOnlyThisConnection(int code) {
    switch (code) {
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

  void acceptClients(const std::shared_ptr<TCPListener>& listener) {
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
      if (clients_.size() >= static_cast<std::size_t>(std::max(timing_.maxTCP, 0))) continue;
      auto client = std::make_shared<TCPClient>();
      client->fd = std::move(socket);
      std::weak_ptr<TCPClient> weak = client;
      auto watch = events_.add(client->fd.get(), EPOLLIN, [this, weak](std::uint32_t events) {
        if (auto client = weak.lock()) clientReady(client, events);
      });
      if (!watch) continue;
      client->watch = *watch;
      clients_.insert(client);
      armClientTimer(client);
    }
  }

  void pauseAccepting(const std::shared_ptr<TCPListener>& listener) {
    if (listener->paused || !events_.modify(listener->watch, 0)) return;
    listener->paused = true;
    std::weak_ptr<TCPListener> weak = listener;
    events_.addTimer(ForwarderClock::now() + forwarderSeconds(kAcceptPauseSeconds), [this, weak] {
      auto listener = weak.lock();
      if (!listener || !listener->fd.valid()) return;
      listener->paused = false;
      events_.modify(listener->watch, EPOLLIN);
    });
  }

  // --- TCP clients ---------------------------------------------------------------

  void closeClient(const std::shared_ptr<TCPClient>& client) {
    if (client->closed) return;
    client->closed = true;
    if (client->timer) events_.cancelTimer(*std::exchange(client->timer, std::nullopt));
    events_.forget(client->watch);
    client->fd.close();
    clients_.erase(client);
  }

  void armClientTimer(const std::shared_ptr<TCPClient>& client) {
    if (client->closed) return;
    if (client->timer) events_.cancelTimer(*std::exchange(client->timer, std::nullopt));
    std::optional<ForwarderClock::time_point> due;
    if (client->messageStarted) {
      due = *client->messageStarted + forwarderSeconds(timing_.tcpIdle);
    } else if (client->inProgress == 0 && !client->writing) {
      due = client->lastActivity + forwarderSeconds(timing_.tcpIdle);
    }
    if (!due) return;
    std::weak_ptr<TCPClient> weak = client;
    client->timer = events_.addTimer(*due, [this, weak] {
      auto client = weak.lock();
      if (!client || client->closed) return;
      client->timer.reset();
      closeClient(client);
    });
  }

  void clientReady(const std::shared_ptr<TCPClient>& client, std::uint32_t events) {
    if (client->closed) return;
    if ((events & EPOLLOUT) != 0) {
      sendPending(client);
      if (client->closed) return;
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) readClient(client);
  }

  void readClient(const std::shared_ptr<TCPClient>& client) {
    ssize_t got = ::recv(client->fd.get(), buffer_.data(), kTCPReadChunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      closeClient(client);
      return;
    }
    client->lastActivity = ForwarderClock::now();
    client->input.insert(client->input.end(), buffer_.begin(),
                         buffer_.begin() + static_cast<std::ptrdiff_t>(got));
    // Every complete message starts its query.
    for (;;) {
      if (client->input.size() < 2) break;
      std::size_t length = readU16(client->input, 0);
      if (length == 0) {
        closeClient(client);
        return;
      }
      if (client->input.size() < 2 + length) break;
      Bytes message(client->input.begin() + 2,
                    client->input.begin() + 2 + static_cast<std::ptrdiff_t>(length));
      client->input.erase(client->input.begin(),
                          client->input.begin() + 2 + static_cast<std::ptrdiff_t>(length));
      client->messageStarted.reset();
      intake(message, nullptr, {}, client);
      if (client->closed) return;
    }
    if (!client->input.empty() && !client->messageStarted)
      client->messageStarted = ForwarderClock::now();
    armClientTimer(client);
  }

  // Starts writing what is queued, unless a write is in progress.
  void writeClient(const std::shared_ptr<TCPClient>& client) {
    if (client->writing || client->closed || client->output.empty()) return;
    client->writing = true;
    client->sending = std::move(client->output);
    client->output.clear();
    client->sent = 0;
    sendPending(client);
  }

  // Sends what the kernel takes now; the rest when the set reports room.
  void sendPending(const std::shared_ptr<TCPClient>& client) {
    while (client->sent < client->sending.size()) {
      ssize_t sent = ::send(client->fd.get(), client->sending.data() + client->sent,
                            client->sending.size() - client->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        client->sent += static_cast<std::size_t>(sent);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!client->waitsForOutput && events_.modify(client->watch, EPOLLIN | EPOLLOUT)) {
          client->waitsForOutput = true;
          return;
        }
        if (client->waitsForOutput) return;
      }
      closeClient(client);
      return;
    }
    client->writing = false;
    client->sending.clear();
    if (client->waitsForOutput) {
      client->waitsForOutput = false;
      events_.modify(client->watch, EPOLLIN);
    }
    client->lastActivity = ForwarderClock::now();
    writeClient(client);
    armClientTimer(client);
  }

  // --- Intake --------------------------------------------------------------------

  void intake(std::span<const std::uint8_t> message, const std::shared_ptr<UDPListener>& listener,
              const sockaddr_in& from, const std::shared_ptr<TCPClient>& client) {
    shared_.count(shared_.requests);
    if (message.size() < 12 || (message[2] & 0x80) != 0) return;  // not a query
    ForwardedQuery query;
    query.id = readU16(message, 0);
    query.flags = readU16(message, 2);
    // A reply the relay makes itself leaves at once, with no transaction.
    auto replyWith = [&](Bytes reply) {
      if (client) client->inProgress += 1;
      deliver(listener, from, client, query.udpLimit(), std::move(reply));
    };
    if (query.opcode() != 0) {
      replyWith(madeUpReply(message, query, kRcodeNotImp));
      return;
    }
    if (readU16(message, 4) != 1 || !readForwardedQuestion(message, query)) {
      query.questionRead = false;
      replyWith(madeUpReply(message, query, kRcodeFormErr));
      return;
    }
    const std::string_view selfTest = DNSForwarder::kSelfTestZone;
    if (query.name.ends_with(selfTest) &&
        (query.name.size() == selfTest.size() ||
         query.name[query.name.size() - selfTest.size() - 1] == '.')) {
      std::optional<IPv4Address> answer;
      if (query.type == DNSMessage::kTypeA) answer = IPv4Address{0x7F000001};
      replyWith(madeUpReply(message, query, kRcodeNoError, answer));
      return;
    }

    std::string duplicateKey;
    if (listener) {
      duplicateKey.reserve(64);
      duplicateKey.append(reinterpret_cast<const char*>(&listener), sizeof listener);
      auto address = from.sin_addr.s_addr;
      auto port = from.sin_port;
      duplicateKey.append(reinterpret_cast<const char*>(&address), sizeof address);
      duplicateKey.append(reinterpret_cast<const char*>(&port), sizeof port);
      duplicateKey.append(reinterpret_cast<const char*>(&query.id), sizeof query.id);
      duplicateKey.append(message.begin() + 12,
                          message.begin() + static_cast<std::ptrdiff_t>(query.questionEnd));
      if (duplicates_.contains(duplicateKey)) return;
    }

    std::shared_ptr<const Config> config = currentConfig();
    Group group = exitGroup;
    bool fallback = false;
    std::string zone;
    const DNSUpstream* upstream = config->upstream ? &*config->upstream : nullptr;
    if (!config->zones.empty()) {
      // The longest zone: walk the name's suffixes from the whole name.
      std::string_view rest = query.name;
      while (!rest.empty()) {
        zoneScratch_.assign(rest);  // keeps its capacity: no allocation per label
        if (config->zones.contains(zoneScratch_)) {
          zone = zoneScratch_;
          break;
        }
        std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
      }
    }
    if (!zone.empty()) {
      const auto& direct = config->directZones.upstream;
      if (direct && hasUsableServer(*direct)) {
        group = directGroup;
        upstream = &*direct;
      } else {
        fallback = true;
      }
    }

    auto failNow = [&](bool countsAsFailure) {
      if (countsAsFailure) {
        shared_.noteFailure(DNSForwarderEvent{DNSForwarderEvent::Kind::failed, query.name,
                                              query.type, 0.0, std::nullopt});
      }
      replyWith(madeUpReply(message, query, kRcodeServFail));
    };
    if (!upstream) {
      failNow(false);  // the relay answers only its direct zones until the tunnel is up
      return;
    }
    std::vector<UpstreamServer> servers = usableServers(*upstream);
    if (servers.empty() || inFlight_[group] >= timing_.maxInFlight ||
        (client && tcpExchanges_ >= timing_.maxTCP)) {
      failNow(true);
      return;
    }

    auto transaction = std::make_shared<Transaction>();
    Transaction& tx = *transaction;
    tx.group = group;
    tx.fallback = fallback;
    tx.zone = std::move(zone);
    tx.query = std::move(query);
    tx.start = ForwarderClock::now();
    tx.listener = listener;
    tx.client = from;
    tx.tcpClient = client;
    tx.duplicateKey = std::move(duplicateKey);
    tx.config = std::move(config);
    tx.upstream = upstream;
    do {
      tx.upstreamID = randomQueryID();
    } while (transactions_[group].contains(tx.upstreamID));
    tx.message.assign(message.begin(), message.end());
    writeU16(tx.message, 0, tx.upstreamID);

    // The server that answered last comes first.
    std::size_t preferred = preferredFor(group, upstream->servers);
    auto first = std::find_if(servers.begin(), servers.end(),
                              [&](const UpstreamServer& s) { return s.listIndex == preferred; });
    if (first != servers.end()) std::rotate(servers.begin(), first, first + 1);
    tx.servers = std::move(servers);

    inFlight_[group] += 1;
    transactions_[group].emplace(tx.upstreamID, transaction);
    if (!tx.duplicateKey.empty())
      duplicates_.emplace(std::string_view(tx.duplicateKey), transaction);
    if (client) {
      client->inProgress += 1;
      armClientTimer(client);
      startTCPExchange(transaction);
    } else {
      startUDPExchange(transaction);
    }
  }

  // The configuration as the setters left it, taken again only when one
  // replaced it.
  const std::shared_ptr<const Config>& currentConfig() {
    const std::uint64_t version = shared_.configVersion.load();
    if (!config_ || version != configVersion_) {
      config_ = shared_.currentConfig();
      configVersion_ = version;
    }
    return config_;
  }

  bool usable(IPv4Address server) const { return allowLoopback_ || !isLoopbackServer(server); }

  bool hasUsableServer(const DNSUpstream& upstream) const {
    return std::any_of(upstream.servers.begin(), upstream.servers.end(),
                       [this](IPv4Address server) { return usable(server); });
  }

  // The upstream's usable servers, each once, in the configured order.
  std::vector<UpstreamServer> usableServers(const DNSUpstream& upstream) const {
    std::vector<UpstreamServer> result;
    for (std::size_t index = 0; index < upstream.servers.size(); ++index) {
      IPv4Address server = upstream.servers[index];
      if (!usable(server)) continue;
      bool seen = std::any_of(result.begin(), result.end(),
                              [&](const UpstreamServer& s) { return s.address == server; });
      if (!seen) result.push_back(UpstreamServer{server, index});
    }
    return result;
  }

  std::size_t preferredFor(Group group, const std::vector<IPv4Address>& list) {
    auto& [servers, index] = preferred_[group];
    if (servers != list) {
      servers = list;
      index = 0;
    }
    return index;
  }

  // --- UDP upstream exchange -----------------------------------------------------

  void startUDPExchange(const std::shared_ptr<Transaction>& transaction) {
    Transaction& tx = *transaction;
    tx.secondDue = tx.start + forwarderSeconds(timing_.secondQuery);
    tx.repeatDue = tx.start + forwarderSeconds(timing_.repeatAll);
    tx.deadlineDue = tx.start + forwarderSeconds(timing_.deadline);
    askNext(transaction);
    if (!tx.finished) armTimer(transaction);
  }

  void armTimer(const std::shared_ptr<Transaction>& transaction) {
    Transaction& tx = *transaction;
    ForwarderClock::time_point due = tx.deadlineDue;
    if (!tx.secondDone) due = std::min(due, tx.secondDue);
    if (!tx.repeatDone) due = std::min(due, tx.repeatDue);
    schedule(tx, due);
  }

  // The timed step of a transaction, at the time armTimer chose.
  void timerDue(const std::shared_ptr<Transaction>& tx) {
    if (tx->finished) {
      if (tx->onBudget) std::exchange(tx->onBudget, nullptr)();
      return;
    }
    auto now = ForwarderClock::now();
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
      if (tx->finished) return;
    }
    if (now >= tx->deadlineDue) {
      fail(tx, std::nullopt);
      return;
    }
    armTimer(tx);
  }

  // --- The timer heap --------------------------------------------------------------
  //
  // Every transaction's next timed step is an entry on one heap under one
  // loop timer. A step that is no longer wanted (the answer came) only has
  // its ticket dropped; its entry leaves the heap when it comes to the top.
  // So a query that is answered in time costs no timer call, and the loop
  // timer is set again only when it fires or an earlier step comes in.

  struct TimerEntry {
    ForwarderClock::time_point due;
    std::uint64_t ticket = 0;
    Group group = exitGroup;
    std::uint16_t upstreamID = 0;
  };

  static bool later(const TimerEntry& a, const TimerEntry& b) { return a.due > b.due; }

  void schedule(Transaction& tx, ForwarderClock::time_point due) {
    if (tx.timerTicket == 0) liveTimers_ += 1;
    tx.timerTicket = ++nextTicket_;
    timerHeap_.push_back(TimerEntry{due, tx.timerTicket, tx.group, tx.upstreamID});
    std::push_heap(timerHeap_.begin(), timerHeap_.end(), later);
    if (!inTimerRun_ && (!wheelDue_ || due < *wheelDue_)) armWheel(due);
  }

  void cancelTimer(Transaction& tx) {
    if (tx.timerTicket == 0) return;
    tx.timerTicket = 0;
    liveTimers_ -= 1;
    // Dropped entries are kept to a bounded share of the heap.
    if (timerHeap_.size() > 1024 && timerHeap_.size() > 4 * liveTimers_) {
      std::erase_if(timerHeap_, [this](const TimerEntry& entry) { return !timed(entry); });
      std::make_heap(timerHeap_.begin(), timerHeap_.end(), later);
    }
  }

  // The transaction whose step the entry is, when that step is still wanted.
  std::shared_ptr<Transaction> timed(const TimerEntry& entry) const {
    auto found = transactions_[entry.group].find(entry.upstreamID);
    if (found == transactions_[entry.group].end() || found->second->timerTicket != entry.ticket)
      return nullptr;
    return found->second;
  }

  void armWheel(ForwarderClock::time_point due) {
    if (wheel_) events_.cancelTimer(*wheel_);
    wheelDue_ = due;
    wheel_ = events_.addTimer(due, [this] {
      wheel_.reset();
      runTimers();
    });
  }

  void runTimers() {
    wheelDue_.reset();
    // Whatever a step does (also when it throws), the loop timer is set for
    // the next step still wanted once the due ones have run.
    struct RunScope {
      explicit RunScope(Loop& loop) : loop(loop) { loop.inTimerRun_ = true; }
      ~RunScope() {
        loop.inTimerRun_ = false;
        if (!loop.timerHeap_.empty()) loop.armWheel(loop.timerHeap_.front().due);
      }
      Loop& loop;
    } run(*this);
    const auto now = ForwarderClock::now();
    while (!timerHeap_.empty()) {
      std::shared_ptr<Transaction> tx = timed(timerHeap_.front());
      if (tx && timerHeap_.front().due > now) break;
      std::pop_heap(timerHeap_.begin(), timerHeap_.end(), later);
      timerHeap_.pop_back();
      if (!tx) continue;
      tx->timerTicket = 0;
      liveTimers_ -= 1;
      timerDue(tx);
    }
  }

  void askNext(const std::shared_ptr<Transaction>& tx) {
    for (std::size_t server = 0; server < tx->servers.size(); ++server) {
      if (!tx->servers[server].asked) {
        tx->servers[server].asked = true;
        sendAttempt(tx, server);
        return;
      }
    }
  }

  // Ends the slot's attempt. A socket that read its reply is kept for
  // another attempt (disconnected when the round ends); any other is closed.
  void closeSlot(std::uint32_t index) {
    AttemptSlot& slot = slots_[index];
    slot.tx.reset();
    if (slot.fd >= 0 && slot.readReply) {
      slot.readReply = false;
      recycleAfterBatch_.push_back(index);
      return;
    }
    closeSocket(index);
  }

  // Closing also takes the socket off the loop's set; it waits for the
  // round's end, after the replies. A datagram the set reports meanwhile
  // belongs to a watch already dropped and is ignored.
  void closeSocket(std::uint32_t index) {
    AttemptSlot& slot = slots_[index];
    if (slot.fd >= 0) {
      events_.forget(slot.watch);
      closeAfterBatch_.push_back(slot.fd);
    }
    slot.fd = -1;
    slot.generation += 1;
    freeSlots_.push_back(index);
  }

  // After the round's replies: a socket kept from an attempt that read its
  // reply is disconnected and joins the spare ones. The disconnect gives up
  // its port (and any device binding): its next connect takes a fresh random
  // port, as a new socket's would, at the cost of one call in place of
  // socket, epoll_ctl and close. Datagrams still queued on it came from its
  // old peer: the next attempt reads past them (sender, id and question).
  void recycleSlot(std::uint32_t index) {
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    if (spareSlots_.size() < kKeptAttemptSockets &&
        ::connect(slots_[index].fd, &none, sizeof none) == 0) {
      spareSlots_.push_back(index);
    } else {
      closeSocket(index);
    }
  }

  void closeAttempts(Transaction& tx, std::optional<std::size_t> server) {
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

  // A new socket per attempt (a fresh random source port, opened ahead),
  // connected so that the kernel drops datagrams from anyone else; its
  // replies are read when the loop's set says so.
  void sendAttempt(const std::shared_ptr<Transaction>& tx, std::size_t server) {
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
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(tx->upstream->port);
      to.sin_addr.s_addr = htonl(tx->servers[server].address.value);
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
  std::optional<std::uint32_t> openSlot() {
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
    // closed, so a reported socket does not stay on the set's ready list
    // and wake the loop a second time for nothing.
    const std::uint32_t generation = slots_[index].generation;
    auto watch = events_.add(fd, EPOLLIN | EPOLLET, [this, index, generation](std::uint32_t) {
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

  // Attempt sockets are opened ahead, after a round's replies have left, so
  // that a query's way upstream is only its connect and send.
  void openSpareSlots() {
    while (spareSlots_.size() < kSpareAttemptSockets) {
      std::optional<std::uint32_t> index = openSlot();
      if (!index) return;
      spareSlots_.push_back(*index);
    }
  }

  // Edge-triggered: read until the socket is empty or the attempt ends.
  void attemptReadable(std::uint32_t index, std::uint32_t generation) {
    if (index >= slots_.size()) return;
    const AttemptSlot& slot = slots_[index];
    if (slot.fd < 0 || slot.generation != generation) return;  // closed earlier in this round
    std::shared_ptr<Transaction> tx = slot.tx;
    const std::size_t server = slot.server;
    const int fd = slot.fd;
    const sockaddr_in peer = slot.peer;
    if (!tx || tx->finished) return;
    for (;;) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t got = ::recvfrom(fd, buffer_.data(), buffer_.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        serverAnsweredBadly(tx, server, std::nullopt);  // refused, unreachable
        return;
      }
      // The kernel passes only the peer's datagrams, but a recycled socket
      // may still hold some of its previous peer's.
      if (from.sin_addr.s_addr != peer.sin_addr.s_addr || from.sin_port != peer.sin_port) continue;
      std::span<const std::uint8_t> reply(buffer_.data(), static_cast<std::size_t>(got));
      if (!accepts(*tx, reply)) continue;
      slots_[index].readReply = true;
      handleReply(tx, Bytes(reply.begin(), reply.end()), server);
      return;
    }
  }

  // A reply counts only with QR set, our upstream id and our question.
  static bool accepts(const Transaction& tx, std::span<const std::uint8_t> reply) {
    return forwarder_detail::answersQuery(reply, tx.upstreamID, tx.query);
  }

  void handleReply(const std::shared_ptr<Transaction>& tx, Bytes reply, std::size_t server) {
    std::uint8_t rcode = reply[3] & 0x0F;
    if (rcode == kRcodeNoError || rcode == kRcodeNXDomain) {
      succeed(tx, std::move(reply), server);
    } else {
      serverAnsweredBadly(tx, server, std::move(reply));
    }
  }

  void serverAnsweredBadly(const std::shared_ptr<Transaction>& tx, std::size_t server,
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
    if (allDone && tx->attemptCount == 0) fail(tx, tx->lastReply);
  }

  // --- TCP upstream exchange -----------------------------------------------------

  void startTCPExchange(const std::shared_ptr<Transaction>& transaction) {
    transaction->countsTCPExchange = true;
    tcpExchanges_ += 1;
    transaction->secondDone = transaction->repeatDone = true;
    transaction->deadlineDue = transaction->start + forwarderSeconds(timing_.tcpBudget);
    armTimer(transaction);
    transaction->tcpServer = 0;
    connectTCP(transaction);
  }

  void closeTCPSocket(Transaction& tx) {
    if (tx.connectTimer) events_.cancelTimer(*std::exchange(tx.connectTimer, std::nullopt));
    if (tx.tcpSocket) {
      events_.forget(tx.tcpWatch);
      tx.tcpSocket.close();
    }
  }

  void nextTCPServer(const std::shared_ptr<Transaction>& tx, std::optional<Bytes> reply) {
    if (tx->finished) return;
    if (reply) tx->lastReply = std::move(reply);
    closeTCPSocket(*tx);
    tx->tcpServer += 1;
    if (tx->tcpServer >= tx->servers.size()) {
      fail(tx, tx->lastReply);
      return;
    }
    connectTCP(tx);
  }

  // A non-blocking connect on the loop's set: the set reports it writable
  // when it is done; then the framed query is written, and the socket waits
  // for input only.
  void connectTCP(const std::shared_ptr<Transaction>& tx) {
    const std::size_t server = tx->tcpServer;
    tx->tcpSocket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const std::string& interface = tx->upstream->interface;
    bool ok = tx->tcpSocket.valid() &&
              (interface.empty() || Sockets::bindToDevice(tx->tcpSocket.get(), interface));
    int connected = -1;
    if (ok) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(tx->upstream->port);
      to.sin_addr.s_addr = htonl(tx->servers[server].address.value);
      connected = ::connect(tx->tcpSocket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ok = connected == 0 || errno == EINPROGRESS;
    }
    std::optional<DNSEventLoop::Watch> watch;
    if (ok) {
      std::weak_ptr<Transaction> weak = tx;
      watch = events_.add(tx->tcpSocket.get(), EPOLLOUT, [this, weak, server](std::uint32_t) {
        auto tx = weak.lock();
        if (!tx || tx->finished || tx->tcpServer != server) return;
        tcpReady(tx);
      });
    }
    if (!watch) {
      tx->tcpSocket.close();
      nextTCPServer(tx, std::nullopt);
      return;
    }
    tx->tcpWatch = *watch;
    tx->tcpStage = Transaction::TCPStage::connecting;
    std::weak_ptr<Transaction> weak = tx;
    tx->connectTimer = events_.addTimer(
        ForwarderClock::now() + forwarderSeconds(timing_.tcpConnect), [this, weak, server] {
          auto tx = weak.lock();
          if (!tx || tx->finished || tx->tcpServer != server) return;
          tx->connectTimer.reset();
          nextTCPServer(tx, std::nullopt);
        });
  }

  void tcpReady(const std::shared_ptr<Transaction>& tx) {
    const int fd = tx->tcpSocket.get();
    if (tx->tcpStage == Transaction::TCPStage::connecting) {
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error == EINPROGRESS || error == EALREADY) return;
      if (error != 0) {
        nextTCPServer(tx, std::nullopt);
        return;
      }
      if (tx->connectTimer) events_.cancelTimer(*std::exchange(tx->connectTimer, std::nullopt));
      tx->tcpOutput.clear();
      DNSMessage::appendUInt16(tx->tcpOutput, static_cast<std::uint16_t>(tx->message.size()));
      tx->tcpOutput.insert(tx->tcpOutput.end(), tx->message.begin(), tx->message.end());
      tx->tcpSent = 0;
      tx->tcpInput.clear();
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
          nextTCPServer(tx, std::nullopt);
          return;
        }
      }
      if (!events_.modify(tx->tcpWatch, EPOLLIN)) {
        nextTCPServer(tx, std::nullopt);
        return;
      }
      tx->tcpStage = Transaction::TCPStage::reading;
      return;
    }
    readTCPReply(tx);
  }

  // The reply's 2-byte length, then that many bytes.
  void readTCPReply(const std::shared_ptr<Transaction>& tx) {
    const std::size_t server = tx->tcpServer;
    ssize_t got = ::recv(tx->tcpSocket.get(), buffer_.data(), buffer_.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      nextTCPServer(tx, std::nullopt);  // closed or reset before a whole reply
      return;
    }
    tx->tcpInput.insert(tx->tcpInput.end(), buffer_.begin(),
                        buffer_.begin() + static_cast<std::ptrdiff_t>(got));
    if (tx->tcpInput.size() < 2) return;
    std::size_t length = readU16(tx->tcpInput, 0);
    if (length < 12) {
      nextTCPServer(tx, std::nullopt);
      return;
    }
    if (tx->tcpInput.size() < 2 + length) return;
    Bytes reply(tx->tcpInput.begin() + 2,
                tx->tcpInput.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    if (!accepts(*tx, reply)) {
      nextTCPServer(tx, std::nullopt);
      return;
    }
    std::uint8_t rcode = reply[3] & 0x0F;
    if (rcode == kRcodeNoError || rcode == kRcodeNXDomain) {
      succeed(tx, std::move(reply), server);
    } else {
      nextTCPServer(tx, std::move(reply));
    }
  }

  // --- Finishing -----------------------------------------------------------------

  // Ends all upstream work of the transaction.
  void endUpstream(Transaction& tx) {
    tx.finished = true;
    cancelTimer(tx);
    closeAttempts(tx, std::nullopt);
    closeTCPSocket(tx);
    if (tx.countsTCPExchange) {
      tx.countsTCPExchange = false;
      tcpExchanges_ -= 1;
    }
    if (!tx.duplicateKey.empty()) {
      duplicates_.erase(tx.duplicateKey);
      tx.duplicateKey.clear();
    }
  }

  // Frees the transaction's budget place; after its reply left.
  void release(Transaction& tx) {
    if (tx.released) return;
    tx.released = true;
    cancelTimer(tx);  // a hand-off budget still ahead
    inFlight_[tx.group] -= 1;
    auto found = transactions_[tx.group].find(tx.upstreamID);
    if (found == transactions_[tx.group].end()) return;
    finishedAfterBatch_.push_back(std::move(found->second));
    transactions_[tx.group].erase(found);
  }

  // After a round's replies have left: the sockets and transactions it ended.
  void dropFinished() {
    for (std::uint32_t index : recycleAfterBatch_) recycleSlot(index);
    recycleAfterBatch_.clear();
    for (int fd : closeAfterBatch_) ::close(fd);
    closeAfterBatch_.clear();
    finishedAfterBatch_.clear();
  }

  void fail(const std::shared_ptr<Transaction>& tx, std::optional<Bytes> reply) {
    endUpstream(*tx);
    shared_.noteFailure(DNSForwarderEvent{DNSForwarderEvent::Kind::failed, tx->query.name,
                                          tx->query.type, secondsSince(tx->start), std::nullopt});
    Bytes answer;
    if (reply) {
      answer = std::move(*reply);
      writeU16(answer, 0, tx->query.id);
    } else {
      answer = madeUpReply(tx->message, tx->query, kRcodeServFail);
    }
    sendReply(*tx, std::move(answer));
    release(*tx);
  }

  void succeed(const std::shared_ptr<Transaction>& tx, Bytes reply, std::size_t server) {
    endUpstream(*tx);
    writeU16(reply, 0, tx->query.id);
    // The server that answered is asked first next time, while the list stays.
    auto& [servers, index] = preferred_[tx->group];
    if (servers == tx->upstream->servers) index = tx->servers[server].listIndex;
    double elapsed = secondsSince(tx->start);
    if (elapsed > timing_.slowAfter) {
      shared_.noteSlow(
          elapsed, DNSForwarderEvent{DNSForwarderEvent::Kind::slow, tx->query.name, tx->query.type,
                                     elapsed, tx->servers[server].address});
    }
    if (tx->group == directGroup && !tx->fallback && tx->query.type == DNSMessage::kTypeA &&
        (reply[3] & 0x0F) == kRcodeNoError && handOff(tx, reply)) {
      return;
    }
    sendReply(*tx, std::move(reply));
    release(*tx);
  }

  // Hands the answer's addresses to the handler; the reply leaves when the
  // handler returned or its budget ran out, whichever is first. False when
  // nothing was handed on (the reply leaves at once).
  bool handOff(const std::shared_ptr<Transaction>& tx, const Bytes& reply) {
    DNSMessage::Addresses found;
    try {
      found = DNSMessage::addresses(DNSMessage::parseResponse(reply), tx->query.name);
    } catch (const DNSMessage::DecodeError&) {
      return false;
    }
    if (found.addresses.empty()) return false;
    if (found.addresses.size() > kAddressesPerAnswer) found.addresses.resize(kAddressesPerAnswer);
    const std::shared_ptr<const Config>& config = currentConfig();
    if (!config->handler) return false;
    auto zone = DomainName::parse(tx->zone);
    if (!zone) return false;

    auto pending = std::make_shared<Bytes>(reply);
    std::weak_ptr<Loop> weakLoop = weak_from_this();
    std::weak_ptr<Transaction> weak = tx;
    auto sendOnce = [this, weak, pending] {
      auto tx = weak.lock();
      if (!tx || tx->replied) return;
      sendReply(*tx, *pending);
      release(*tx);
      flushReplies();
    };
    ForwarderHandOff::Job job{
        config->handler,
        DNSDirectAnswer{*zone, tx->query.name, std::move(found.addresses), found.ttl},
        [weakLoop, sendOnce] {
          auto loop = weakLoop.lock();
          if (!loop || loop->stopped_) return;
          loop->events_.post(sendOnce);
        }};
    if (!handOff_->push(std::move(job))) return false;
    tx->onBudget = sendOnce;
    schedule(*tx, ForwarderClock::now() + forwarderSeconds(kHandOffBudgetSeconds));
    return true;
  }

  void sendReply(Transaction& tx, Bytes reply) {
    if (tx.replied) return;
    tx.replied = true;
    deliver(tx.listener, tx.client, tx.tcpClient.lock(), tx.query.udpLimit(), std::move(reply));
  }

  // Hands one reply to the kernel: a datagram from the listener the query
  // came in on (queued, it leaves with the others of this round), or a
  // framed message on the client's connection.
  void deliver(const std::shared_ptr<UDPListener>& listener, const sockaddr_in& to,
               const std::shared_ptr<TCPClient>& client, std::size_t udpLimit, Bytes reply) {
    if (listener) {
      if (!listener->fd.valid()) return;
      if (reply.size() > udpLimit) reply = truncatedReply(reply);
      // Counted before it leaves, so whoever sees the reply sees the count.
      shared_.count(shared_.responses);
      PendingReply& pending = listener->pending.emplace_back();
      pending.bytes = std::move(reply);
      pending.to = to;
      if (listener->pending.size() == 1) pendingListeners_.push_back(listener);
      // Whatever path queued it, the reply leaves before the loop next
      // waits: the round's end sends the replies it made.
      if (listener->pending.size() >= kDatagramsPerWake) flushListener(*listener);
      return;
    }
    if (!client || client->closed) return;
    client->inProgress -= 1;
    if (client->output.size() + reply.size() + 2 > kClientOutputLimit) {
      closeClient(client);
      return;
    }
    client->output.push_back(static_cast<char>(reply.size() >> 8));
    client->output.push_back(static_cast<char>(reply.size() & 0xFF));
    client->output.append(reinterpret_cast<const char*>(reply.data()), reply.size());
    shared_.count(shared_.responses);
    writeClient(client);
    armClientTimer(client);
  }

  // Sends a listener's queued replies in one sendmmsg (more when one fails:
  // that reply is dropped and no longer counted).
  void flushListener(UDPListener& listener) {
    std::size_t count = listener.pending.size();
    if (count == 0) return;
    if (!listener.fd.valid()) {
      for (std::size_t index = 0; index < count; ++index) shared_.uncount(shared_.responses);
      listener.pending.clear();
      return;
    }
    sendHeaders_.resize(count);
    sendIov_.resize(count);
    for (std::size_t index = 0; index < count; ++index) {
      PendingReply& reply = listener.pending[index];
      sendIov_[index].iov_base = reply.bytes.data();
      sendIov_[index].iov_len = reply.bytes.size();
      msghdr& header = sendHeaders_[index].msg_hdr;
      header = msghdr{};
      header.msg_name = &reply.to;
      header.msg_namelen = sizeof reply.to;
      header.msg_iov = &sendIov_[index];
      header.msg_iovlen = 1;
    }
    int fd = listener.fd.get();
    std::size_t next = 0;
    while (next < count) {
      int sent = ::sendmmsg(fd, sendHeaders_.data() + next, static_cast<unsigned>(count - next),
                            MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        next += static_cast<std::size_t>(sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else {
        shared_.uncount(shared_.responses);  // client gone: dropped
        next += 1;
      }
    }
    listener.pending.clear();
  }

  void flushReplies() {
    for (const std::shared_ptr<UDPListener>& listener : pendingListeners_) flushListener(*listener);
    pendingListeners_.clear();
  }

  DNSForwarder::Shared& shared_;
  std::shared_ptr<DNSForwarder::Shared> keepShared_;
  const IPv4Address bindAddress_;
  const DNSForwarderTiming timing_;
  const bool allowLoopback_;

  // Run by the loop's one thread (others only post to it): every socket of
  // the relay on one epoll set, its timers on one timerfd.
  DNSEventLoop events_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<ForwarderHandOff> handOff_;
  std::uint16_t port_ = 0;
  std::shared_ptr<UDPListener> mainUDP_;
  std::shared_ptr<TCPListener> mainTCP_;
  std::map<IPv4Address, std::pair<std::shared_ptr<UDPListener>, std::shared_ptr<TCPListener>>>
      side_;

  // Loop thread only.
  std::vector<AttemptSlot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::vector<std::uint32_t> spareSlots_;  // open, on the loop's set, not connected
  Bytes buffer_;
  std::unique_ptr<std::uint8_t[]> batchData_;  // 64 datagrams of up to 65,535 bytes
  std::array<iovec, kDatagramsPerWake> batchIov_{};
  std::array<mmsghdr, kDatagramsPerWake> batchHeaders_{};
  std::array<sockaddr_in, kDatagramsPerWake> batchFrom_{};
  std::vector<std::shared_ptr<UDPListener>> pendingListeners_;
  std::vector<mmsghdr> sendHeaders_;
  std::vector<iovec> sendIov_;
  std::vector<int> closeAfterBatch_;
  std::vector<std::uint32_t> recycleAfterBatch_;  // slots whose socket is kept
  std::vector<std::shared_ptr<Transaction>> finishedAfterBatch_;
  // The timer heap: steps of transactions, the loop timer and when it is set.
  std::vector<TimerEntry> timerHeap_;
  std::optional<DNSEventLoop::Timer> wheel_;
  std::optional<ForwarderClock::time_point> wheelDue_;
  std::uint64_t nextTicket_ = 0;
  std::size_t liveTimers_ = 0;
  bool inTimerRun_ = false;
  int inFlight_[2] = {0, 0};
  int tcpExchanges_ = 0;
  std::unordered_map<std::uint16_t, std::shared_ptr<Transaction>> transactions_[2];
  // Keys are views of the transactions' own duplicateKey texts.
  std::unordered_map<std::string_view, std::shared_ptr<Transaction>> duplicates_;
  std::string zoneScratch_;
  std::shared_ptr<const Config> config_;  // see currentConfig
  std::uint64_t configVersion_ = 0;
  std::set<std::shared_ptr<TCPClient>> clients_;
  std::pair<std::vector<IPv4Address>, std::size_t> preferred_[2];
};

// --- DNSForwarder --------------------------------------------------------------

DNSForwarder::DNSForwarder(IPv4Address bindAddress, std::uint16_t requestedPort,
                           DNSForwarderTiming timing, bool allowLoopbackUpstream)
    : bindAddress_(bindAddress),
      requestedPort_(requestedPort),
      timing_(timing),
      allowLoopbackUpstream_(allowLoopbackUpstream) {}

DNSForwarder::~DNSForwarder() {
  std::lock_guard guard(lifecycleLock_);
  if (loop_) loop_->stop();
  loop_.reset();
}

std::optional<std::string> DNSForwarder::start() {
  std::lock_guard guard(lifecycleLock_);
  if (loop_) {
    loop_->stop();
    loop_.reset();
  }
  port_ = 0;
  raiseOpenFileLimit();
  auto loop =
      std::make_shared<Loop>(*shared_, shared_, bindAddress_, timing_, allowLoopbackUpstream_);
  if (auto failure = loop->open(requestedPort_)) return failure;
  {
    std::lock_guard stats(shared_->statsLock);
    shared_->stats = {};
    shared_->requests = 0;
    shared_->responses = 0;
  }
  {
    std::lock_guard events(shared_->eventsLock);
    shared_->events.clear();
  }
  if (auto failure = loop->run()) return failure;
  port_ = loop->port();
  loop_ = std::move(loop);
  return std::nullopt;
}

void DNSForwarder::replaceConfig(const std::function<void(Config&)>& change) {
  std::lock_guard guard(shared_->configLock);
  auto next = std::make_shared<Config>(*shared_->config);
  change(*next);
  shared_->config = std::move(next);
  shared_->configVersion.fetch_add(1);
}

void DNSForwarder::setUpstream(std::optional<DNSUpstream> upstream) {
  {
    std::lock_guard guard(shared_->configLock);
    if (shared_->config->upstream == upstream) return;
  }
  replaceConfig([&](Config& config) { config.upstream = std::move(upstream); });
}

void DNSForwarder::setDirectZones(DNSDirectZones zones) {
  {
    std::lock_guard guard(shared_->configLock);
    if (shared_->config->directZones == zones) return;
  }
  replaceConfig([&](Config& config) {
    config.zones.clear();
    for (const DomainName& zone : zones.zones) config.zones.insert(zone.text());
    config.directZones = std::move(zones);
  });
}

DirectAnswerHandler DNSForwarder::directAnswerHandler() const {
  return shared_->currentConfig()->handler;
}

void DNSForwarder::setDirectAnswerHandler(DirectAnswerHandler handler) {
  replaceConfig([&](Config& config) { config.handler = std::move(handler); });
}

IPv4Address DNSForwarder::probeAddress() const {
  return bindAddress_.value == 0 ? IPv4Address{0x7F000001} : bindAddress_;
}

bool DNSForwarder::selfTest(double limitSeconds) {
  std::uint16_t port = port_;
  if (port == 0) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t random = generator();
  std::string label;
  for (int digit = 0; digit < 16; ++digit) label.push_back(kHex[(random >> (digit * 4)) & 0xF]);
  Bytes query = DNSMessage::makeQuery(randomQueryID(), label + "." + kSelfTestZone,
                                      DNSMessage::kTypeA, kMadeUpPayload);
  auto reply = exchangeWithRelay(probeAddress(), port, query, limitSeconds);
  if (!reply) return false;
  try {
    DNSMessage::Response response = DNSMessage::parseResponse(reply->first);
    if (response.rcode != kRcodeNoError) return false;
    return std::any_of(response.answers.begin(), response.answers.end(),
                       [](const DNSMessage::Record& record) { return record.ipv4.has_value(); });
  } catch (const DNSMessage::DecodeError&) {
    return false;
  }
}

std::optional<double> DNSForwarder::probeListener(double limitSeconds) {
  std::uint16_t port = port_;
  if (port == 0) return std::nullopt;
  Bytes query = DNSMessage::makeQuery(randomQueryID(), "", kForwarderTypeNS, kMadeUpPayload);
  auto reply = exchangeWithRelay(probeAddress(), port, query, limitSeconds);
  if (!reply) return std::nullopt;
  std::uint8_t rcode = reply->first[3] & 0x0F;
  if (rcode != kRcodeNoError && rcode != kRcodeNXDomain) return std::nullopt;
  return reply->second;
}

DNSForwarderStats DNSForwarder::stats() const {
  DNSForwarderStats stats;
  {
    std::lock_guard guard(shared_->statsLock);
    stats = shared_->stats;
  }
  // Responses first: a query is counted before its reply, so the requests
  // read after them are never fewer.
  stats.responses = shared_->responses.load();
  stats.requests = shared_->requests.load();
  return stats;
}

std::uint16_t DNSForwarder::boundPort() const {
  return port_;
}

std::vector<DNSForwarderEvent> DNSForwarder::takeEvents() {
  std::lock_guard guard(shared_->eventsLock);
  return std::exchange(shared_->events, {});
}

std::map<IPv4Address, std::string> DNSForwarder::addSideListener(
    const std::vector<IPv4Address>& wanted) {
  std::lock_guard guard(lifecycleLock_);
  if (!loop_) return {};
  std::shared_ptr<Loop> loop = loop_;
  auto result = loop->onLoop<std::map<IPv4Address, std::string>>(
      // The loop's own thread runs it, and that thread ends before the loop
      // goes: a plain pointer (a shared one would keep the loop alive from
      // inside itself).
      [raw = loop.get(), wanted] { return raw->updateSideListeners(wanted); }, 1.0);
  if (result) return *result;
  std::map<IPv4Address, std::string> busy;
  for (IPv4Address address : wanted) busy[address] = "loop busy";
  return busy;
}

void DNSForwarder::closeSideListeners() {
  std::lock_guard guard(lifecycleLock_);
  if (!loop_) return;
  std::shared_ptr<Loop> loop = loop_;
  loop->onLoop<bool>([raw = loop.get()] { return raw->updateSideListeners({}).empty(); }, 1.0);
}

}  // namespace pelorin
