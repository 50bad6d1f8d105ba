// The user-space driver for real: wireguard-go, wg and ip from Debian, in
// the routed lab (client and server with the router between them). Each side's
// worker thread has its own /run, so the control sockets of both sides and
// of the machine never meet.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/backends/wireguard/wireguard_go_driver.h"
#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/base/file_descriptor.h"
#include "core/crypto/hex.h"
#include "core/crypto/wireguard_key.h"
#include "core/socket/sockets.h"
#include "core/socket/unix_socket_connector.h"
#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "platform-linux/network/netlink_link_setting.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "testlab/engine/exit_lab.h"
#include "testlab/namespace_worker.h"
#include "testlab/process/launch_recorder.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::wireguard_go_driver_lab_test {
namespace {

using namespace std::chrono_literals;

const IPv4Address kServerAddress = testlab::RoutedLab::serverAddress;
// The text `peerState` gives for the endpoint that `peer()` builds from kServerAddress and port
// 51820, so the two must change together.
constexpr const char* kServerEndpoint = "198.51.100.2:51820";
const IPv4Address kClientTunnel = IPv4Address::fromOctets(10, 66, 66, 2);
constexpr const char* kServerTunnel = "10.66.66.1";
constexpr const char* kServerInterface = "wg-lab-server";
constexpr const char* kSocketFolder = "/var/run/wireguard";

// The process ids below this one (children, grandchildren, ...).
std::vector<int> descendants() {
  // Takes one snapshot of pid to parent pid for the whole machine and then climbs from each
  // process towards this one. Processes come and go while /proc is read, so a missing or
  // unreadable stat line only skips that process.
  std::map<int, int> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The second field of stat is the program's name in parentheses and may itself hold spaces or
    // parentheses, so parsing starts after the last one. For "300 (a) b) S 200" the rest is "S
    // 200": the state, then the parent.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    parents[std::stoi(name)] = parent;
  }
  std::vector<int> found;
  for (const auto& [pid, parent] : parents) {
    int up = parent;
    // With this test as 100, 200 started by 100 and 300 started by 200, process 300 climbs 200,
    // then 100, and is kept. The limit of 16 steps ends the climb even if entries read at
    // different moments form a loop; an unknown parent becomes 0 and ends it too.
    for (int depth = 0; depth < 16 && up > 1; ++depth) {
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
      const auto next = parents.find(up);
      up = next == parents.end() ? 0 : next->second;
    }
  }
  return found;
}

// Reads the command lines and environments of every process this test
// starts, as long as it runs, and remembers any that shows a secret.
class SecretWatch {
 public:
  // The watching starts at construction, so an object made before the first program is launched
  // covers that program's start as well.
  explicit SecretWatch(std::vector<std::string> secrets)
      : secrets_(std::move(secrets)), thread_([this] { watch(); }) {}
  // The thread finishes the pass it is in and then sees the flag. The join has to end before the
  // members it uses are destroyed.
  ~SecretWatch() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy under the lock, so a test may ask while the thread is still adding findings.
  std::vector<std::string> findings() const {
    std::lock_guard guard(lock_);
    return findings_;
  }
  int processesSeen() const { return seen_.load(); }

 private:
  // One pass looks at all current descendants, again and again, because a process may change its
  // command line by exec after it was first seen. A secret that stays visible is recorded once per
  // pass, so only an empty list has a meaning, not the number of entries.
  void watch() {
    std::set<int> counted;
    while (!stop_) {
      for (int pid : descendants()) {
        // Counts distinct process ids, not passes. The set belongs to this thread alone and needs
        // no lock; only the total is shared, as an atomic.
        if (counted.insert(pid).second) ++seen_;
        for (const char* part : {"cmdline", "environ"}) {
          const std::string text =
              testlab::readWholeFile("/proc/" + std::to_string(pid) + "/" + part);
          for (const std::string& secret : secrets_) {
            if (text.find(secret) != std::string::npos) {
              std::lock_guard guard(lock_);
              // Names the process and the place but not the secret, so a failing test does not
              // print a key.
              findings_.push_back(std::to_string(pid) + " " + part);
            }
          }
        }
      }
      // The pause is kept this short because programs such as ip live only briefly and can be seen
      // only while they run.
      std::this_thread::sleep_for(1ms);
    }
  }

