#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/base/file_descriptor.h"
#include "core/dns/dns_forwarder.h"
#include "core/dns/dns_message.h"
#include "core/socket/sockets.h"

namespace pelorin::dns_forwarder_tcp_test {
namespace {

const IPv4Address kLoopback = *IPv4Address::parse("127.0.0.1");

// Idle and budget times far out of a busy machine's reach: only the output
// limit may end the connection here.
DNSForwarderTiming relaxedTiming() {
  return DNSForwarderTiming{0.8, 1.6, 3.5, 1.5, 4.0, 30.0, 1.0, 64, 4};
}

FileDescriptor connectTo(std::uint16_t port, int receiveBuffer = 0) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receiveBuffer > 0)
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in target = Sockets::inetAddress(kLoopback, port);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
    return FileDescriptor();
  return socket;
}

Bytes framedSelfTestQuery(std::uint16_t id) {
  Bytes query = DNSMessage::makeQuery(id, std::string("x.") + DNSForwarder::kSelfTestZone,
                                      DNSMessage::kTypeA, 1232);
  Bytes framed;
  DNSMessage::appendUInt16(framed, static_cast<std::uint16_t>(query.size()));
  framed.insert(framed.end(), query.begin(), query.end());
  return framed;
}

// One framed self-test exchange on a fresh connection: the reply's rcode.
std::optional<int> tcpSelfTest(std::uint16_t port) {
  FileDescriptor socket = connectTo(port);
  if (!socket) return std::nullopt;
  Bytes framed = framedSelfTestQuery(0x2222);
  if (::send(socket.get(), framed.data(), framed.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(framed.size()))
    return std::nullopt;
  Bytes received;
  while (Sockets::waitReadable(socket.get(), 10.0)) {
    std::uint8_t chunk[512];
    ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    received.insert(received.end(), chunk, chunk + got);
    if (received.size() >= 2 &&
        received.size() >= 2 + static_cast<std::size_t>((received[0] << 8) | received[1]))
      return received[5] & 0x0F;
  }
  return std::nullopt;
}

// A client that sends query after query and never reads: once the kernel's
// buffers are full the relay keeps the rest of its replies itself, and when
// they pass 65,536 bytes it closes the connection (instead of keeping ever
// more). Everyone else is answered all along, over TCP and UDP.
TEST(ForwarderTCPClientTest, AClientThatNeverReadsIsClosedOnceItsRepliesPassTheLimit) {
  DNSForwarder relay(kLoopback, 0, relaxedTiming(), true);
  ASSERT_FALSE(relay.start());
  const std::uint16_t port = relay.boundPort();

  FileDescriptor greedy = connectTo(port, 4096);
  ASSERT_TRUE(greedy);
  const Bytes framed = framedSelfTestQuery(0x1111);
  // Far more than the kernel's buffers and the relay's limit together.
  constexpr std::size_t kSendLimit = std::size_t{256} << 20;
  std::size_t sent = 0;
  bool ended = false;
  while (sent < kSendLimit) {
    pollfd ready{greedy.get(), POLLOUT, 0};
    // Bounded so that a relay that neither reads nor closes fails the test.
    if (::poll(&ready, 1, 20000) <= 0) break;
    ssize_t got = ::send(greedy.get(), framed.data(), framed.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) {
      EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
      ended = true;
      break;
    }
    sent += static_cast<std::size_t>(got);
  }
  EXPECT_TRUE(ended) << "sent " << sent << " bytes and the connection still stands";

  EXPECT_EQ(tcpSelfTest(port), 0);
  EXPECT_TRUE(relay.selfTest(10.0));
}

// The process out of descriptors for a while: the open-file limit lowered
// to just past the lowest free number, which is taken (so is every one
// under it).
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() : held_(::dup(STDERR_FILENO)) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(held_.get()) + 1;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorsExhausted() { release(); }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  void release() {
    if (!held_) return;
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    held_.close();
  }

 private:
  FileDescriptor held_;
  rlimit saved_{};
};

double processCPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A connection that comes while the process has no descriptor to spare
// waits in the listen queue: the relay neither spins on the listener that
// stays readable (a core's worth of CPU for as long as it lasts) nor drops
// the connection, and answers it once descriptors are free again.
TEST(ForwarderTCPClientTest, AConnectionWhileOutOfDescriptorsWaitsWithoutSpinning) {
  DNSForwarder relay(kLoopback, 0, relaxedTiming(), true);
  ASSERT_FALSE(relay.start());
  const std::uint16_t port = relay.boundPort();
  FileDescriptor waiting(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(waiting);
  // The relay's thread is running before the descriptors go (the
  // sanitizers' first checks in a new thread need one).
  ASSERT_TRUE(relay.selfTest(10.0));

  DescriptorsExhausted exhausted;
  sockaddr_in target = Sockets::inetAddress(kLoopback, port);
  ASSERT_EQ(::connect(waiting.get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  const Bytes framed = framedSelfTestQuery(0x3333);
  ASSERT_EQ(::send(waiting.get(), framed.data(), framed.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(framed.size()));
  const double before = processCPUSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double spent = processCPUSeconds() - before;
  exhausted.release();
  // A relay that spins takes most of a core even on a crowded machine.
  EXPECT_LT(spent, 0.2) << "CPU seconds while the connection waited for a descriptor";

  Bytes received;
  while (Sockets::waitReadable(waiting.get(), 10.0)) {
    std::uint8_t chunk[512];
    ssize_t got = ::recv(waiting.get(), chunk, sizeof chunk, 0);
    if (got <= 0) break;
    received.insert(received.end(), chunk, chunk + got);
    if (received.size() >= 2 &&
        received.size() >= 2 + static_cast<std::size_t>((received[0] << 8) | received[1]))
      break;
  }
  ASSERT_GE(received.size(), 6u) << "the waiting connection was not answered";
  EXPECT_EQ(received[5] & 0x0F, 0);
  EXPECT_EQ(tcpSelfTest(port), 0);
}

}  // namespace
}  // namespace pelorin::dns_forwarder_tcp_test
