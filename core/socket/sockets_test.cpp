/*
 * Checks the socket helpers against a real kernel. The error text, time-out conversion, address
 * and refusal tests need no privileges; the tests that create interfaces or open TCP connections
 * ask for root and work inside a network namespace, where they can lay out links and addresses as
 * they need. Failures are compared as whole Failure values, so both the operation's words and the
 * error number must match.
 */
#include "core/socket/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "testlab/network_namespace.h"
#include "testlab/requirements.h"

namespace pelorin::sockets_test {
namespace {

using testlab::NetworkNamespace;

TEST(SocketsFailure, TextIsOperationAndSystemMessage) {
  const Sockets::Failure failure("connect /run/x.sock", ECONNREFUSED);
  EXPECT_EQ(failure.operation(), "connect /run/x.sock");
  EXPECT_EQ(failure.code(), ECONNREFUSED);
  EXPECT_EQ(failure.text(), "connect /run/x.sock: Connection refused");
  // Equality needs both parts to agree; the two checks after this one change the code alone and
  // then the operation alone.
  EXPECT_EQ(failure, Sockets::Failure("connect /run/x.sock", ECONNREFUSED));
  EXPECT_FALSE(failure == Sockets::Failure("connect /run/x.sock", ENOENT));
  EXPECT_FALSE(failure == Sockets::Failure("connect", ECONNREFUSED));
}

// The rows cover rounding towards zero (0.0015 s is 1.5 ms and gives 1), the upper clamp, and the
// values an integer conversion could not take: NaN and both infinities.
TEST(Sockets, PollMillisecondsTruncatesAndClamps) {
  const struct {
    double seconds;
    int milliseconds;
  } cases[] = {
      {-1, 0},
      {0, 0},
      {0.0004, 0},
      {0.0015, 1},
      {1.9999, 1999},
      {2.5, 2500},
      {60, 60000},
      {1e12, INT_MAX},
      {-1e12, 0},
      {std::nan(""), 0},
      {INFINITY, INT_MAX},
      {-INFINITY, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sockets::pollMilliseconds(c.seconds), c.milliseconds) << c.seconds;
  }
}

TEST(Sockets, BindToDeviceRefusesEmptyAndOverlongNamesWithoutASystemCall) {
  // An invalid descriptor: had the call reached the kernel, errno would be EBADF.
  for (const char* name : {"", "sixteen-bytes-16", "a-much-longer-interface-name"}) {
    // Cleared before each call, so that an ENODEV left by the previous name cannot satisfy the
    // check.
    errno = 0;
    EXPECT_FALSE(Sockets::bindToDevice(-1, name)) << name;
    EXPECT_EQ(errno, ENODEV) << name;
  }
  errno = 0;
  // Fifteen bytes pass the length check, so the kernel sees the call and rejects the descriptor
  // -1.
  EXPECT_FALSE(Sockets::bindToDevice(-1, "fifteen-bytes15"));
  EXPECT_EQ(errno, EBADF);
}

TEST(Sockets, BindToDeviceBindsToAnInterfaceOfFifteenBytes) {
  PELORIN_REQUIRE_ROOT();
  NetworkNamespace space;
  // The kernel accepts this name at its full length, so binding succeeds only if all fifteen bytes
  // arrive intact.
  space.execOrThrow(
      {"ip", "link", "add", "fifteen-bytes15", "type", "veth", "peer", "name", "lab1"});
  FileDescriptor socket = space.socket(AF_INET, SOCK_DGRAM);
  EXPECT_TRUE(Sockets::bindToDevice(socket.get(), "fifteen-bytes15")) << std::strerror(errno);
  errno = 0;
  // Short enough to pass the length check, so this ENODEV comes from the kernel, the same number
  // the early refusal uses.
  EXPECT_FALSE(Sockets::bindToDevice(socket.get(), "missing0"));
  EXPECT_EQ(errno, ENODEV);
}

TEST(Sockets, WaitReadable) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  FileDescriptor a(pair[0]), b(pair[1]);
  const auto start = std::chrono::steady_clock::now();
  // A negative time-out must become 0 here; handed to poll() as it is, it would wait without end.
  EXPECT_FALSE(Sockets::waitReadable(a.get(), -5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(Sockets::waitReadable(a.get(), 0.05));
  ASSERT_EQ(::write(b.get(), "x", 1), 1);
  EXPECT_TRUE(Sockets::waitReadable(a.get(), -1));
  b.reset();
  char c;
  // Takes the pending byte, which outlives the closing of the other end, so that the hang-up alone
  // can make the next wait succeed.
  ASSERT_EQ(::read(a.get(), &c, 1), 1);
  EXPECT_TRUE(Sockets::waitReadable(a.get(), 0)) << "a hang-up counts as readable";
}

TEST(Sockets, UnixAddressTakesAtMost107Bytes) {
  const std::string longest(107, 'p');
  const auto address = Sockets::unixAddress(longest);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->sun_family, AF_UNIX);
  // Building the string from the bare array stops at the first zero byte, so this also relies on
  // the terminator checked next.
  EXPECT_EQ(std::string(address->sun_path), longest);
  EXPECT_EQ(address->sun_path[107], '\0');
  EXPECT_FALSE(Sockets::unixAddress(std::string(108, 'p')));
  EXPECT_TRUE(Sockets::unixAddress(""));
}

// A listening TCP socket on 127.0.0.1 inside the namespace; returns its port.
std::uint16_t listenOnLoopback(const NetworkNamespace& space, FileDescriptor& listener) {
  // The listener is handed back through the reference so that the caller decides when the port
  // closes. The port is left at 0, which lets the kernel pick a free one; getsockname then reads
  // it back.
  listener = space.socket(AF_INET, SOCK_STREAM);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  EXPECT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof local;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

TEST(SocketsConnectTCP, ConnectsRefusesAndTimesOut) {
  PELORIN_REQUIRE_ROOT();
  NetworkNamespace space;
  // 192.0.2.0/24 lies behind a veth whose other end has no such address:
  // nothing ever answers there.
  space.execOrThrow({"ip", "link", "add", "lab0", "type", "veth", "peer", "name", "lab1"});
  space.execOrThrow({"ip", "addr", "add", "192.0.2.1/24", "dev", "lab0"});
  space.execOrThrow({"ip", "link", "set", "lab0", "up"});
  space.execOrThrow({"ip", "link", "set", "lab1", "up"});
  const IPv4Address loopback = IPv4Address::fromOctets(127, 0, 0, 1);

  // The sockets that connectTCP opens must belong to the namespace, so the calls run inside it.
  space.run([&] {
    FileDescriptor listener;
    const std::uint16_t port = listenOnLoopback(space, listener);
    // Nobody calls accept: the kernel completes the handshake and queues the connection in the
    // listener's backlog.
    FileDescriptor connected = Sockets::connectTCP(loopback, port, std::nullopt, 2);
    EXPECT_TRUE(connected.valid());
    FileDescriptor bound = Sockets::connectTCP(loopback, port, std::string("lo"), 2);
    EXPECT_TRUE(bound.valid());
    // With the listener gone the port refuses connections, which the next case needs.
    listener.reset();

    try {
      Sockets::connectTCP(loopback, port, std::nullopt, 2);
      ADD_FAILURE() << "connected to a closed port";
    } catch (const Sockets::Failure& failure) {
      EXPECT_EQ(failure, Sockets::Failure("connect", ECONNREFUSED));
    }

    try {
      // The 0.2 s become a poll of 200 ms, short enough to run out before the kernel itself gives
      // up on the silent address.
      Sockets::connectTCP(IPv4Address::fromOctets(192, 0, 2, 77), 80, std::nullopt, 0.2);
      ADD_FAILURE() << "connected to nobody";
    } catch (const Sockets::Failure& failure) {
      EXPECT_EQ(failure, Sockets::Failure("timeout", ETIMEDOUT));
    }

    try {
      // Binding fails before any connection is tried, so it does not matter that the port is
      // closed by now.
      Sockets::connectTCP(loopback, port, std::string("nosuchif0"), 2);
      ADD_FAILURE() << "bound to a missing interface";
    } catch (const Sockets::Failure& failure) {
      EXPECT_EQ(failure, Sockets::Failure("SO_BINDTODEVICE nosuchif0", ENODEV));
    }
  });
}

}  // namespace
}  // namespace pelorin::sockets_test