  const std::vector<std::string> secrets_;
  mutable std::mutex lock_;
  std::vector<std::string> findings_;
  std::atomic<int> seen_{0};
  std::atomic<bool> stop_{false};
  // Declared last on purpose: members are built in this order, and the thread uses the others as
  // soon as it exists.
  std::thread thread_;
};

// Every test gets its own keys, lab and driver. Whatever depends on a side's network or its /run
// has to go through that side's worker, because the test's own thread has neither; the two workers
// are built on `lab` and must end before it.
struct WireGuardGoLab : ::testing::Test {
  // The failure texts and log lines the tests compare are the Russian ones.
  LanguageScope language{AppLanguage::ru};
  testlab::TempDirectory temp;
  const std::string clientKey = WireGuardKey::generatePrivateKey();
  const std::string serverKey = WireGuardKey::generatePrivateKey();
  const std::string presharedKey = WireGuardKey::generatePrivateKey();
  std::unique_ptr<testlab::RoutedLab> lab;
  std::unique_ptr<testlab::NamespaceWorker> clientSide;
  std::unique_ptr<testlab::NamespaceWorker> serverSide;
  std::vector<testlab::BackgroundProgram> programs;
  std::shared_ptr<WireGuardGoDriver> driver;
  std::shared_ptr<testlab::LaunchRecorder> recorder = testlab::LaunchRecorder::make();
  std::shared_ptr<WireGuardTunnel> tunnel;

  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE_TOOL("wireguard-go");
    PELORIN_REQUIRE_TOOL("wg");
    testlab::RoutedLab::Options options;
    options.dns = false;
    lab = std::make_unique<testlab::RoutedLab>(options);
    clientSide =
        std::make_unique<testlab::NamespaceWorker>(lab->client(), std::vector<std::string>{"/run"});
    serverSide =
        std::make_unique<testlab::NamespaceWorker>(lab->server(), std::vector<std::string>{"/run"});
    // `links` stays unset here, so addresses and MTU are set by running ip. The test that wants
    // the kernel asked directly fills it in and makes a new driver.
    WireGuardGoDriver::Parts parts;
    parts.processes = std::make_shared<PosixProcessLauncher>();
    parts.files = std::make_shared<LocalFileStore>();
    parts.commands = std::make_shared<PosixCommandRunner>();
    parts.sockets = std::make_shared<UnixSocketConnector>();
    parts.paths = EnginePaths::linuxDefaults();
    // Puts the key folder at run/wg under the temporary directory, where tests look for leftover
    // key files. The control socket directory keeps its default, since wireguard-go and wg must
    // agree on it.
    parts.paths.runDirectory = temp.file("run");
    parts.tools = {"/usr/bin/wireguard-go", "/usr/bin/wg", "/usr/sbin/ip"};
    driver = WireGuardGoDriver::make(std::move(parts));
  }

  // Runs even when SetUp or the test stopped early, so it has to cope with members that were never
  // set. The tunnel's process and the background programs go first, then the workers they were
  // started in.
  void TearDown() override {
    if (tunnel) {
      tunnel->process()->kill();
      recorder->waitForExit(5s);
    }
    programs.clear();
    serverSide.reset();
    clientSide.reset();
  }

  // The client's half of a matching pair: its own private key with the server's public key, while
  // `configureServer` writes the reverse. Both halves carry the same preshared key, without which
  // no handshake completes.
  WireGuardPeerConfig peer() const {
    return {
        clientKey,   *WireGuardKey::publicKey(serverKey), presharedKey, kServerAddress, 51820, 25,
        std::nullopt};
  }

  // Runs the start on the client's worker, and a WireGuardStartError thrown there reaches the
  // caller here. A second start in one test needs a fresh recorder, or the exits of both runs
  // would mix.
  std::shared_ptr<WireGuardTunnel> startTunnel(std::shared_ptr<testlab::LaunchRecorder> into) {
    return clientSide->call(
        [&] { return driver->start(UUID::random(), into->lineHandler(), into->exitHandler()); });
  }

  // Asks until the tunnel knows its interface name. After the wait runs out it returns none, so
  // the caller's comparison fails instead of hanging.
  std::optional<std::string> readyName(const std::shared_ptr<WireGuardTunnel>& which) {
    std::optional<std::string> name;
    testlab::waitUntil([&] {
      return (name = clientSide->call([&] { return which->interfaceName(); })).has_value();
    });
    return name;
  }

  // A plain wireguard-go in the server namespace; configured on request.
  void startServer() {
    // Both the variable and -f keep wireguard-go in the foreground. Otherwise it would go on in a
    // background process that `programs` does not hold and could not end. env replaces itself with
    // wireguard-go, so there is no process between them.
    programs.push_back(serverSide->call([&] {
      return testlab::BackgroundProgram(
          {"env", "WG_PROCESS_FOREGROUND=1", "wireguard-go", "-f", kServerInterface},
          temp.file("server.log"));
    }));
    // The control state can be read only once the socket is served, which is also what `wg
    // setconf` in `configureServer` needs.
    ASSERT_TRUE(testlab::waitUntil([&] {
      return serverSide->call(
          [] { return !testlab::wireGuardControlState(kServerInterface).empty(); });
    }));
  }

  void configureServer(int listenPort = 51820) {
    // The keys go into a file and wg gets only its path: SecretWatch looks at this wg too, and a
    // key among its arguments would count as a finding.
    const std::string file = temp.file("server.conf");
    testlab::writeWholeFile(
        file, "[Interface]\nPrivateKey = " + serverKey +
                  "\nListenPort = " + std::to_string(listenPort) +
                  "\n\n[Peer]\nPublicKey = " + *WireGuardKey::publicKey(clientKey) +
                  "\nPresharedKey = " + presharedKey + "\nAllowedIPs = 10.66.66.2/32\n");
    ::chmod(file.c_str(), 0600);
    serverSide->execOrThrow({"wg", "setconf", kServerInterface, file});
    serverSide->execOrThrow(
        {"ip", "addr", "add", std::string(kServerTunnel) + "/24", "dev", kServerInterface});
    serverSide->execOrThrow({"ip", "link", "set", kServerInterface, "up"});
  }

  // Looks from inside the worker, because the same path outside it belongs to another /run.
  bool clientSocketExists() {
    return clientSide->call(
        [] { return testlab::fileExists(std::string(kSocketFolder) + "/pelorin-wg.sock"); });
  }
  // ip ends with an error status when there is no such interface, so the status alone is the
  // answer.
  bool clientInterfaceExists() {
    return clientSide->exec({"ip", "link", "show", "pelorin-wg"}).ok();
  }
};

