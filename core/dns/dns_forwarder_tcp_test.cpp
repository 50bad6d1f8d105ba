#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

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
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(kLoopback.value);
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

}  // namespace
}  // namespace pelorin::dns_forwarder_tcp_test
