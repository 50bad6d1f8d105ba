// pelorin-mask-server as the exit server runs it, in a lab namespace: the
// C++ masking on one side, the C program in the middle, a UDP echo standing
// for WireGuard behind it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/backends/wireguard/mask_wire.h"
#include "core/base/file_descriptor.h"
#include "core/socket/sockets.h"
#include "testlab/namespace_worker.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/udp_responder.h"
#include "testlab/wait_until.h"

namespace pelorin::pelorin_mask_server_test {
namespace {

using namespace std::chrono_literals;

const std::string kServerKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kMaskKeyHex = "709ddac8f1931573f21e1ea9ce87997580847fc912f57bce82ca03b347f881f4";
const IPv4Address kLoopback = IPv4Address::fromOctets(127, 0, 0, 1);
constexpr std::uint16_t kPublicPort = 51820;
constexpr std::uint16_t kWireGuardPort = 51821;

std::string maskServerPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pelorin-mask-server")
      .string();
}

MaskWire::Key maskKey() {
  return *MaskWire::deriveKey(kServerKey);
}

Bytes shaped(std::uint8_t type, std::size_t size, std::uint8_t fill) {
  Bytes bytes(size, fill);
  bytes[0] = type;
  bytes[1] = bytes[2] = bytes[3] = 0;
  return bytes;
}

Bytes masked(const Bytes& message) {
  Bytes out(message.size() + MaskWire::overhead);
  MaskWire::Nonce nonce{};
  std::uint8_t draw = 0;
  MaskWire::drawRandom(nonce, draw);
  out.resize(MaskWire::mask(maskKey(), message, nonce, draw, out));
  return out;
}

// A client socket of the lab namespace.
struct Client {
  FileDescriptor fd;
  explicit Client(const testlab::NetworkNamespace& space) : fd(space.socket(AF_INET, SOCK_DGRAM)) {
    const sockaddr_in any = Sockets::inetAddress(kLoopback, 0);
    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any);
  }
  void send(const Bytes& bytes, IPv4Address to = kLoopback) const {
    const sockaddr_in address = Sockets::inetAddress(to, kPublicPort);
    ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
  }
  // The next datagram and the address it came from.
  std::optional<std::pair<Bytes, IPv4Address>> receive(
      std::chrono::milliseconds limit = 2000ms) const {
    pollfd watched{fd.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    Bytes bytes(4096);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got = ::recvfrom(fd.get(), bytes.data(), bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return std::make_pair(bytes, IPv4Address{ntohl(from.sin_addr.s_addr)});
  }
};

struct MaskServerTest : ::testing::Test {
  testlab::TempDirectory temp;
  std::unique_ptr<testlab::NetworkNamespace> space;
  std::unique_ptr<testlab::NamespaceWorker> worker;
  std::unique_ptr<testlab::ScriptedUdpResponder> wireguard;
  testlab::BackgroundProgram server;

  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    space = std::make_unique<testlab::NetworkNamespace>();
    worker = std::make_unique<testlab::NamespaceWorker>(*space);
    testlab::writeWholeFile(temp.file("key"), kMaskKeyHex + "\n");
  }
  void TearDown() override {
    server.stop();
    wireguard.reset();
    worker.reset();
  }

  // The stand-in for WireGuard: answers each message with itself.
  void startWireGuard() {
    wireguard = std::make_unique<testlab::ScriptedUdpResponder>(
        *space, kLoopback, kWireGuardPort,
        [](const Bytes& message) { return std::optional<Bytes>(message); });
  }

  void startServer(const std::string& limits = "", const std::string& idle = "") {
    server = worker->call([&] {
      return testlab::BackgroundProgram(
          {"sh", "-c",
           limits + "exec " + maskServerPath() + " " + std::to_string(kPublicPort) + " " +
               std::to_string(kWireGuardPort) + idle + " < " + temp.file("key")},
          temp.file("server.log"));
    });
    ASSERT_TRUE(testlab::waitUntil([&] {
      return testlab::readWholeFile(temp.file("server.log")).find("listening") != std::string::npos;
    }));
  }

  // Room for exactly `count` sessions: the descriptor limit leaves that many
  // free numbers.
  void leaveRoomForSessions(int count) {
    std::set<int> open;
    const std::string folder = "/proc/" + std::to_string(server.pid()) + "/fd";
    for (const std::string& name : testlab::directoryEntries(folder)) open.insert(std::stoi(name));
    int limit = 0;
    for (int free = 0; free < count; ++limit) {
      if (!open.contains(limit)) ++free;
    }
    const rlimit files{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &files, nullptr), 0);
  }