TEST_F(WireGuardGoLab, TunnelHandshakesCarriesAPingAndShowsNoKey) {
  WireGuardPeerConfig config = peer();
  // Has to stand before `startServer`, so that no program of this test starts unwatched.
  SecretWatch watch(WireGuardPeerConfig::keyTexts(config));
  startServer();

  tunnel = startTunnel(recorder);
  EXPECT_EQ(readyName(tunnel), "pelorin-wg");
  EXPECT_GT(tunnel->process()->processIdentifier(), 0);
  // The details name a tun device, which tells the user-space interface from one of the kernel's
  // own WireGuard.
  EXPECT_NE(clientSide->execOrThrow({"ip", "-d", "link", "show", "pelorin-wg"}).find("tun"),
            std::string::npos);

  EXPECT_EQ(clientSide->call([&] { return tunnel->configure(config, "pelorin-wg"); }),
            std::nullopt);
  // Whichever way the configuration was delivered, no file with keys may remain in the key folder.
  EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());
  const std::string shown = clientSide->execOrThrow({"wg", "show", "pelorin-wg"});
  for (const char* expected :
       {"endpoint: 198.51.100.2:51820", "allowed ips: 0.0.0.0/0", "preshared key: (hidden)",
        "persistent keepalive: every 25 seconds"}) {
    EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
  }
  EXPECT_EQ(
      clientSide->call([&] { return tunnel->setAddress(kClientTunnel, 24, 1420, "pelorin-wg"); }),
      std::nullopt);
  EXPECT_NE(clientSide->execOrThrow({"ip", "link", "show", "pelorin-wg"}).find("mtu 1420"),
            std::string::npos);

  // The server has no key yet: no handshake.
  std::this_thread::sleep_for(300ms);
  auto state = clientSide->call([&] { return tunnel->peerState("pelorin-wg"); });
  ASSERT_TRUE(state);
  ASSERT_EQ(state->peers.size(), 1u);
  // A peer without a handshake has no time at all, rather than the start of 1970.
  EXPECT_FALSE(state->peers[0].lastHandshake);

  // Once the server has the key, the client's next handshake attempt (one
  // every 5 s) gets through: well within the wait, which ends before the
  // 25 s keepalive could bring one.
  configureServer();
  EXPECT_TRUE(testlab::waitUntil([&] {
    return clientSide->exec({"ping", "-c", "1", "-W", "1", kServerTunnel}).ok();
  }));
  state = clientSide->call([&] { return tunnel->peerState("pelorin-wg"); });
  ASSERT_TRUE(state && state->peers.size() == 1);
  ASSERT_TRUE(state->peers[0].lastHandshake);
  // Both sides use one machine's clock, so a larger gap would mean the time was read in a wrong
  // unit or from a wrong start.
  EXPECT_LT(std::abs(secondsSince1970(*state->peers[0].lastHandshake) - secondsSince1970(now())),
            10.0);
  EXPECT_GT(state->peers[0].rxBytes, 0u);
  EXPECT_GT(state->peers[0].txBytes, 0u);
  EXPECT_EQ(state->peers[0].endpoint, kServerEndpoint);
  // The server sees the client's own address from the other network: the
  // handshake went through the router.
  EXPECT_NE(
      serverSide->execOrThrow({"wg", "show", kServerInterface, "endpoints"}).find("\t192.0.2.2:"),
      std::string::npos);

  EXPECT_GE(watch.processesSeen(), 3);  // wireguard-go, ip, the test's own wg at least
  EXPECT_EQ(watch.findings(), std::vector<std::string>{});
  const std::string own = "/proc/" + std::to_string(tunnel->process()->processIdentifier());
  for (const std::string& secret : WireGuardPeerConfig::keyTexts(config)) {
    EXPECT_EQ(testlab::readWholeFile(own + "/cmdline").find(secret), std::string::npos);
    EXPECT_EQ(testlab::readWholeFile(own + "/environ").find(secret), std::string::npos);
  }
  // Also proves that environ could be read: an empty text would pass the search for secrets above
  // without showing anything.
  EXPECT_NE(testlab::readWholeFile(own + "/environ").find("WG_PROCESS_FOREGROUND=1"),
            std::string::npos);

  // Terminated: status 0, once; the interface and the socket are gone.
  tunnel->process()->terminate();
  EXPECT_EQ(recorder->waitForExit(5s), 0);
  // Leaves time for a second exit report to arrive, which the next check would then catch.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder->exits(), std::vector<std::int32_t>{0});
  EXPECT_FALSE(clientSocketExists());
  EXPECT_FALSE(clientInterfaceExists());
  for (const std::string& line : recorder->lines()) {
    EXPECT_EQ(line.find("Routine:"), std::string::npos) << line;
    for (const std::string& secret : WireGuardPeerConfig::keyTexts(config))
      EXPECT_EQ(line.find(secret), std::string::npos);
  }
  // The process has already ended, and TearDown kills only when a tunnel is still set.
  tunnel.reset();
}

