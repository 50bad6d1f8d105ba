#include "core/dns/dns_forwarder_udp.h"

#include <cerrno>
#include <span>

#include "core/dns/dns_forwarder_query.h"
#include "core/dns/dns_forwarder_transactions.h"

namespace pelorin::forwarder_detail {

UDPListeners::UDPListeners(ForwarderLoopState& state, Transactions& transactions)
    : state_(state),
      transactions_(transactions),
      // Left uninitialised: only the pages a datagram lands on are ever touched.
      batchData_(new std::uint8_t[kDatagramsPerWake * kUDPBufferSize]) {
  for (std::size_t index = 0; index < kDatagramsPerWake; ++index) {
    batchIov_[index].iov_base = batchData_.get() + index * kUDPBufferSize;
    batchIov_[index].iov_len = kUDPBufferSize;
  }
}

std::shared_ptr<UDPListener> UDPListeners::bind(const sockaddr_in& address, int& code) {
  auto listener = std::make_shared<UDPListener>();
  listener->fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener->fd) {
    code = errno;
    return nullptr;
  }
  int size = static_cast<int>(kUDPBufferSize) * 16;
  ::setsockopt(listener->fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::bind(listener->fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    code = errno;
    return nullptr;
  }
  return listener;
}

bool UDPListeners::watch(const std::shared_ptr<UDPListener>& listener) {
  auto watch = state_.events.add(listener->fd.get(), EPOLLIN,
                                 [this, listener](std::uint32_t) { readBatch(listener); });
  if (!watch) return false;
  listener->watch = *watch;
  return true;
}

void UDPListeners::unwatch(UDPListener& listener) {
  state_.events.forget(listener.watch);
  listener.fd.close();
}

// A full batch may leave more behind: the set reports the listener again in
// the next round, among the loop's other work.
void UDPListeners::readBatch(const std::shared_ptr<UDPListener>& listener) {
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
      transactions_.intake(message, listener, batchFrom_[index], {});
    }
    break;
  }
}

void UDPListeners::queueReply(const std::shared_ptr<UDPListener>& listener, const sockaddr_in& to,
                              std::size_t udpLimit, Bytes reply) {
  if (!listener->fd.valid()) return;
  if (reply.size() > udpLimit) reply = truncatedReply(reply);
  // Counted before it leaves, so whoever sees the reply sees the count.
  state_.shared.count(state_.shared.responses);
  PendingReply& pending = listener->pending.emplace_back();
  pending.bytes = std::move(reply);
  pending.to = to;
  if (listener->pending.size() == 1) pendingListeners_.push_back(listener);
  // Whatever path queued it, the reply leaves before the loop next waits:
  // the round's end sends the replies it made.
  if (listener->pending.size() >= kDatagramsPerWake) flush(*listener);
}

// One sendmmsg (more when one fails: that reply is dropped and no longer
// counted).
void UDPListeners::flush(UDPListener& listener) {
  std::size_t count = listener.pending.size();
  if (count == 0) return;
  if (!listener.fd.valid()) {
    for (std::size_t index = 0; index < count; ++index)
      state_.shared.uncount(state_.shared.responses);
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
      state_.shared.uncount(state_.shared.responses);  // client gone: dropped
      next += 1;
    }
  }
  listener.pending.clear();
}

void UDPListeners::flushAll() {
  for (const std::shared_ptr<UDPListener>& listener : pendingListeners_) flush(*listener);
  pendingListeners_.clear();
}

}  // namespace pelorin::forwarder_detail