  // The server's sockets: the public one and one per session.
  int serverSockets() const {
    int count = 0;
    const std::string folder = "/proc/" + std::to_string(server.pid()) + "/fd";
    for (const std::string& name : testlab::directoryEntries(folder)) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(folder + "/" + name, error);
      if (!error && target.string().starts_with("socket:")) ++count;
    }
    return count;
  }
};

TEST_F(MaskServerTest, CommandLineAndKeyChecks) {
  const std::string program = maskServerPath();
  struct Case {
    std::string command;
    int status;
    std::string message;
  };
  const std::string key = " < " + temp.file("key");
  testlab::writeWholeFile(temp.file("short-key"), kMaskKeyHex.substr(2) + "\n");
  testlab::writeWholeFile(temp.file("spaced-key"), kMaskKeyHex + " \t\r\n");
  const Case cases[] = {
      {program + " --self-test", 0, ""},
      {program + key, 2, "usage: pelorin-mask-server"},
      {program + " 51820" + key, 2, "usage"},
      {program + " 51820 51820" + key, 2, "usage"},
      {program + " 0 51821" + key, 2, "usage"},
      {program + " 51820 65536" + key, 2, "usage"},
      {program + " 51820 51821 9" + key, 2, "usage"},
      {program + " 51820 51821 3601" + key, 2, "usage"},
      {program + " 51820 +51821" + key, 2, "usage"},
      {program + " 51820 51821 < " + temp.file("short-key"), 2,
       "pelorin-mask-server: bad key on standard input"},
      {program + " 51820 51821 < /dev/null", 2, "pelorin-mask-server: bad key on standard input"},
  };
  for (const Case& c : cases) {
    const testlab::ProgramResult result = worker->exec({"sh", "-c", c.command});
    EXPECT_EQ(result.status, c.status) << c.command << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.command << "\n"
                                                                << result.output;
  }
  // A busy public port, and a key with trailing white space that is fine.
  FileDescriptor busy = space->socket(AF_INET, SOCK_DGRAM);
  const sockaddr_in taken = Sockets::inetAddress(IPv4Address{0}, kPublicPort);
  ASSERT_EQ(::bind(busy.get(), reinterpret_cast<const sockaddr*>(&taken), sizeof taken), 0);
  const auto result =
      worker->exec({"sh", "-c", program + " 51820 51821 < " + temp.file("spaced-key")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(
      result.output.find("pelorin-mask-server: cannot bind UDP 51820: Address already in use"),
      std::string::npos)
      << result.output;
}

TEST_F(MaskServerTest, RelaysBothWaysWithTheClientsMasking) {
  startWireGuard();
  startServer();
  Client client(*space);
  for (const Bytes& message :
       {shaped(1, 148, 1), shaped(4, 32, 2), shaped(4, 1452, 3), shaped(4, 1500, 4)}) {
    client.send(masked(message));
    const auto answer = client.receive();
    ASSERT_TRUE(answer) << message.size();
    Bytes datagram = answer->first;
    EXPECT_NE(datagram, message);
    EXPECT_LE(datagram.size(), std::max<std::size_t>(MaskWire::payloadCap, message.size() + 14));
    const auto inside = MaskWire::unmask(maskKey(), datagram);
    ASSERT_TRUE(inside) << message.size();
    EXPECT_EQ(Bytes(inside->begin(), inside->end()), message);
  }
  EXPECT_EQ(wireguard->datagramsReceived(), 4);
  EXPECT_EQ(serverSockets(), 2);
}

TEST_F(MaskServerTest, ProbesGetNoAnswerAndMakeNoSession) {
  startWireGuard();
  startServer();
  Client client(*space);
  std::mt19937 random(99);
  for (int i = 0; i < 1000; ++i) {
    Bytes probe(random() % 1500);
    for (auto& byte : probe) byte = static_cast<std::uint8_t>(random());
    client.send(probe);
  }
  // Shaped but unmasked WireGuard, truncated and corrupted masked ones.
  Bytes cut = masked(shaped(1, 148, 7));
  cut.resize(cut.size() - 64);
  Bytes flipped = masked(shaped(4, 64, 8));
  flipped[15] ^= 0x40;  // a reserved byte of the message
  for (const Bytes& probe : {shaped(1, 148, 5), shaped(4, 32, 6), cut, flipped}) client.send(probe);
  EXPECT_FALSE(client.receive(300ms));
  EXPECT_EQ(wireguard->datagramsReceived(), 0);
  EXPECT_EQ(serverSockets(), 1);
}

TEST_F(MaskServerTest, AReplayedDatagramReachesWireGuardOnce) {
  startWireGuard();
  startServer();
  const Bytes captured = masked(shaped(1, 148, 9));
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<Client>(*space));
    clients.back()->send(captured);
  }
  EXPECT_TRUE(clients.front()->receive());
  for (std::size_t i = 1; i < clients.size(); ++i)
    EXPECT_FALSE(clients[i]->receive(i == 1 ? 200ms : 1ms));
  EXPECT_EQ(wireguard->datagramsReceived(), 1);
  EXPECT_EQ(serverSockets(), 2);
}