// client WireGuard -> relay -> router -> pelorin-mask-server -> server WireGuard
TEST_F(WireGuardGoLab, MaskedTunnelCarriesAPing) {
  const std::string serverPublic = *WireGuardKey::publicKey(serverKey);
  startServer();
  // The outer port 51820 belongs to the mask server, so the server's WireGuard listens behind it
  // on 51821.
  configureServer(51821);
  // Both ends derive the mask from the server's public key: here through the file, in the relay
  // through `setServerKey`. The mask server reads it from standard input, so its command line
  // stays free of it.
  testlab::writeWholeFile(temp.file("mask.key"),
                          hexLower(*MaskWire::deriveKey(serverPublic)) + "\n");
  const std::string maskServer =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pelorin-mask-server")
          .string();
  // exec turns the shell into the mask server, so ending this background program ends the server
  // itself and not just a shell around it.
  programs.push_back(serverSide->call([&] {
    return testlab::BackgroundProgram(
        {"sh", "-c", "exec " + maskServer + " 51820 51821 < " + temp.file("mask.key")},
        temp.file("mask.log"));
  }));

  auto relay = WireGuardMaskRelay::init();
  relay->setRebindsOnRetry(true);
  ASSERT_TRUE(relay->setServerKey(serverPublic));
  ASSERT_TRUE(clientSide->call([&] {
    return relay->start(kServerAddress, 51820, std::string(testlab::RoutedLab::clientInterface));
  }));

  tunnel = startTunnel(recorder);
  ASSERT_EQ(readyName(tunnel), "pelorin-wg");
  WireGuardPeerConfig config = peer();
  // WireGuard talks to the relay on loopback, not to the server. The relay must already be
  // started, because both ports are known only from it; the second is the one WireGuard itself
  // must listen on.
  config.endpoint = IPv4Address::fromOctets(127, 0, 0, 1);
  config.port = *relay->localPort();
  config.listenPort = relay->wireGuardPort();
  ASSERT_EQ(clientSide->call([&] { return tunnel->configure(config, "pelorin-wg"); }),
            std::nullopt);
  // The MTU fits the large ping below exactly: 1392 bytes of data, 8 of ICMP header and 20 of IP
  // header make 1420, and that ping forbids fragmenting.
  ASSERT_EQ(
      clientSide->call([&] { return tunnel->setAddress(kClientTunnel, 24, 1420, "pelorin-wg"); }),
      std::nullopt);
  EXPECT_TRUE(testlab::waitUntil([&] {
    return clientSide->exec({"ping", "-c", "1", "-W", "1", kServerTunnel}).ok();
  }));
  // Full-size packets too: 1420-byte IP packets in 1452-byte WireGuard
  // messages, masked within 1500 bytes on the wire.
  EXPECT_TRUE(clientSide->exec({"ping", "-c", "2", "-M", "do", "-s", "1392", kServerTunnel}).ok());
  const auto state = clientSide->call([&] { return tunnel->peerState("pelorin-wg"); });
  ASSERT_TRUE(state && state->peers.size() == 1);
  EXPECT_TRUE(state->peers[0].lastHandshake);
  EXPECT_EQ(state->peers[0].endpoint, "127.0.0.1:" + std::to_string(config.port));
  const MaskRelayCounters counters = relay->counterValues();
  // ping succeeds with a single answer, so the least each way is three: one handshake message, one
  // small ping and one full-size ping.
  EXPECT_GE(counters.sentPackets, 3u);
  EXPECT_GE(counters.receivedPackets, 3u);
  EXPECT_EQ(counters.rejectedPackets, 0u);
  EXPECT_NE(clientSide->execOrThrow({"wg", "show", "pelorin-wg", "listen-port"})
                .find(std::to_string(*config.listenPort)),
            std::string::npos);

  // Another user of the computer floods the relay with WireGuard-shaped
  // keepalives (32 bytes, 04 00 00 00) every half millisecond while ping
  // runs: nothing changes, and the flooder hears nothing back.
  const int flooder = clientSide->call([] {
    // The raw system call changes only the calling thread, while the library's function would
    // change the whole process. Only the effective user changes, so the thread may switch back.
    // Started from the worker, the thread is in the client's network and so is its socket; if the
    // switch fails, fd stays -1 and the check after it stops the test.
    int fd = -1;
    std::thread([&] {
      // Only this thread becomes the other user: the socket is made as it.
      if (::syscall(SYS_setresuid, -1, 65534, -1) != 0) return;
      fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::syscall(SYS_setresuid, -1, 0, -1);
    }).join();
    return fd;
  });
  ASSERT_GE(flooder, 0);
  FileDescriptor flooderSocket(flooder);
  std::atomic<bool> flooding{true};
  std::atomic<int> heard{0};
  std::thread flood([&] {
    sockaddr_in relayAddress{};
    relayAddress.sin_family = AF_INET;
    relayAddress.sin_port = htons(*relay->localPort());
    relayAddress.sin_addr.s_addr = htonl(0x7F000001);
    std::array<std::uint8_t, 32> keepalive{};
    keepalive[0] = 4;
    std::array<std::uint8_t, 2048> answer{};
    while (flooding) {
      ::sendto(flooder, keepalive.data(), keepalive.size(), 0,
               reinterpret_cast<const sockaddr*>(&relayAddress), sizeof relayAddress);
      while (::recv(flooder, answer.data(), answer.size(), MSG_DONTWAIT) > 0) heard += 1;
      std::this_thread::sleep_for(500us);
    }
  });
  const auto pinged = clientSide->exec({"ping", "-c", "20", "-i", "0.2", "-W", "2", kServerTunnel});
  flooding = false;
  // The thread has to end before the counters are compared and before the socket closes. No ASSERT
  // may stand between its start and this join: it would return early and destroy a thread still
  // running, which ends the whole program.
  flood.join();
  EXPECT_NE(pinged.output.find("20 received, 0% packet loss"), std::string::npos) << pinged.output;
  EXPECT_EQ(heard.load(), 0);
  const MaskRelayCounters flooded = relay->counterValues();
  // Twenty pings 0.2 s apart take about 3.8 s, and a packet every half millisecond gives at most
  // some 7600 in that time, so 100 leaves ample room for a slow machine.
  EXPECT_GT(flooded.foreignPackets, 100u);
  // Nothing had been rejected before the flood, so equal counts mean that only the flooder's
  // packets were refused and none of the tunnel's.
  EXPECT_EQ(flooded.rejectedPackets, flooded.foreignPackets);
  relay->stop();
}

