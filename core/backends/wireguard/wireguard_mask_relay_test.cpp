#include "core/backends/wireguard/wireguard_mask_relay.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "core/base/bytes.h"
#include "core/base/file_descriptor.h"
#include "core/socket/sockets.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::wireguard_mask_relay_test {
namespace {

using namespace std::chrono_literals;

// The relay under test and the helpers that play the server both derive their masking key from
// this one text, which is why each can read what the other sends.
const std::string kServerKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const IPv4Address kLoopback = IPv4Address::fromOctets(127, 0, 0, 1);

MaskWire::Key maskKey() {
  return *MaskWire::deriveKey(kServerKey);
}

// Builds a message with a WireGuard header: the type byte, three reserved zero bytes, then filler.
// The size must be at least 4, because the header bytes are written without a check. Different
// fills make messages of the same type and size distinguishable.
Bytes shaped(std::uint8_t type, std::size_t size, std::uint8_t fill = 0x5A) {
  Bytes bytes(size, fill);
  bytes[0] = type;
  bytes[1] = bytes[2] = bytes[3] = 0;
  return bytes;
}

// 148 bytes is the fixed length of a WireGuard handshake initiation; the tests also send 147 to
// see a wrong length refused.
Bytes initiation(std::uint8_t fill = 1) {
  return shaped(1, 148, fill);
}

// A UDP socket on 127.0.0.1 for the test's stand-ins of WireGuard and of
// the server.
class Endpoint {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_. A fixed
  // port is passed when a test has to reopen one that was closed before.
  explicit Endpoint(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Sockets::inetAddress(kLoopback, port);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind");
    }
    socklen_t size = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }
  // Room for a burst (as much as the system gives this process).
  void enlargeReceiveBuffer() const {
    const int size = 4 * 1024 * 1024;
    // The forced variant may exceed the system's limit but needs a privilege; without it the plain
    // option is tried, which the kernel caps silently.
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  void sendTo(std::uint16_t port, std::span<const std::uint8_t> bytes) const {
    sockaddr_in to = Sockets::inetAddress(kLoopback, port);
    ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  struct Received {
    Bytes bytes;
    std::uint16_t fromPort = 0;
  };

  // Gives nothing on a timeout or a socket error, while an empty datagram would still give a
  // Received with no bytes. Tests that expect silence pass a short limit, because they sit through
  // the whole of it.
  std::optional<Received> receive(std::chrono::milliseconds limit = 2000ms) const {
    pollfd watched{fd_.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    Received received;
    received.bytes.resize(4096);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // poll has already reported the socket, so MSG_DONTWAIT keeps the call from blocking should
    // the datagram be gone or only an error be waiting.
    const ssize_t got = ::recvfrom(fd_.get(), received.bytes.data(), received.bytes.size(),
                                   MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) return std::nullopt;
    received.bytes.resize(static_cast<std::size_t>(got));
    // The sender's port tells which of the relay's sockets a datagram left from, and is the
    // address for the reply.
    received.fromPort = ntohs(from.sin_port);
    return received;
  }

 private:
  FileDescriptor fd_;
  std::uint16_t port_ = 0;
};

// The server's side: masks and unmasks with the test key.
Bytes maskForClient(const Bytes& message) {
  // Sized for the largest result first, since the padding is drawn at random; mask returns the
  // length really used and the buffer is cut to it.
  Bytes out(message.size() + MaskWire::overhead);
  MaskWire::Nonce nonce{};
  std::uint8_t draw = 0;
  MaskWire::drawRandom(nonce, draw);
  out.resize(MaskWire::mask(maskKey(), message, nonce, draw, out));
  return out;
}

// Takes the datagram by value, so unmasking works on a private copy, and hands back the message in
// a buffer of its own. Gives nothing when the datagram doesn't check out.
std::optional<Bytes> unmaskFromClient(Bytes datagram) {
  auto inside = MaskWire::unmask(maskKey(), datagram);
  if (!inside) return std::nullopt;
  return Bytes(inside->begin(), inside->end());
}

std::shared_ptr<WireGuardMaskRelay> keyedRelay() {
  auto relay = WireGuardMaskRelay::init();
  // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and so
  // work only where it returns void.
  EXPECT_TRUE(relay->setServerKey(kServerKey));
  return relay;
}

int openDescriptors() {
  // Listing the directory can itself hold a descriptor open, so the number means something only
  // when compared with another call's.
  return static_cast<int>(testlab::directoryEntries("/proc/self/fd").size());
}

// Counts the relay loops of the whole process by thread name, whichever relay they belong to. A
// thread that ends between the listing and the read gives an empty name and isn't counted.
int relayThreads() {
  int count = 0;
  for (const std::string& task : testlab::directoryEntries("/proc/self/task")) {
    std::ifstream comm("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "pelorin-mask") ++count;
  }
  return count;
}

// A started relay between a WireGuard stand-in and a server stand-in.
struct RelayRig {
  Endpoint server;
  Endpoint wireguard;
  std::shared_ptr<WireGuardMaskRelay> relay = keyedRelay();

  RelayRig() {
    // Set before the start, so the relay knows from the first datagram which local port is
    // WireGuard's; without it the start picks a port itself.
    relay->setWireGuardPort(wireguard.port());
    EXPECT_TRUE(relay->start(kLoopback, server.port(), std::nullopt));
  }
  // Without the stop the loop would keep the relay alive after the rig is gone, and its thread
  // would show up in the thread counts of later tests.
  ~RelayRig() { relay->stop(); }

  // Valid only while the relay runs: a stopped relay has no local port to dereference.
  std::uint16_t relayPort() const { return *relay->localPort(); }
  // WireGuard sends a message; the server's view of it.
  std::optional<Endpoint::Received> throughToServer(const Bytes& message) {
    wireguard.sendTo(relayPort(), message);
    return server.receive();
  }
};

TEST(WireGuardMaskRelay, NewRelayIsIdle) {
  auto relay = WireGuardMaskRelay::init();
  // A relay made directly with init starts with rebinding off; those from the holder and from the
  // factory start with it on, as their own tests check.
  EXPECT_FALSE(relay->rebindsOnRetry());
  EXPECT_FALSE(relay->lockToFirstPeer());
  EXPECT_FALSE(relay->localPort());
  EXPECT_EQ(relay->localFD(), -1);
  EXPECT_EQ(relay->remoteFD(), -1);
  EXPECT_EQ(relay->counterValues(), MaskRelayCounters{});
  EXPECT_FALSE(relay->setServerKey("not a key"));
}

TEST(WireGuardMaskRelay, LifeCycle) {
  Endpoint server;
  auto relay = WireGuardMaskRelay::init();
  EXPECT_FALSE(relay->start(kLoopback, server.port(), std::nullopt)) << "no key";
  ASSERT_TRUE(relay->setServerKey(kServerKey));
  EXPECT_FALSE(relay->start(kLoopback, 0, std::nullopt)) << "port 0";
  EXPECT_EQ(relay->localFD(), -1);

  ASSERT_TRUE(relay->start(kLoopback, server.port(), std::nullopt));
  const std::uint16_t first = *relay->localPort();
  EXPECT_GE(first, 1);
  EXPECT_GE(relay->localFD(), 0);
  EXPECT_GE(relay->remoteFD(), 0);
  // Polled rather than read once, since the new thread may not have taken its name when start
  // returns.
  EXPECT_TRUE(testlab::waitUntil([] { return relayThreads() == 1; }));

  ASSERT_TRUE(relay->start(kLoopback, server.port(), std::nullopt)) << "a second start restarts";
  // The count has to settle at one: two would mean that the restart left the first loop running
  // beside the second.
  EXPECT_TRUE(testlab::waitUntil([] { return relayThreads() == 1; }));

  relay->stop();
  EXPECT_EQ(relay->localFD(), -1);
  EXPECT_EQ(relay->remoteFD(), -1);
  EXPECT_FALSE(relay->localPort());
  // The old local port no longer takes datagrams.
  Endpoint wireguard;
  wireguard.sendTo(first, initiation());
  EXPECT_FALSE(server.receive(50ms));
  relay->stop();  // stopping an idle relay is only bookkeeping
  EXPECT_FALSE(relay->localPort());
}

TEST(WireGuardMaskRelay, ReleasedRelayLeavesNoDescriptorOrThread) {
  Endpoint server;
  // Taken after the server's socket is open, so that the socket is in both counts and the
  // difference is the relay's alone.
  const int before = openDescriptors();
  {
    auto holder = MaskedEndpointRelay::init();
    ASSERT_TRUE(holder->relay->setServerKey(kServerKey));
    ASSERT_TRUE(holder->relay->start(kLoopback, server.port(), std::nullopt));
    EXPECT_GT(openDescriptors(), before);
    // Leaving the scope isn't enough to end a running relay, so it is stopped here explicitly.
    holder->relay->stop();
  }
  // The descriptors are compared once, without polling, so the loop's thread has to be gone first.
  EXPECT_TRUE(testlab::waitUntil([] { return relayThreads() == 0; }));
  EXPECT_EQ(openDescriptors(), before);
  { auto unused = MaskedEndpointRelay::init(); }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(WireGuardMaskRelay, RunningRelayOutlivesItsLastHolder) {
  Endpoint server;
  Endpoint wireguard;
  std::weak_ptr<WireGuardMaskRelay> watched;
  std::uint16_t port = 0;
  {
    auto relay = keyedRelay();
    relay->setWireGuardPort(wireguard.port());
    ASSERT_TRUE(relay->start(kLoopback, server.port(), std::nullopt));
    port = *relay->localPort();
    // A weak pointer doesn't extend the relay's life. That it can still be locked after the scope
    // ends shows that the running relay is held from within.
    watched = relay;
  }
  wireguard.sendTo(port, initiation());
  EXPECT_TRUE(server.receive());
  std::shared_ptr<WireGuardMaskRelay> again = watched.lock();
  ASSERT_TRUE(again);
  // The test has to stop the relay through the pointer it regained, as no other holder is left to
  // do it.
  again->stop();
}

TEST(MaskedEndpointRelay, HoldersOwnTheirOwnRebindingRelay) {
  auto first = MaskedEndpointRelay::init();
  auto second = MaskedEndpointRelay::init();
  EXPECT_TRUE(first->relay->rebindsOnRetry());
  EXPECT_FALSE(first->relay->lockToFirstPeer());
  EXPECT_FALSE(first->relay->localPort());
  EXPECT_EQ(first->relay->counterValues(), MaskRelayCounters{});
  // Flipping the flag on one relay and reading it on the other shows that the holders share no
  // setting.
  first->relay->setRebindsOnRetry(false);
  EXPECT_TRUE(second->relay->rebindsOnRetry());
  EXPECT_NE(first->relay, second->relay);
}

TEST(WireGuardMaskRelay, FactoryMakesANewRebindingRelayEachTime) {
  const MaskFactory makeMask = WireGuardMaskRelay::factory();
  const std::shared_ptr<MaskRelaying> first = makeMask();
  const std::shared_ptr<MaskRelaying> second = makeMask();
  ASSERT_TRUE(std::dynamic_pointer_cast<WireGuardMaskRelay>(first));
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->rebindsOnRetry());
  EXPECT_FALSE(first->lockToFirstPeer());
  EXPECT_FALSE(first->localPort());
  EXPECT_FALSE(first->start(kLoopback, 51820, std::nullopt)) << "no key yet";
}

// Two threads race 1000 starts against 1000 stops on one relay. Which call comes last is open, so
// both end states are accepted, but sockets and thread must agree: a descriptor with one loop, or
// none with no loop.
TEST(WireGuardMaskRelay, StartAndStopFromTwoThreadsNeverLeaveAStrayLoop) {
  Endpoint server;
  auto relay = keyedRelay();
  std::thread starter([&] {
    for (int i = 0; i < 1000; ++i) relay->start(kLoopback, server.port(), std::nullopt);
  });
  std::thread stopper([&] {
    for (int i = 0; i < 1000; ++i) relay->stop();
  });
  starter.join();
  stopper.join();
  // Either running with its sockets, or stopped with none and no loop left.
  if (relay->localFD() == -1) {
    EXPECT_TRUE(testlab::waitUntil([] { return relayThreads() == 0; }));
  } else {
    EXPECT_TRUE(testlab::waitUntil([] { return relayThreads() == 1; }));
  }
  relay->stop();
  EXPECT_TRUE(testlab::waitUntil([] { return relayThreads() == 0; }));
}

TEST(WireGuardMaskRelay, DataPathMasksOutwardAndUnmasksInward) {
  RelayRig rig;
  struct Case {
    const char* what;
    Bytes message;
  };
  const Case cases[] = {{"initiation", initiation()},
                        {"response", shaped(2, 92)},
                        {"cookie", shaped(3, 64)},
                        {"keepalive", shaped(4, 32)},
                        {"full data message", shaped(4, 1452)},
                        {"data beyond the cap", shaped(4, 1500)}};
  // Sums the masked sizes, not the plain ones: the byte counters measure what travels between
  // relay and server, overhead and padding included.
  std::uint64_t sentBytes = 0;
  std::uint64_t receivedBytes = 0;
  for (const Case& c : cases) {
    const auto atServer = rig.throughToServer(c.message);
    ASSERT_TRUE(atServer) << c.what;
    EXPECT_NE(atServer->bytes, c.message);
    EXPECT_EQ(unmaskFromClient(atServer->bytes), c.message) << c.what;
    sentBytes += atServer->bytes.size();

    const Bytes reply = maskForClient(c.message);
    receivedBytes += reply.size();
    // The reply goes to the port the datagram came from, which is the relay's outward socket and
    // not its local port.
    rig.server.sendTo(atServer->fromPort, reply);
    const auto atWireGuard = rig.wireguard.receive();
    ASSERT_TRUE(atWireGuard) << c.what;
    EXPECT_EQ(atWireGuard->bytes, c.message) << c.what;
    // WireGuard must see replies come from the port it sends to, or it would take the relay for
    // another endpoint.
    EXPECT_EQ(atWireGuard->fromPort, rig.relayPort());
  }
  const MaskRelayCounters counters = rig.relay->counterValues();
  EXPECT_EQ(counters.sentPackets, 6u);
  EXPECT_EQ(counters.sentBytes, sentBytes);
  EXPECT_EQ(counters.receivedPackets, 6u);
  EXPECT_EQ(counters.receivedBytes, receivedBytes);
  EXPECT_EQ(counters.rejectedPackets, 0u);
}

TEST(WireGuardMaskRelay, InvalidDatagramsAreDroppedAndCounted) {
  RelayRig rig;
  // Known sender and server port first.
  const auto first = rig.throughToServer(shaped(4, 32));
  ASSERT_TRUE(first);
  Bytes corrupted = maskForClient(shaped(4, 64));
  // The masked message starts at byte 14, so index 15 is its byte 1, the first of the three
  // reserved bytes that must be zero.
  corrupted[15] ^= 0x40;  // a reserved byte of the message: never checks out
  Bytes badPadding = maskForClient(shaped(4, 64));
  while (badPadding.size() == 14 + 64) badPadding = maskForClient(shaped(4, 64));
  // A datagram of 14 + 64 = 78 bytes carries no padding, hence the redraw above until it is
  // longer. The last byte then belongs to the padding and not to the message.
  badPadding.back() ^= 0x01;
  Bytes truncatedMasked = maskForClient(shaped(4, 64));
  // 45 bytes leave 45 - 14 = 31 for the message, one fewer than the 32 of a keepalive.
  truncatedMasked.resize(45);
  struct Case {
    const char* what;
    bool fromServer;
    Bytes bytes;
  };
  const Case cases[] = {
      {"local datagram that is not WireGuard", false, Bytes(60, 0x17)},
      {"local initiation of 147 bytes", false, shaped(1, 147)},
      {"local datagram longer than a slot", false, shaped(4, 3000)},
      {"server datagram with a reserved byte set", true, corrupted},
      {"server datagram with bad padding", true, badPadding},
      {"server datagram cut to 45 bytes", true, truncatedMasked},
      {"server datagram of random bytes", true, Bytes(200, 0xA7)},
      {"server datagram in the clear", true, shaped(4, 64)},
      {"server datagram longer than a slot", true, maskForClient(shaped(4, 2100))},
  };
  // Grows by one per case and is compared for equality, so a datagram that is counted twice or not
  // at all fails at its own case.
  std::uint64_t rejected = 0;
  for (const Case& c : cases) {
    if (c.fromServer) {
      rig.server.sendTo(first->fromPort, c.bytes);
      EXPECT_FALSE(rig.wireguard.receive(100ms)) << c.what;
    } else {
      rig.wireguard.sendTo(rig.relayPort(), c.bytes);
      EXPECT_FALSE(rig.server.receive(100ms)) << c.what;
    }
    ++rejected;
    EXPECT_TRUE(testlab::waitUntil([&] {
      return rig.relay->counterValues().rejectedPackets == rejected;
    })) << c.what;
  }
}

// Bursts of several batches each way, with datagrams to drop among them
// (another program's, not WireGuard-shaped, corrupted): every good datagram
// arrives, in the order sent, and only the bad ones are counted.
TEST(WireGuardMaskRelay, BurstsOfSeveralBatchesArriveWholeAndInOrder) {
  RelayRig rig;
  // Whole bursts are sent before the first datagram is read, and a default-sized buffer could
  // overflow and lose some without any fault of the relay.
  rig.server.enlargeReceiveBuffer();
  rig.wireguard.enlargeReceiveBuffer();
  Endpoint other;
  constexpr int kBurst = 150;
  std::vector<Bytes> out;
  for (int i = 0; i < kBurst; ++i) {
    // Size and fill both follow i, from 64 bytes up to 213, so that a lost, repeated or swapped
    // datagram shows in the comparison.
    out.push_back(shaped(4, 64 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
    rig.wireguard.sendTo(rig.relayPort(), out.back());
    if (i % 10 == 5) other.sendTo(rig.relayPort(), shaped(4, 64, 0xEE));
    if (i % 25 == 7) rig.wireguard.sendTo(rig.relayPort(), Bytes(60, 0x17));
  }
  std::uint16_t outwardPort = 0;
  for (int i = 0; i < kBurst; ++i) {
    const auto seen = rig.server.receive();
    ASSERT_TRUE(seen) << i;
    EXPECT_EQ(unmaskFromClient(seen->bytes), out[i]) << i;
    outwardPort = seen->fromPort;
  }
  // After the 150 good ones nothing more may arrive, which shows that the bad ones were dropped
  // and not just delayed.
  EXPECT_FALSE(rig.server.receive(100ms));
  EXPECT_TRUE(testlab::waitUntil([&] {
    const auto counters = rig.relay->counterValues();
    // i % 10 == 5 holds 15 times in 150 and i % 25 == 7 holds 6 times (7, 32, 57, 82, 107, 132). A
    // foreign datagram counts as rejected too, so rejected is 15 + 6 = 21.
    return counters.foreignPackets == 15 && counters.rejectedPackets == 21;
  }));
  EXPECT_EQ(rig.relay->counterValues().sentPackets, std::uint64_t{kBurst});

  std::vector<Bytes> back;
  for (int i = 0; i < kBurst; ++i) {
    // Sizes now shrink, from 200 down to 51, so that a length left over from an earlier datagram
    // in the same slot would be noticed.
    back.push_back(shaped(4, 200 - static_cast<std::size_t>(i), static_cast<std::uint8_t>(~i)));
    rig.server.sendTo(outwardPort, maskForClient(back.back()));
    if (i % 20 == 3) {
      Bytes corrupted = maskForClient(shaped(4, 64));
      corrupted[15] ^= 0x40;  // a reserved byte of the message
      rig.server.sendTo(outwardPort, corrupted);
    }
  }
  for (int i = 0; i < kBurst; ++i) {
    const auto seen = rig.wireguard.receive();
    ASSERT_TRUE(seen) << i;
    EXPECT_EQ(seen->bytes, back[i]) << i;
    EXPECT_EQ(seen->fromPort, rig.relayPort());
  }
  EXPECT_FALSE(rig.wireguard.receive(100ms));
  EXPECT_TRUE(testlab::waitUntil([&] {
    const auto counters = rig.relay->counterValues();
    // i % 20 == 3 holds 8 times in 150, and the counter goes on from the first half: 21 + 8 = 29.
    return counters.receivedPackets == std::uint64_t{kBurst} && counters.rejectedPackets == 29;
  }));
  EXPECT_FALSE(other.receive(50ms));
}

TEST(WireGuardMaskRelay, ServerAnswersBeforeWireGuardSpokeGoToWireGuard) {
  RelayRig rig;
  EXPECT_EQ(rig.relay->wireGuardPort(), rig.wireguard.port());
  // No local datagram came yet: the server reaches the outward socket by
  // its port.
  sockaddr_in outward{};
  socklen_t size = sizeof outward;
  // Asks the kernel for the outward socket's port, which the server otherwise learns from a
  // datagram's sender.
  ASSERT_EQ(::getsockname(rig.relay->remoteFD(), reinterpret_cast<sockaddr*>(&outward), &size), 0);
  rig.server.sendTo(ntohs(outward.sin_port), maskForClient(shaped(4, 40)));
  const auto atWireGuard = rig.wireguard.receive();
  ASSERT_TRUE(atWireGuard);
  EXPECT_EQ(atWireGuard->bytes, shaped(4, 40));
  EXPECT_EQ(rig.relay->counterValues().rejectedPackets, 0u);
}

TEST(WireGuardMaskRelay, OnlyWireGuardsSocketIsAnswered) {
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked to the first peer" : "not locked");
    RelayRig rig;
    // Set on a relay that is already running but has not yet been sent anything, so it is in force
    // for the first datagram.
    rig.relay->setLockToFirstPeer(locked);
    Endpoint other;
    // Another program speaks first, and again after WireGuard.
    other.sendTo(rig.relayPort(), shaped(4, 32, 2));
    const auto first = rig.throughToServer(shaped(4, 32, 1));
    ASSERT_TRUE(first);
    EXPECT_EQ(unmaskFromClient(first->bytes), shaped(4, 32, 1));
    other.sendTo(rig.relayPort(), initiation());
    EXPECT_FALSE(rig.server.receive(100ms));
    EXPECT_TRUE(testlab::waitUntil([&] { return rig.relay->counterValues().foreignPackets == 2; }));
    // Both foreign datagrams appear in the two counters, foreign being a kind of rejected.
    EXPECT_EQ(rig.relay->counterValues().rejectedPackets, 2u);
    rig.server.sendTo(first->fromPort, maskForClient(shaped(4, 48)));
    EXPECT_TRUE(rig.wireguard.receive());
    EXPECT_FALSE(other.receive(100ms));
  }
}

TEST(WireGuardMaskRelay, TheStartChoosesAFreePortForWireGuard) {
  Endpoint server;
  auto relay = keyedRelay();
  EXPECT_EQ(relay->wireGuardPort(), std::nullopt);
  // No WireGuard port was set, so the start has to choose one; the stop below gives it up again.
  ASSERT_TRUE(relay->start(kLoopback, server.port(), std::nullopt));
  const std::optional<std::uint16_t> port = relay->wireGuardPort();
  ASSERT_TRUE(port);
  EXPECT_NE(*port, *relay->localPort());
  // Free: WireGuard can listen there.
  FileDescriptor listening(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(*port);
  // The address is left at zero, meaning all interfaces, so the bind would also fail if the relay
  // still held the port on 127.0.0.1.
  EXPECT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  relay->stop();
  EXPECT_EQ(relay->wireGuardPort(), std::nullopt);
}

TEST(WireGuardMaskRelay, GarbageFromAnotherSenderTakesNoLock) {
  RelayRig rig;
  rig.relay->setLockToFirstPeer(true);
  Endpoint prober;
  // Right type and length, but the reserved bytes are 1 and not 0. The second datagram has a
  // proper header and is one byte short.
  prober.sendTo(rig.relayPort(), Bytes(148, 0x01));
  prober.sendTo(rig.relayPort(), shaped(1, 147));
  // Both must have been judged before WireGuard speaks, or the test wouldn't show that they came
  // first and took no lock.
  EXPECT_TRUE(testlab::waitUntil([&] { return rig.relay->counterValues().rejectedPackets == 2; }));
  const auto seen = rig.throughToServer(shaped(4, 32));
  ASSERT_TRUE(seen);
  rig.server.sendTo(seen->fromPort, maskForClient(shaped(4, 48)));
  EXPECT_TRUE(rig.wireguard.receive());
  EXPECT_FALSE(prober.receive(50ms));
}

// Plays a string of events against a fresh relay per case. An initiation sent while the previous
// one has no valid reply moves to a new socket: in "iii" the second and third do, which gives 2
// rebinds and 3 ports, while in "ivi" the reply settles the first and the port stays.
TEST(WireGuardMaskRelay, UnansweredInitiationsMoveToANewSocket) {
  struct Case {
    const char* what;
    bool rebinds;
    const char* events;  // i: initiation, v: valid reply, x: invalid reply
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"retried initiation", true, "ii", 1},
      {"answered initiation", true, "ivi", 0},
      {"invalid answer counts as none", true, "ixi", 1},
      {"three unanswered", true, "iii", 2},
      {"rebinding off", false, "ii", 0},
  };
  for (const Case& c : cases) {
    RelayRig rig;
    rig.relay->setRebindsOnRetry(c.rebinds);
    std::vector<std::uint16_t> ports;
    for (const char* event = c.events; *event != 0; ++event) {
      if (*event == 'i') {
        const auto seen = rig.throughToServer(initiation());
        ASSERT_TRUE(seen) << c.what;
        ports.push_back(seen->fromPort);
      } else {
        // Replies go to the newest port, so an event string has to begin with an initiation.
        rig.server.sendTo(ports.back(),
                          *event == 'v' ? maskForClient(shaped(2, 92)) : Bytes(100, 9));
        if (*event == 'v') {
          EXPECT_TRUE(rig.wireguard.receive()) << c.what;
        } else {
          // Waits until the invalid reply has been handled, since otherwise the next initiation
          // could overtake it and the case would test nothing. For a valid reply the receive above
          // does the same.
          EXPECT_TRUE(testlab::waitUntil([&] {
            return rig.relay->counterValues().rejectedPackets == 1;
          })) << c.what;
        }
      }
    }
    EXPECT_EQ(rig.relay->counterValues().rebinds, c.expected) << c.what;
    std::set<std::uint16_t> distinct(ports.begin(), ports.end());
    // The first socket gives one port and each rebind must add one not seen before.
    EXPECT_EQ(distinct.size(), c.expected + 1) << c.what;
  }
}

TEST(WireGuardMaskRelay, QueuedDataLeavesFromTheOldSocketBeforeARebind) {
  RelayRig rig;
  rig.relay->setRebindsOnRetry(true);
  const auto first = rig.throughToServer(initiation());
  ASSERT_TRUE(first);
  // Two data messages and a retried initiation in one batch: the loop is
  // busy with nothing else, and the three arrive back to back.
  rig.wireguard.sendTo(rig.relayPort(), shaped(4, 32, 1));
  rig.wireguard.sendTo(rig.relayPort(), shaped(4, 32, 2));
  // The fill differs from the first initiation's, and it still counts as a retry: the type
  // decides, not the bytes.
  rig.wireguard.sendTo(rig.relayPort(), initiation(3));
  std::vector<std::pair<Bytes, std::uint16_t>> seen;
  for (int i = 0; i < 3; ++i) {
    const auto received = rig.server.receive();
    ASSERT_TRUE(received);
    seen.emplace_back(*unmaskFromClient(received->bytes), received->fromPort);
  }
  // The data queued ahead of the retry must leave from the old port; if the relay rebound before
  // sending it, these would show the new one.
  EXPECT_EQ(seen[0].second, first->fromPort);
  EXPECT_EQ(seen[1].second, first->fromPort);
  EXPECT_EQ(seen[2].first, initiation(3));
  EXPECT_NE(seen[2].second, first->fromPort);
  EXPECT_EQ(rig.relay->counterValues().rebinds, 1u);
}

TEST(WireGuardMaskRelay, FailedRebindKeepsTheOldSocket) {
  Endpoint server;
  Endpoint wireguard;
  auto relay = keyedRelay();
  relay->setRebindsOnRetry(true);
  // Makes each attempt to open a replacement socket fail. The start below succeeds all the same,
  // so the factory serves rebinds and not the first socket.
  relay->setOutwardSocketFactory([] {
    errno = EMFILE;
    return -1;
  });
  relay->setWireGuardPort(wireguard.port());
  ASSERT_TRUE(relay->start(kLoopback, server.port(), std::nullopt));
  std::set<std::uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    wireguard.sendTo(*relay->localPort(), initiation());
    const auto seen = server.receive();
    ASSERT_TRUE(seen);
    ports.insert(seen->fromPort);
  }
  // The second and third initiation both call for a rebind that fails, yet all three arrive, and
  // from one port.
  EXPECT_EQ(ports.size(), 1u);
  EXPECT_EQ(relay->counterValues().rebinds, 0u);
  relay->stop();
}

TEST(WireGuardMaskRelay, RefusedSendsAreCountedAndTheLoopGoesOn) {
  auto server = std::make_unique<Endpoint>();
  const std::uint16_t serverPort = server->port();
  Endpoint wireguard;
  auto relay = keyedRelay();
  relay->setWireGuardPort(wireguard.port());
  ASSERT_TRUE(relay->start(kLoopback, serverPort, std::nullopt));
  server.reset();  // the port now answers with ICMP port unreachable
  // The ICMP error for one datagram comes back after its send and surfaces in a later call, so
  // several are sent with pauses. How many errors are counted depends on timing, hence at least
  // one.
  for (int i = 0; i < 3; ++i) {
    wireguard.sendTo(*relay->localPort(), shaped(4, 32));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(testlab::waitUntil([&] { return relay->counterValues().sendErrors >= 1; }));
  EXPECT_EQ(relay->counterValues().lastSendError, ECONNREFUSED);

  // Idle, the loop does not spin on the error.
  const auto cpuBefore = std::clock();
  std::this_thread::sleep_for(500ms);
  // std::clock adds up the processor time of all threads. A loop spinning on the error would use
  // about 0.5 s in this half second; a tenth of that is the limit.
  EXPECT_LT(static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC, 0.05);

  // The same port again: the relay must still be sending to it after the errors, with no restart.
  Endpoint reopened(serverPort);
  wireguard.sendTo(*relay->localPort(), shaped(4, 32));
  const auto seen = reopened.receive();
  ASSERT_TRUE(seen);
  reopened.sendTo(seen->fromPort, maskForClient(shaped(4, 40)));
  EXPECT_TRUE(wireguard.receive());
  relay->stop();
}

// A UDP socket connected to `port` on 127.0.0.1.
FileDescriptor connectedSocket(std::uint16_t port) {
  // Non-blocking, so that a receive with nothing waiting returns at once and the first case can't
  // hang.
  FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in to = Sockets::inetAddress(kLoopback, port);
  // The connection matters: Linux reports ICMP errors to a connected UDP socket, but by default
  // not to an unconnected one.
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return fd;
}

// A batch receive reports the error it takes from the socket: the relay's
// loop counts that one, since the socket's SO_ERROR is empty after it.
TEST(WireGuardMaskRelay, ABatchReceiveReportsTheSocketErrorItTakes) {
  enum class Waiting { nothing, datagrams, portUnreachable };
  struct Case {
    Waiting waiting;
    DatagramReceipt expected;
  };
  for (const Case& c : {Case{Waiting::nothing, {0, 0}}, Case{Waiting::datagrams, {2, 0}},
                        Case{Waiting::portUnreachable, {0, ECONNREFUSED}}}) {
    SCOPED_TRACE(static_cast<int>(c.waiting));
    auto peer = std::make_unique<Endpoint>();
    FileDescriptor socket = connectedSocket(peer->port());
    sockaddr_in own{};
    socklen_t ownSize = sizeof own;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&own), &ownSize);
    const Bytes datagram = shaped(4, 32);
    if (c.waiting == Waiting::datagrams) {
      peer->sendTo(ntohs(own.sin_port), datagram);
      peer->sendTo(ntohs(own.sin_port), datagram);
      ASSERT_TRUE(testlab::waitUntil([&] {
        int waiting = 0;
        // FIONREAD gives the size of the next waiting datagram, so a value above zero means that
        // the queue has something in it.
        return ::ioctl(socket.get(), FIONREAD, &waiting) == 0 && waiting > 0;
      }));
    }
    if (c.waiting == Waiting::portUnreachable) {
      peer.reset();  // the port now answers with ICMP port unreachable
      ASSERT_EQ(::send(socket.get(), datagram.data(), datagram.size(), 0),
                static_cast<ssize_t>(datagram.size()));
      // No events are asked for, because poll reports POLLERR regardless. Unlike reading SO_ERROR,
      // this leaves the error in place for the receive under test.
      pollfd watched{socket.get(), 0, 0};
      ASSERT_EQ(::poll(&watched, 1, 2000), 1);
      ASSERT_NE(watched.revents & POLLERR, 0);
    }
    std::array<Bytes, 4> slots;
    std::array<iovec, 4> vectors{};
    std::array<mmsghdr, 4> headers{};
    for (std::size_t i = 0; i < headers.size(); ++i) {
      // The slots get their size before their addresses go into the vectors; a later resize could
      // move the memory and leave the headers pointing at the old place.
      slots[i].resize(2048);
      vectors[i] = {slots[i].data(), slots[i].size()};
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const DatagramReceipt receipt = receiveWaitingDatagrams(socket.get(), headers);
    // Four slots are offered and two datagrams at most are waiting, so the count must be of those
    // received and not of the headers passed.
    EXPECT_EQ(receipt.count, c.expected.count);
    EXPECT_EQ(receipt.error, c.expected.error);
    // Starts at -1, so that the zero checked below must have come from the kernel.
    int left = -1;
    socklen_t size = sizeof left;
    ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &left, &size), 0);
    EXPECT_EQ(left, 0);
  }
}

}  // namespace
}  // namespace pelorin::wireguard_mask_relay_test