TEST_F(MaskServerTest, RepliesLeaveFromTheAddressTheClientTalksTo) {
  startWireGuard();
  startServer();
  Client client(*space);
  for (IPv4Address address :
       {IPv4Address::fromOctets(127, 0, 0, 2), IPv4Address::fromOctets(127, 0, 0, 1)}) {
    client.send(masked(shaped(4, 40, 1)), address);
    const auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->second, address);
  }
}

TEST_F(MaskServerTest, ManyClientsWithinTheDescriptorLimit) {
  startWireGuard();
  startServer("ulimit -n 1024; ");
  // 1,100 client ports: the server keeps at most what its descriptors allow,
  // never exits, and the newest client is served.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 1100; ++i) {
    clients.push_back(std::make_unique<Client>(*space));
    clients.back()->send(masked(shaped(4, 32, static_cast<std::uint8_t>(i))));
    if (i % 64 == 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(clients.back()->receive());
  EXPECT_TRUE(server.isRunning());
  EXPECT_LE(serverSockets(), 1 + 1024);
  EXPECT_GE(serverSockets(), 900);
}

TEST_F(MaskServerTest, IdleSessionsClose) {
  startWireGuard();
  startServer("", " 10");
  Client quiet(*space);
  quiet.send(masked(shaped(4, 32, 1)));
  ASSERT_TRUE(quiet.receive());
  EXPECT_EQ(serverSockets(), 2);
  // Closed by the sweep after 10 s without traffic (sweeps run every 10 s).
  EXPECT_TRUE(testlab::waitUntil([&] { return serverSockets() == 1; }, 25s));
  quiet.send(masked(shaped(4, 32, 2)));
  EXPECT_TRUE(quiet.receive());
}

// WireGuard as the eviction test plays it: it answers only when told, and
// tells which session socket (port) each client's datagrams came from.
struct SilentWireGuard {
  FileDescriptor fd;
  explicit SilentWireGuard(const testlab::NetworkNamespace& space)
      : fd(space.socket(AF_INET, SOCK_DGRAM)) {
    const sockaddr_in address = Sockets::inetAddress(kLoopback, kWireGuardPort);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  // The session port of the next datagram; none within the limit.
  std::optional<std::uint16_t> receive() const {
    const auto next = receiveMessage();
    if (!next) return std::nullopt;
    return next->first;
  }
  // The next datagram with the session port it came from.
  std::optional<std::pair<std::uint16_t, Bytes>> receiveMessage(
      std::chrono::milliseconds limit = 2000ms) const {
    pollfd watched{fd.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    Bytes bytes(4096);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got = ::recvfrom(fd.get(), bytes.data(), bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return std::make_pair(ntohs(from.sin_port), bytes);
  }
  void answer(std::uint16_t port) const {
    const Bytes reply = shaped(4, 32, 0x55);
    const sockaddr_in to = Sockets::inetAddress(kLoopback, port);
    ::sendto(fd.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
};

// Holds the server stopped while a burst queues up on its public port, so
// that it reads the burst in full batches.
struct Paused {
  pid_t pid;
  explicit Paused(pid_t program) : pid(program) {
    ::kill(pid, SIGSTOP);
    EXPECT_TRUE(testlab::waitUntil([&] { return state() == 'T'; }));
  }
  ~Paused() { ::kill(pid, SIGCONT); }
  char state() const {
    const std::string stat = testlab::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
  }
};

// A burst of several batches from two clients, probes among them, reaches
// WireGuard whole and in the order sent, each client's messages from its
// own session socket; the probes go nowhere.
TEST_F(MaskServerTest, ABurstOfSeveralBatchesArrivesWholeAndInOrder) {
  SilentWireGuard wireguard(*space);
  const int room = 1 << 20;
  ::setsockopt(wireguard.fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
  startServer();
  Client first(*space), second(*space);
  std::vector<std::pair<const Client*, Bytes>> sent;
  {
    Paused paused(server.pid());
    for (int i = 0; i < 100; ++i) {
      const Client& from = i % 7 == 3 || (i >= 60 && i < 75) ? second : first;
      const Bytes message = shaped(4, 48, static_cast<std::uint8_t>(i));
      from.send(masked(message));
      sent.emplace_back(&from, message);
      if (i % 13 == 0) from.send(shaped(4, 48, 0xEE));  // not masked
    }
  }
  std::map<const Client*, std::uint16_t> sessions;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto got = wireguard.receiveMessage();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->second, sent[i].second) << i;
    const auto [known, isNew] = sessions.emplace(sent[i].first, got->first);
    EXPECT_EQ(known->second, got->first) << i;
  }
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[&first], sessions[&second]);
  EXPECT_FALSE(wireguard.receiveMessage(100ms));
}

// When no descriptor is left for a new client, the server gives up the
// session WireGuard never answered that was quiet longest, and only when
// every session was answered, the one quiet longest of all. Times count in
// whole seconds, so the steps are a second apart.
TEST_F(MaskServerTest, EvictsTheLongestQuietUnansweredSessionFirst) {
  SilentWireGuard wireguard(*space);
  startServer();
  leaveRoomForSessions(3);

  std::map<char, std::unique_ptr<Client>> clients;
  std::map<char, std::uint16_t> sessions;
  auto arrive = [&](char name) {
    clients[name] = std::make_unique<Client>(*space);
    clients[name]->send(masked(shaped(4, 32, static_cast<std::uint8_t>(name))));
    const auto port = wireguard.receive();
    ASSERT_TRUE(port) << name;
    sessions[name] = *port;
  };
  auto answer = [&](char name) {
    wireguard.answer(sessions[name]);
    ASSERT_TRUE(clients[name]->receive()) << name;
  };
  // The session sockets the server holds, by their local port.
  auto live = [&] {
    std::string names;
    const std::string table =
        testlab::readWholeFile("/proc/" + std::to_string(server.pid()) + "/net/udp");
    for (const auto& [name, port] : sessions) {
      char local[32];
      std::snprintf(local, sizeof local, "0100007F:%04X 0100007F:%04X", port, kWireGuardPort);
      if (table.find(local) != std::string::npos) names += name;
    }
    return names;
  };
  auto nextSecond = [] { std::this_thread::sleep_for(1100ms); };

  arrive('A');
  answer('A');
  arrive('B');
  nextSecond();
  arrive('C');
  EXPECT_EQ(live(), "ABC");
  nextSecond();
  arrive('D');  // B and C were never answered; B is quiet longer
  EXPECT_EQ(live(), "ACD");
  answer('D');
  nextSecond();
  arrive('E');  // C is the only unanswered one, though A is older
  EXPECT_EQ(live(), "ADE");
  answer('E');
  nextSecond();
  arrive('F');  // every session was answered: A is quiet longest
  EXPECT_EQ(live(), "DEF");
  for (char name : {'D', 'E', 'F'}) answer(name);
  EXPECT_TRUE(server.isRunning());
}

// A client whose arrival in a batch takes the place of a session that has
// messages of the same batch still to go: those leave first, from their own
// session socket, and the new client's from a socket of its own.
TEST_F(MaskServerTest, MessagesBeforeAnEvictionInOneBatchLeaveFromTheirOwnSession) {
  SilentWireGuard wireguard(*space);
  startServer();
  leaveRoomForSessions(1);
  Client first(*space), second(*space);
  {
    Paused paused(server.pid());
    for (std::uint8_t i = 0; i < 3; ++i) first.send(masked(shaped(4, 40, i)));
    second.send(masked(shaped(4, 40, 3)));
  }
  std::vector<std::uint16_t> ports;
  for (std::uint8_t i = 0; i < 4; ++i) {
    const auto got = wireguard.receiveMessage();
    ASSERT_TRUE(got) << int{i};
    EXPECT_EQ(got->second, shaped(4, 40, i));
    ports.push_back(got->first);
  }
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
  EXPECT_NE(ports[3], ports[0]);
  EXPECT_TRUE(server.isRunning());
}

}  // namespace
}  // namespace pelorin::pelorin_mask_server_test