// The programs a driver runs, run for real and named in order.
class CountingRunner final : public CommandRunning {
 public:
  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double limit) override {
    {
      // The lock covers only the list and is released before the program runs; otherwise
      // `programs` would have to wait for as long as the program takes.
      std::lock_guard guard(lock_);
      // Noted before the run, so a program that fails or runs out of time is counted too. Only the
      // first argument is kept, as in "/usr/bin/wg setconf".
      programs_.push_back(executable + (arguments.empty() ? "" : " " + arguments[0]));
    }
    return real_.run(executable, arguments, limit);
  }
  std::vector<std::string> programs() const {
    std::lock_guard guard(lock_);
    return programs_;
  }

 private:
  PosixCommandRunner real_;
  mutable std::mutex lock_;
  std::vector<std::string> programs_;
};

// wireguard-go takes the peer from its control socket: no wg, no key
// file; a second configuration replaces the first; a value it refuses
// comes back as its error number.
TEST_F(WireGuardGoLab, ConfigureTalksToTheControlSocketAlone) {
  auto runner = std::make_shared<CountingRunner>();
  // A driver does not change after construction, so the test copies its parts, swaps the runner
  // and makes a new one before anything is started.
  WireGuardGoDriver::Parts parts = driver->parts();
  parts.commands = runner;
  driver = WireGuardGoDriver::make(std::move(parts));
  tunnel = startTunnel(recorder);
  ASSERT_EQ(readyName(tunnel), "pelorin-wg");

  WireGuardPeerConfig config = peer();
  EXPECT_EQ(clientSide->call([&] { return tunnel->configure(config, "pelorin-wg"); }),
            std::nullopt);
  // Each value differs from the first configuration, so one left over from it would show in the
  // dump below.
  config.presharedKey.reset();
  config.port = 51821;
  config.persistentKeepalive = 0;
  config.listenPort = 40123;
  EXPECT_EQ(clientSide->call([&] { return tunnel->configure(config, "pelorin-wg"); }),
            std::nullopt);
  EXPECT_EQ(runner->programs(), std::vector<std::string>{});
  EXPECT_FALSE(testlab::fileExists(temp.file("run/wg")));

  const std::string dump = clientSide->execOrThrow({"wg", "show", "pelorin-wg", "dump"});
  const std::string own = *WireGuardKey::publicKey(clientKey);
  const std::string server = *WireGuardKey::publicKey(serverKey);
  // The first line is the interface: private key, public key, port, no mark. The second is the
  // peer: no preshared key, the new endpoint, the allowed addresses, then handshake time, received
  // and sent bytes, all 0 because the link was never brought up, and the keepalive switched off.
  EXPECT_EQ(dump, clientKey + "\t" + own + "\t40123\toff\n" + server +
                      "\t(none)\t198.51.100.2:51821\t0.0.0.0/0\t0\t0\t0\toff\n");

  const std::optional<std::optional<std::int32_t>> refused =
      clientSide->call([&] { return driver->tellControlSocket("set=1\nlisten_port=none\n\n", 5); });
  // Both layers must hold a value: the socket took the connection and also gave a valid answer.
  // Only then is there an error number to look at.
  ASSERT_TRUE(refused && *refused);
  EXPECT_LT(**refused, 0);
}

