/*
 * Relays UDP datagrams between a local WireGuard and a remote server, masking what goes out and
 * unmasking what comes back. A start opens a loopback socket and a connected outward socket,
 * publishes their numbers under lock_ and hands both to a detached thread running Loop. That
 * thread polls the sockets and moves datagrams in batches: receive into fixed slots, check,
 * transform in place, queue, send. A stop raises generation_, wakes the thread through an eventfd
 * and waits a limited time for its Completion; a loop whose number no longer matches ends by
 * itself. The server key must be set before the start.
 */
#include "core/backends/wireguard/wireguard_mask_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/thread_name.h"
#include "core/socket/sockets.h"

namespace pelorin {

namespace {

constexpr int kBatch = 32;
// With 32 datagrams a batch, one direction moves at most 4 * 32 = 128 before the other gets its
// turn, so a flood one way cannot starve the other.
constexpr int kRounds = 4;
// A datagram longer than this is cut by the kernel, flagged MSG_TRUNC and rejected.
constexpr std::size_t kSlotBytes = 2048;
// Bounds how long the loop can go without checking its generation, even if no wake-up reaches it.
constexpr int kPollMilliseconds = 200;
constexpr int kSocketBuffer = 4 * 1024 * 1024;

int openUDPSocket() {
  // Non-blocking matters for sending too: sendQueued passes no flags and relies on the socket
  // itself to report EAGAIN instead of waiting.
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// The FORCE options may exceed the system's buffer limit but need a privilege; without it the
// plain options set what the limit allows. A failure of those is ignored, as the socket still
// works with smaller buffers.
void enlargeBuffers(int fd) {
  const int size = kSocketBuffer;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
}

// Connects an outward socket to the server, bound to the interface when one
// is named (a failed binding is ignored). False with errno when it fails.
bool connectOutward(int fd, const sockaddr_in& server,
                    const std::optional<std::string>& interface) {
  if (interface) Sockets::bindToDevice(fd, *interface);
  // Connecting a UDP socket sends nothing. It fixes the destination, so sends need no address,
  // makes the kernel discard datagrams from other senders, and lets ICMP errors come back as
  // socket errors.
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
}

// A WireGuard handshake initiation: type 1, three zero bytes and a fixed length of 148. The size
// is tested first, so the indexing stays in range.
bool isInitiation(std::span<const std::uint8_t> message) {
  return message.size() == 148 && message[0] == 1 && message[1] == 0 && message[2] == 0 &&
         message[3] == 0;
}

// A UDP port free on every local address now, for WireGuard to listen on.
std::optional<std::uint16_t> freeUDPPort() {
  FileDescriptor probe(openUDPSocket());
  if (!probe) return std::nullopt;
  // Port 0 lets the kernel pick; getsockname then tells which port it took. The probe closes on
  // return, which leaves the port for WireGuard to bind.
  sockaddr_in any = Sockets::inetAddress(IPv4Address::fromOctets(0, 0, 0, 0), 0);
  if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::nullopt;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0)
    return std::nullopt;
  return ntohs(bound.sin_port);
}

// Both sides are in network byte order, so they compare without conversion.
bool sameSender(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

DatagramReceipt receiveWaitingDatagrams(int fd, std::span<mmsghdr> headers) {
  const int count =
      ::recvmmsg(fd, headers.data(), static_cast<unsigned>(headers.size()), MSG_DONTWAIT, nullptr);
  // Three outcomes: a count with no error, nothing at all when the queue is empty or the call was
  // interrupted, and otherwise no datagrams with the errno. Callers can thus treat a count of 0 as
  // the end of their turn after counting the error.
  if (count >= 0) return {count, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
  return {0, errno};
}

// Tells a waiting stop that the loop has ended. Loop and relay share it, because the waiter may
// give up first and the late signal must still find it alive.
struct WireGuardMaskRelay::Completion {
  std::mutex lock;
  std::condition_variable signalled;
  bool done = false;

  void signal() {
    std::lock_guard guard(lock);
    done = true;
    signalled.notify_all();
  }
  void waitAtMost(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock);
    // The predicate covers a signal that came before the wait began, as well as spurious wake-ups.
    signalled.wait_for(guard, limit, [this] { return done; });
  }
};

// Fixed buffers for one direction's batch: each slot holds a received
// datagram at `offset` (room for the masking's header before it and its
// padding after it), and the send entries point into the slots, so
// datagrams are masked and unmasked where they arrived.
struct WireGuardMaskRelay::Batch {
  // Room for the largest accepted datagram plus everything masking adds, so a full 2048-byte
  // message can still be masked inside its slot.
  static constexpr std::size_t kSlotStride = kSlotBytes + MaskWire::overhead;

  explicit Batch(std::size_t receiveOffset) : offset(receiveOffset) {
    for (int i = 0; i < kBatch; ++i) {
      // Set once for the life of the batch: the vectors point into the storage of slots, which
      // must therefore not be resized.
      receiveVectors[i] = {slots.data() + i * kSlotStride + offset, kSlotBytes};
    }
  }

  std::size_t offset;
  std::vector<std::uint8_t> slots = std::vector<std::uint8_t>(kBatch * kSlotStride);
  std::array<mmsghdr, kBatch> receive{};
  std::array<iovec, kBatch> receiveVectors{};
  std::array<sockaddr_in, kBatch> senders{};
  std::array<mmsghdr, kBatch> send{};
  std::array<iovec, kBatch> sendVectors{};
  int queued = 0;

  void prepareReceive() {
    for (int i = 0; i < kBatch; ++i) {
      // The kernel overwrites the name length, flags and message length on each receive, so the
      // headers are rebuilt before the next one.
      receive[i] = {};
      receive[i].msg_hdr.msg_iov = &receiveVectors[i];
      receive[i].msg_hdr.msg_iovlen = 1;
      receive[i].msg_hdr.msg_name = &senders[i];
      receive[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
  }

  // Valid for indexes below the count of the last receive, until the next receive overwrites the
  // slot.
  std::span<std::uint8_t> received(int i) {
    return {slots.data() + i * kSlotStride + offset, static_cast<std::size_t>(receive[i].msg_len)};
  }
  // The whole slot of datagram i, received datagram at `offset`.
  std::span<std::uint8_t> slot(int i) { return {slots.data() + i * kSlotStride, kSlotStride}; }

  // Stores pointers, not copies: the bytes and the destination must stay in place until sendQueued
  // runs. A null destination means the socket is connected. The arrays cannot overflow, since a
  // received datagram is queued at most once.
  void queue(std::span<const std::uint8_t> bytes, sockaddr_in* destination) {
    sendVectors[queued] = {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    send[queued] = {};
    send[queued].msg_hdr.msg_iov = &sendVectors[queued];
    send[queued].msg_hdr.msg_iovlen = 1;
    if (destination != nullptr) {
      send[queued].msg_hdr.msg_name = destination;
      send[queued].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    ++queued;
  }
};

// The running relay: everything the thread owns.
struct WireGuardMaskRelay::Loop {
  std::shared_ptr<WireGuardMaskRelay> relay;
  // The value generation_ had when this run started; a different value there means the run is
  // over.
  std::uint64_t generation = 0;
  // The loop owns both descriptors once its thread has started, and closes them when it ends.
  int local = -1;
  int remote = -1;
  MaskWire::Key key{};
  bool masking = true;
  std::shared_ptr<Completion> done;
  std::shared_ptr<int> wake;
  sockaddr_in server{};
  std::optional<std::string> interface;
  SocketFactory socketFactory;

  std::optional<sockaddr_in> localPeer;
  bool fixedPeer = false;  // localPeer is WireGuard's socket, set at the start
  // Set when an initiation goes out and cleared by the next accepted datagram from the server. An
  // initiation that finds it still set is a retry.
  bool initiationPending = false;
  // What WireGuard sends arrives after room for the header; what the
  // server sends arrives at the start of its slot.
  Batch outward{MaskWire::headerBytes};
  Batch inward{0};

  void run();
  bool current() const { return relay->generation_.load() == generation; }
  void checkError(int fd);
  void fromLocal();
  void fromServer();
  void sendQueued(int fd, Batch& batch, bool toServer);
  void rebind();
};

void WireGuardMaskRelay::Loop::run() {
  ThreadName::set("pelorin-mask");
  std::array<pollfd, 3> watched{};
  while (true) {
    // Filled anew each turn because rebind may have replaced the outward socket.
    watched[0] = {local, POLLIN, 0};
    watched[1] = {remote, POLLIN, 0};
    watched[2] = {*wake, POLLIN, 0};
    const int ready = ::poll(watched.data(), watched.size(), kPollMilliseconds);
    // Checked before the results of poll are used, so a stopped relay moves no further datagrams.
    if (!current()) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A descriptor that is not open makes poll return at once every time; leaving prevents a busy
    // loop.
    if (((watched[0].revents | watched[1].revents | watched[2].revents) & POLLNVAL) != 0) break;
    if ((watched[0].revents & POLLERR) != 0) checkError(local);
    if ((watched[1].revents & POLLERR) != 0) checkError(remote);
    if ((watched[0].revents & POLLIN) != 0) fromLocal();
    // fromLocal may just have swapped the outward socket, so this event can belong to the old one.
    // The receive does not wait, so it then simply finds nothing.
    if ((watched[1].revents & POLLIN) != 0) fromServer();
    if ((watched[2].revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] ssize_t read = ::read(*wake, &value, sizeof value);
    }
  }
  ::close(local);
  ::close(remote);
  // The order counts: sockets closed and the shares of the eventfd and relay given up before the
  // signal, so whoever waited finds the ports free. The Completion is moved to a local first and
  // outlives these steps.
  wake.reset();
  relay.reset();
  std::shared_ptr<Completion> signal = std::move(done);
  signal->signal();
}

void WireGuardMaskRelay::Loop::checkError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  // Reading SO_ERROR also clears it, so the receive that follows does not count the same error
  // again.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0)
    relay->countSendError(error);
}

void WireGuardMaskRelay::Loop::fromLocal() {
  AtomicCounters& counters = relay->counters_;
  for (int round = 0; round < kRounds; ++round) {
    outward.prepareReceive();
    const DatagramReceipt receipt = receiveWaitingDatagrams(local, outward.receive);
    if (receipt.error != 0) relay->countSendError(receipt.error);
    const int count = receipt.count;
    if (count == 0) return;
    outward.queued = 0;
    for (int i = 0; i < count; ++i) {
      const std::span<std::uint8_t> message = outward.received(i);
      if (fixedPeer && !sameSender(*localPeer, outward.senders[i])) {
        // Not WireGuard: whatever it sends goes nowhere.
        counters.foreignPackets.fetch_add(1, std::memory_order_relaxed);
        // Foreign datagrams count here too, so rejectedPackets includes foreignPackets.
        counters.rejectedPackets.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if ((outward.receive[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
          !MaskWire::isWireGuardShaped(message)) {
        counters.rejectedPackets.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      const sockaddr_in& sender = outward.senders[i];
      if (!localPeer) {
        localPeer = sender;
      } else if (!sameSender(*localPeer, sender)) {
        if (relay->lockToFirstPeer_.load(std::memory_order_relaxed)) {
          counters.rejectedPackets.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        localPeer = sender;
      }
      if (isInitiation(message)) {
        // A second initiation with no accepted reply in between suggests that the current path
        // does not work. What was queued before it leaves through the old socket, then rebind
        // opens a new one. With two data messages and then a retry in a batch, the two go out the
        // old way and the retry the new way. If rebind fails, the retry uses the old socket.
        if (initiationPending && relay->rebindsOnRetry_.load(std::memory_order_relaxed)) {
          sendQueued(remote, outward, true);
          rebind();
        }
        initiationPending = true;
      }
      if (masking) {
        // Nonce and draw are taken afresh for each datagram, not once per batch.
        MaskWire::Nonce nonce{};
        std::uint8_t draw = 0;
        MaskWire::drawRandom(nonce, draw);
        const std::span<std::uint8_t> slot = outward.slot(i);
        const std::size_t size = MaskWire::maskInPlace(key, slot, message.size(), nonce, draw);
        // The message stood behind the header room, so the masked datagram starts at the front of
        // the slot and runs for the returned size.
        outward.queue(slot.first(size), nullptr);
      } else {
        outward.queue(message, nullptr);
      }
    }
    sendQueued(remote, outward, true);
    // A batch that is not full means the queue was drained. With 70 waiting, the rounds take 32,
    // 32 and 6, and the third returns here.
    if (count < kBatch) return;
  }
}

void WireGuardMaskRelay::Loop::fromServer() {
  AtomicCounters& counters = relay->counters_;
  for (int round = 0; round < kRounds; ++round) {
    inward.prepareReceive();
    // An ICMP error from the server's side arrives here as the socket's
    // error; it is counted, and the loop goes on.
    const DatagramReceipt receipt = receiveWaitingDatagrams(remote, inward.receive);
    if (receipt.error != 0) relay->countSendError(receipt.error);
    const int count = receipt.count;
    if (count == 0) return;
    inward.queued = 0;
    for (int i = 0; i < count; ++i) {
      const std::span<std::uint8_t> datagram = inward.received(i);
      std::optional<std::span<std::uint8_t>> message;
      if ((inward.receive[i].msg_hdr.msg_flags & MSG_TRUNC) == 0) {
        if (masking) {
          // The datagram stands at the start of its slot, whose room
          // after it the cipher may use.
          message = MaskWire::unmaskInPlace(key, inward.slot(i), datagram.size());
        } else if (MaskWire::isWireGuardShaped(datagram)) {
          message = datagram;
        }
      }
      // Empty for a cut datagram, one that fails to unmask, or, without masking, one that is not
      // shaped like WireGuard's.
      if (!message) {
        counters.rejectedPackets.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      counters.receivedPackets.fetch_add(1, std::memory_order_relaxed);
      // Counts the size as it arrived, masking included, which matches sentBytes on the way out.
      counters.receivedBytes.fetch_add(datagram.size(), std::memory_order_relaxed);
      // Any accepted datagram counts as proof that the path works, not just a handshake response.
      initiationPending = false;
      if (!localPeer) {
        counters.rejectedPackets.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      // The pointer into localPeer holds until the send below, because only fromLocal changes it,
      // on this same thread.
      inward.queue(*message, &*localPeer);
    }
    sendQueued(local, inward, false);
    if (count < kBatch) return;
  }
}

// sendmmsg may take part of the batch and reports an error only when the first remaining datagram
// fails. Say 10 of 32 go out and the next call fails: that one datagram is counted and skipped,
// and sending resumes at the twelfth. If the failure is a full buffer, the remaining 22 are
// counted and dropped, since waiting would stall both directions.
void WireGuardMaskRelay::Loop::sendQueued(int fd, Batch& batch, bool toServer) {
  AtomicCounters& counters = relay->counters_;
  int next = 0;
  while (next < batch.queued) {
    const int sent =
        ::sendmmsg(fd, batch.send.data() + next, static_cast<unsigned>(batch.queued - next), 0);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        relay->countSendError(errno, static_cast<std::uint64_t>(batch.queued - next));
        break;
      }
      relay->countSendError(errno);
      ++next;
      continue;
    }
    if (toServer) {
      std::uint64_t bytes = 0;
      for (int i = next; i < next + sent; ++i) bytes += batch.sendVectors[i].iov_len;
      counters.sentPackets.fetch_add(static_cast<std::uint64_t>(sent), std::memory_order_relaxed);
      counters.sentBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    next += sent;
  }
  // Resets the batch for reuse, which also lets fromLocal flush in the middle of one.
  batch.queued = 0;
}

// Opens and connects the new socket before closing the old, so a failure leaves the relay on the
// one it had. Runs on the loop's thread, which alone uses remote.
void WireGuardMaskRelay::Loop::rebind() {
  const int fresh = socketFactory ? socketFactory() : openUDPSocket();
  if (fresh < 0) return;
  if (!connectOutward(fresh, server, interface)) {
    ::close(fresh);
    return;
  }
  enlargeBuffers(fresh);
  ::close(remote);
  remote = fresh;
  {
    std::lock_guard guard(relay->lock_);
    // A stop raises the generation under this same lock, so an outdated loop cannot write its
    // descriptor over the -1 or over a later run's number.
    if (current()) relay->remoteFD_ = fresh;
  }
  relay->counters_.rebinds.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<WireGuardMaskRelay> WireGuardMaskRelay::init() {
  // The constructor is private, so make_shared could not reach it.
  return std::shared_ptr<WireGuardMaskRelay>(new WireGuardMaskRelay());
}

MaskFactory WireGuardMaskRelay::factory() {
  return []() -> std::shared_ptr<MaskRelaying> {
    std::shared_ptr<WireGuardMaskRelay> relay = init();
    relay->setRebindsOnRetry(true);
    return relay;
  };
}

bool WireGuardMaskRelay::setServerKey(const std::string& serverPublicKeyBase64) {
  std::optional<MaskWire::Key> key = MaskWire::deriveKey(serverPublicKeyBase64);
  // A key that cannot be derived leaves the earlier one in place.
  if (!key) return false;
  std::lock_guard guard(lock_);
  key_ = key;
  return true;
}

void WireGuardMaskRelay::setOutwardSocketFactory(SocketFactory factory) {
  std::lock_guard guard(lock_);
  socketFactory_ = std::move(factory);
}

bool WireGuardMaskRelay::start(IPv4Address server, std::uint16_t port,
                               const std::optional<std::string>& interface) {
  // opLock_ is taken before lock_, and keeps a second start or a stop out until this one is
  // finished. The old run ends first, so a start that then fails leaves the relay stopped.
  std::lock_guard op(opLock_);
  stopHoldingOpLock();

  std::optional<MaskWire::Key> key;
  SocketFactory factory;
  {
    // Copies taken under the lock, so a setter called meanwhile affects the next start, not this
    // one.
    std::lock_guard guard(lock_);
    key = key_;
    factory = socketFactory_;
  }
  if (!key || port == 0) return false;

  FileDescriptor local(openUDPSocket());
  if (!local) return false;
  sockaddr_in loopback = Sockets::inetAddress(IPv4Address::fromOctets(127, 0, 0, 1), 0);
  if (::bind(local.get(), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0)
    return false;
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  if (::getsockname(local.get(), reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0)
    return false;
  std::optional<std::uint16_t> wireGuardPort;
  {
    std::lock_guard guard(lock_);
    wireGuardPort = chosenWireGuardPort_;
  }
  // A port set by the caller is kept for later starts; a free one is picked anew at each.
  if (!wireGuardPort) wireGuardPort = freeUDPPort();
  if (!wireGuardPort) return false;
  const sockaddr_in serverAddress = Sockets::inetAddress(server, port);
  FileDescriptor remote(openUDPSocket());
  if (!remote || !connectOutward(remote.get(), serverAddress, interface)) return false;
  const int wakeFD = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFD < 0) return false;
  // Shared by relay and loop, so the eventfd closes when the last of them lets go and a stop
  // cannot write to a number already reused.
  auto wake = std::shared_ptr<int>(new int(wakeFD), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  enlargeBuffers(local.get());
  enlargeBuffers(remote.get());

  auto loop = std::make_unique<Loop>();
  auto done = std::make_shared<Completion>();
  {
    // Published together with the new generation, so other threads see either the whole run or
    // none of it. On a first start the stop above makes the generation 1 and this makes it 2; the
    // next stop makes it 3 and the loop holding 2 ends.
    std::lock_guard guard(lock_);
    localFD_ = local.get();
    remoteFD_ = remote.get();
    localPort_ = ntohs(bound.sin_port);
    wireGuardPort_ = wireGuardPort;
    server_ = server;
    serverPort_ = port;
    interface_ = interface;
    loop->generation = generation_.fetch_add(1) + 1;
    done_ = done;
    wake_ = wake;
  }
  // This reference keeps the relay alive for as long as the thread uses it.
  loop->relay = shared_from_this();
  loop->local = local.get();
  loop->remote = remote.get();
  loop->key = *key;
  loop->masking = masking_.load();
  loop->done = done;
  loop->wake = wake;
  loop->server = serverAddress;
  loop->interface = interface;
  loop->socketFactory = std::move(factory);
  // The peer is known from the start, so the server's datagrams have a destination even before
  // WireGuard has sent anything.
  loop->localPeer = Sockets::inetAddress(IPv4Address::fromOctets(127, 0, 0, 1), *wireGuardPort);
  loop->fixedPeer = true;
  try {
    // Detached because the end is awaited through the Completion, whose wait can time out where a
    // join could not.
    std::thread([loop = std::move(loop)]() mutable { loop->run(); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard guard(lock_);
    // Undoes the publishing, so a later stop does not wait for a loop that never ran. The
    // descriptors are still owned here and close on return.
    localFD_ = remoteFD_ = -1;
    localPort_.reset();
    wireGuardPort_.reset();
    done_.reset();
    wake_.reset();
    return false;
  }
  // Given up only now that the thread exists and owns them.
  local.release();
  remote.release();
  return true;
}

void WireGuardMaskRelay::stop() {
  std::lock_guard op(opLock_);
  stopHoldingOpLock();
}

void WireGuardMaskRelay::stopHoldingOpLock() {
  std::shared_ptr<Completion> done;
  std::shared_ptr<int> wake;
  bool wasOpen = false;
  {
    std::lock_guard guard(lock_);
    // Raised before the wake-up is written, so the woken loop already finds itself outdated.
    generation_.fetch_add(1);
    wasOpen = localFD_ >= 0;
    done = std::move(done_);
    wake = std::move(wake_);
    done_.reset();
    wake_.reset();
    localFD_ = remoteFD_ = -1;
  }
  if (wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(*wake, &one, sizeof one);
  }
  // Waits without holding lock_, which the loop may need in rebind. On a relay that is not running
  // there is nothing to wait for. After a timeout the loop still ends on its own.
  if (wasOpen && done) done->waitAtMost(std::chrono::milliseconds(1000));
  wake.reset();
  done.reset();
  std::lock_guard guard(lock_);
  // Cleared after the wait, so the ports stay readable while the loop winds down.
  localPort_.reset();
  wireGuardPort_.reset();
}

std::optional<std::uint16_t> WireGuardMaskRelay::wireGuardPort() const {
  std::lock_guard guard(lock_);
  return wireGuardPort_;
}

void WireGuardMaskRelay::setWireGuardPort(std::uint16_t port) {
  std::lock_guard guard(lock_);
  chosenWireGuardPort_ = port;
}

std::optional<std::uint16_t> WireGuardMaskRelay::localPort() const {
  std::lock_guard guard(lock_);
  return localPort_;
}

int WireGuardMaskRelay::localFD() const {
  std::lock_guard guard(lock_);
  return localFD_;
}

int WireGuardMaskRelay::remoteFD() const {
  std::lock_guard guard(lock_);
  return remoteFD_;
}

// Takes failed receives and socket errors as well as failed sends. One call can stand for several
// dropped datagrams, as when a send buffer is full.
void WireGuardMaskRelay::countSendError(int error, std::uint64_t count) {
  counters_.sendErrors.fetch_add(count, std::memory_order_relaxed);
  counters_.lastSendError.store(error, std::memory_order_relaxed);
}

WireGuardMaskRelay::Counters WireGuardMaskRelay::counterValues() const {
  const auto load = [](const std::atomic<std::uint64_t>& value) {
    return value.load(std::memory_order_relaxed);
  };
  // The values are matched by position, so their order must follow the fields of
  // MaskRelayCounters. Each is read on its own, so a snapshot taken while datagrams move may be
  // slightly uneven. Starting again does not reset them.
  return Counters{load(counters_.sentPackets),
                  load(counters_.sentBytes),
                  load(counters_.receivedPackets),
                  load(counters_.receivedBytes),
                  load(counters_.rejectedPackets),
                  load(counters_.sendErrors),
                  counters_.lastSendError.load(std::memory_order_relaxed),
                  load(counters_.rebinds),
                  load(counters_.foreignPackets)};
}

std::shared_ptr<MaskedEndpointRelay> MaskedEndpointRelay::init() {
  std::shared_ptr<WireGuardMaskRelay> relay = WireGuardMaskRelay::init();
  relay->setRebindsOnRetry(true);
  return std::shared_ptr<MaskedEndpointRelay>(new MaskedEndpointRelay(std::move(relay)));
}

}  // namespace pelorin