// With the kernel asked directly, wireguard-go's interface gets its
// address, MTU and up and no program starts for them.
TEST_F(WireGuardGoLab, AddressAndLinkGoToTheKernelWithoutAProgram) {
  auto runner = std::make_shared<CountingRunner>();
  WireGuardGoDriver::Parts parts = driver->parts();
  parts.commands = runner;
  parts.links = std::make_shared<NetlinkLinkSetting>();
  driver = WireGuardGoDriver::make(std::move(parts));
  tunnel = startTunnel(recorder);
  ASSERT_EQ(readyName(tunnel), "pelorin-wg");
  WireGuardPeerConfig config = peer();
  EXPECT_EQ(clientSide->call([&] { return tunnel->configure(config, "pelorin-wg"); }),
            std::nullopt);
  // 1380 and not 1420, which wireguard-go gives a new interface by itself, so the value can only
  // come from this call.
  EXPECT_EQ(
      clientSide->call([&] { return tunnel->setAddress(kClientTunnel, 24, 1380, "pelorin-wg"); }),
      std::nullopt);
  EXPECT_EQ(runner->programs(), std::vector<std::string>{});
  const std::string link = clientSide->execOrThrow({"ip", "-o", "link", "show", "pelorin-wg"});
  EXPECT_NE(link.find("mtu 1380"), std::string::npos) << link;
  // The comma matters: "UP" alone would also match LOWER_UP, and only the flag list has a comma
  // before it.
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  const std::string addresses =
      clientSide->execOrThrow({"ip", "-o", "-4", "addr", "show", "dev", "pelorin-wg"});
  EXPECT_NE(addresses.find("inet " + kClientTunnel.text() + "/24 "), std::string::npos)
      << addresses;
}

TEST_F(WireGuardGoLab, KilledProcessEndsOnceAndTheNextStartUsesTheStaleSocket) {
  tunnel = startTunnel(recorder);
  ASSERT_EQ(readyName(tunnel), "pelorin-wg");
  tunnel->process()->kill();
  // A process ended by a signal reports the signal's number, here 9 for SIGKILL.
  EXPECT_EQ(recorder->waitForExit(5s), 9);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder->exits(), std::vector<std::int32_t>{9});
  EXPECT_TRUE(clientSocketExists());  // SIGKILL leaves the socket file
  // The socket file is still there, yet the tunnel gives no name: the file alone does not make it
  // ready.
  EXPECT_FALSE(clientSide->call([&] { return tunnel->interfaceName(); }));

  // Configuring the dead tunnel reaches no control socket.
  const auto failure = clientSide->call([&] { return tunnel->configure(peer(), "pelorin-wg"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->detail, "UAPI wireguard-go не ответил");
  // The log names `wg setconf`, so after the socket took no connection the driver fell back to wg,
  // which needs a key file. The next check shows that this file is removed after a failure too.
  EXPECT_TRUE(failure->log.starts_with("UAPI wireguard-go не ответил (wg setconf pelorin-wg: "))
      << failure->log;
  EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());

  recorder = testlab::LaunchRecorder::make();
  tunnel = startTunnel(recorder);
  EXPECT_EQ(readyName(tunnel), "pelorin-wg");
  // The new process is still running, so the stale socket file did not make it fail.
  EXPECT_EQ(recorder->exits(), std::vector<std::int32_t>{});
}

TEST_F(WireGuardGoLab, AWireGuardGoNobodyRecordedIsReplaced) {
  programs.push_back(clientSide->call([&] {
    return testlab::BackgroundProgram(
        {"env", "WG_PROCESS_FOREGROUND=1", "wireguard-go", "-f", "pelorin-wg"});
  }));
  // The start must meet a wireguard-go that is already serving its socket, not one still coming
  // up.
  ASSERT_TRUE(testlab::waitUntil([&] { return clientSocketExists(); }));
  tunnel = startTunnel(recorder);
  EXPECT_TRUE(testlab::waitUntil([&] { return !programs.back().isRunning(); }));
  EXPECT_EQ(readyName(tunnel), "pelorin-wg");
  const auto lines = recorder->lines();
  ASSERT_FALSE(lines.empty());
  // The notice comes before anything the new wireguard-go logs.
  EXPECT_EQ(lines.front(), "Пелорин: интерфейс pelorin-wg остался от прошлого запуска, удаляется");
}

TEST_F(WireGuardGoLab, ASocketHeldByAnotherProgramRefusesTheStart) {
  FileDescriptor listener = clientSide->call([] {
    // No wireguard-go has run in this worker's /run, so the folder has to be made by hand.
    std::filesystem::create_directories(kSocketFolder);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/var/run/wireguard/pelorin-wg.sock");
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 8) != 0) {
      throw std::runtime_error("listen");
    }
    return fd;
  });
  // The other program takes every connection and answers nothing.
  std::atomic<bool> done{false};
  // Each connection is closed at the end of its round, so to the driver the socket looks served.
  // The short wait lets the loop notice `done` even when nobody connects.
  std::thread acceptor([&] {
    while (!done) {
      if (!Sockets::waitReadable(listener.get(), 0.05)) continue;
      FileDescriptor taken(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
  });
  const auto begun = std::chrono::steady_clock::now();
  // Stays empty if the start does not throw, and the comparison then fails.
  std::string refusal;
  try {
    startTunnel(recorder);
  } catch (const WireGuardStartError& error) {
    refusal = error.description();
  }
  EXPECT_EQ(refusal, "интерфейс pelorin-wg уже занят другим процессом wireguard-go");
  // The start must not refuse at first sight of a served socket but only after about two seconds;
  // the 100 ms less allow for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1900ms);
  done = true;
  acceptor.join();
}

}  // namespace
}  // namespace pelorin::wireguard_go_driver_lab_test
