// The exit with masking on, end to end: the engine on the routed lab's
// client with its real Linux services, the user-space WireGuard driver and
// the masking relay; on the lab's server a stand-in VPS set up by the real
// exit-server script (wireguard-go behind the unmasker it builds and starts);
// beyond the VPS a host that stands for the internet, reached through the
// VPS's NAT.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/backends/exit-server/wireguard_server_script.h"
#include "core/backends/wireguard/mask_wire.h"
#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/crypto/wireguard_key.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/text/language_scope.h"
#include "testlab/dnsmasq_server.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/exit_lab.h"
#include "testlab/engine/exit_session_fixture.h"
#include "testlab/engine/exit_start_capture.h"
#include "testlab/engine/lab_queue_driving.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/fake_system_tool.h"
#include "testlab/http_echo_server.h"
#include "testlab/namespace_worker.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/test_files.h"
#include "testlab/udp_capture.h"
#include "testlab/veth_pair.h"
#include "testlab/vps/vps_sandbox.h"

namespace pelorin::exit_masking_lab_test {
namespace {

using namespace std::chrono_literals;
using Access = TunnelEngineTestAccess;
using testlab::RoutedLab;

const UUID kExit = *UUID::parse("21111111-2222-4333-8444-555555555555");
// The host beyond the VPS, and the VPS's own address on that link: what the
// host sees as the sender of everything that came through the exit.
const IPv4Address kInternetHost = IPv4Address::fromOctets(203, 0, 113, 3);
const IPv4Address kVPSOutside = IPv4Address::fromOctets(203, 0, 113, 1);
constexpr std::size_t kBigBody = 300000;

std::string bigBody() {
  std::string body(kBigBody, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
  return body;
}

// Whether the bytes begin like a WireGuard message: type 1 to 4, then three
// zero bytes.
bool beginsLikeWireGuard(const std::vector<std::uint8_t>& payload) {
  return payload.size() >= 4 && payload[0] >= 1 && payload[0] <= 4 && payload[1] == 0 &&
         payload[2] == 0 && payload[3] == 0;
}

struct ExitMaskingLab : ::testing::Test {
  LanguageScope language{AppLanguage::ru};
  std::unique_ptr<RoutedLab> lab;
  std::unique_ptr<testlab::NetworkNamespace> internet;
  std::unique_ptr<testlab::VethPair> internetLink;
  std::unique_ptr<testlab::DnsmasqServer> internetDNS;
  std::unique_ptr<testlab::HttpEchoServer> internetWeb;
  std::unique_ptr<testlab::VPSSandbox> vps;
  testlab::EngineLab parts;
  std::unique_ptr<testlab::NamespaceWorker> clientSide;
  std::unique_ptr<testlab::FakeSystemTool> nmcli;
  std::shared_ptr<testlab::TimedExitBlocking> exitBlocking =
      std::make_shared<testlab::TimedExitBlocking>();
  std::shared_ptr<VirtualWorkQueue> queue;
  std::shared_ptr<TunnelEngine> engine;
  const std::string clientKey = WireGuardKey::generatePrivateKey();
  WireGuardServerScript::Result server;

  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE(testlab::VPSSandbox::shortfall());
    PELORIN_REQUIRE_TOOL("wireguard-go");
    PELORIN_REQUIRE_TOOL("wg-quick");
    PELORIN_REQUIRE_TOOL("nft");
    PELORIN_REQUIRE_TOOL("gcc");
    PELORIN_REQUIRE_TOOL("dnsmasq");
    PELORIN_REQUIRE_TOOL("tcpdump");
    PELORIN_REQUIRE_TOOL("python3");
    lab = std::make_unique<RoutedLab>();
    internet = std::make_unique<testlab::NetworkNamespace>();
    internetLink = std::make_unique<testlab::VethPair>(
        testlab::VethPair::End{&lab->server(), "vps-out", {kVPSOutside, 24}},
        testlab::VethPair::End{internet.get(), "host0", {kInternetHost, 24}});
    testlab::DnsRecords records;
    records.addresses = {{"echo.lab.test", kInternetHost}};
    records.localZones = {"lab.test"};
    internetDNS = std::make_unique<testlab::DnsmasqServer>(*internet, kInternetHost, 53, records);
    internetWeb = std::make_unique<testlab::HttpEchoServer>(
        *internet, kInternetHost, 80, [](const testlab::HttpRequest& request) {
          return request.target == "/big" ? bigBody() : request.peer.description() + "\n";
        });
    // Every later step uses the server's key and tunnel address: without
    // them the test stops here, its reason given, before anything reads them.
    ASSERT_NO_FATAL_FAILURE(setUpServer());
    ASSERT_EQ(server.mask, true);
    makeEngine();
  }

  void TearDown() override {
    if (engine) {
      drive([&] {
        if (session()) testlab::switchExit(*engine, kExit, false);
      });
      engine.reset();
    }
    queue.reset();
    clientSide.reset();
    vps.reset();
  }

  // The lab's server becomes the exit server the way a user's VPS does:
  // through the script, with masking on.
  void setUpServer() {
    vps = std::make_unique<testlab::VPSSandbox>(lab->server());
    runServerScript(true, std::nullopt, server);
  }

  // One run of the script, rendered for this computer's key, as sshd would
  // run it; its results in `result`. A run that fails or leaves out the
  // server's key, port or tunnel address is a fatal failure (the caller
  // goes on only with ASSERT_NO_FATAL_FAILURE).
  void runServerScript(bool mask, std::optional<bool> vpsMask,
                       WireGuardServerScript::Result& result) {
    ExitProfile exit = ExitProfile::makeNew();
    exit.name = "Lab";
    exit.endpointHost = RoutedLab::serverAddress.description();
    exit.endpointPort = testlab::WireGuardExitServer::port;
    exit.mask = mask;
    exit.vpsMask = vpsMask;
    const std::string script = WireGuardServerScript::render(
        exit, *WireGuardKey::publicKey(clientKey), "", PlatformTexts::Flavor::linux);
    const CommandResult run =
        vps->runScript(script, RoutedLab::clientAddress.description() + " 50000 " +
                                   RoutedLab::serverAddress.description() + " 22");
    ASSERT_EQ(run.status, 0) << run.output << run.errorOutput;
    result = WireGuardServerScript::parseResult(run.output);
    ASSERT_EQ(result.port, testlab::WireGuardExitServer::port) << run.output;
    ASSERT_TRUE(result.serverPublicKey && result.tunnelAddress) << run.output;
  }

  void makeEngine() {
    clientSide =
        std::make_unique<testlab::NamespaceWorker>(lab->client(), std::vector<std::string>{"/run"});
    testlab::LabExitServices services = testlab::labExitServices(parts, nullptr, exitBlocking);
    // The computer's IPv6 switches for real, in the client's namespace,
    // where the engine runs: the exit switches IPv6 off on the link.
    testlab::switchIPv6ForReal(services, parts);
    nmcli = std::move(services.nmcli);
    // The real relay, not the lab's fake one.
    services.members.makeMask = WireGuardMaskRelay::factory();
    queue = std::make_shared<VirtualWorkQueue>();
    engine = TunnelEngine::make(EngineEnvironment::make(std::move(services.members)), parts.logs,
                                "lab", queue);
  }

  // Runs the block and the queue's due work on the client's thread.
  template <typename Work>
  void drive(Work work) {
    testlab::driveQueue(*clientSide, *queue, work);
  }
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    return testlab::advanceQueueUntil(*clientSide, *queue, condition, limit);
  }

  ExitProfile profile(bool mask = true) const {
    ExitProfile exit = testlab::labExitProfile(kExit, *server.serverPublicKey);
    exit.tunnelAddress = *server.tunnelAddress;
    exit.dnsServers = {kInternetHost.description()};
    exit.mask = mask;
    exit.vpsMask = mask;
    return exit;
  }
  void enable(bool mask = true) {
    const ExitProfile exit = profile(mask);
    drive([&] {
      Access::configuration(*engine).exits = {exit};
      Access::secrets(*engine).exits[kExit] = ExitSecrets{clientKey, ""};
      EXPECT_EQ(testlab::switchExit(*engine, kExit, true), HelperResponse::ok());
    });
  }
  std::shared_ptr<ExitSession> session() { return engine->exitSessions().current(); }
  std::string exitLog() {
    return testlab::readWholeFile(parts.paths.logDirectory + "/connection-" + kExit.text() +
                                  ".log");
  }
  bool connectedThroughTheExit() {
    return runUntil([&] {
      return session() && session()->status() == ConnectionStatus::connected &&
             session()->externalIPv4.has_value();
    });
  }
  // An HTTP GET from the client to the host beyond the VPS, with a header of
  // `fill` bytes; the body, or the error.
  testlab::ProgramResult fetch(const std::string& path, std::size_t fill = 0) {
    return clientSide->exec(
        {"python3", "-c",
         "import sys, urllib.request\n"
         "request = urllib.request.Request(sys.argv[1], headers={'X-Fill': 'x' * "
         "int(sys.argv[2])})\n"
         "sys.stdout.write(urllib.request.urlopen(request, timeout=20).read().decode())\n",
         "http://" + kInternetHost.description() + path, std::to_string(fill)});
  }
  bool pings() {
    return clientSide
        ->exec({"ping", "-n", "-c", "3", "-i", "0.2", "-W", "2", kInternetHost.description()})
        .ok();
  }
  std::string onServer(const std::string& command) {
    const CommandResult result = vps->run({"bash", "-c", command});
    EXPECT_EQ(result.status, 0) << command << "\n" << result.combinedOutput();
    return result.output;
  }
};

TEST_F(ExitMaskingLab, TheMaskedExitReachesTheInternetAndNothingOnTheLinkLooksLikeWireGuard) {
  const std::string serverAddress = RoutedLab::serverAddress.description();
  testlab::UdpCapture capture(lab->client(), RoutedLab::clientInterface,
                              "udp and host " + serverAddress);
  enable();
  // Connected, and the check of the external address went over TCP through
  // the tunnel and the VPS's NAT to the host beyond: that host saw the VPS.
  ASSERT_TRUE(runUntil([&] {
    return session() && session()->status() == ConnectionStatus::connected &&
           session()->externalIPv4.has_value();
  })) << exitLog();
  EXPECT_EQ(session()->externalIPv4, kVPSOutside) << exitLog();
  ASSERT_TRUE(session()->mask);
  const std::optional<std::uint16_t> relayPort = session()->mask->localPort();
  ASSERT_TRUE(relayPort);
  EXPECT_NE(exitLog().find("Пелорин: маскировка WireGuard, наружу " + serverAddress + ":51820"),
            std::string::npos)
      << exitLog();

  // WireGuard on each side talks to its own half of the masking only: the
  // client's to the relay, the server's to the unmasker's socket for it.
  const std::string serverKey = *server.serverPublicKey;
  EXPECT_EQ(clientSide->exec({"wg", "show", "pelorin-wg", "endpoints"}).output,
            serverKey + "\t127.0.0.1:" + std::to_string(*relayPort) + "\n");
  const std::string clientPublic = *WireGuardKey::publicKey(clientKey);
  const std::string endpoints = onServer("wg show wg0 endpoints");
  EXPECT_TRUE(endpoints.starts_with(clientPublic + "\t127.0.0.1:")) << endpoints;
  EXPECT_EQ(onServer("wg show wg0 latest-handshakes").find(clientPublic + "\t0\n"),
            std::string::npos);

  // Ping and TCP both ways to the host beyond the VPS.
  EXPECT_TRUE(pings());
  const testlab::ProgramResult who = fetch("/");
  EXPECT_EQ(who.output, kVPSOutside.description() + "\n");
  // Full-size segments towards the client, a request of several segments
  // towards the host.
  const testlab::ProgramResult big = fetch("/big", 3000);
  EXPECT_TRUE(big.ok()) << big.output.substr(0, 200);
  EXPECT_TRUE(big.output == bigBody()) << big.output.size() << " bytes";

  const MaskRelayCounters counters = session()->mask->counterValues();
  EXPECT_GT(counters.sentPackets, 0u);
  EXPECT_GT(counters.receivedPackets, 0u);
  EXPECT_EQ(counters.rejectedPackets, 0u);

  // What crossed the client's physical link: masked datagrams only, every
  // one of them the masking of a WireGuard message, none of them anything
  // like WireGuard itself.
  const std::vector<testlab::CapturedDatagram>& datagrams = capture.stop();
  const std::optional<MaskWire::Key> key = MaskWire::deriveKey(serverKey);
  ASSERT_TRUE(key);
  std::size_t toServer = 0, fromServer = 0, initiations = 0;
  std::size_t largestOut = 0, largestIn = 0;
  for (const testlab::CapturedDatagram& datagram : datagrams) {
    SCOPED_TRACE(datagram.source + ":" + std::to_string(datagram.sourcePort) + " > " +
                 datagram.destination + ":" + std::to_string(datagram.destinationPort) + ", " +
                 std::to_string(datagram.payload.size()) + " bytes");
    ASSERT_TRUE(datagram.complete);
    const bool outward = datagram.destination == serverAddress;
    EXPECT_EQ(outward ? datagram.destinationPort : datagram.sourcePort, 51820);
    EXPECT_FALSE(beginsLikeWireGuard(datagram.payload));
    EXPECT_FALSE(MaskWire::isWireGuardShaped(datagram.payload));
    std::vector<std::uint8_t> copy = datagram.payload;
    const auto message = MaskWire::unmask(*key, copy);
    ASSERT_TRUE(message) << "not a masked WireGuard message";
    (outward ? toServer : fromServer) += 1;
    if (outward && (*message)[0] == 1) ++initiations;
    std::size_t& largest = outward ? largestOut : largestIn;
    largest = std::max(largest, message->size());
  }
  EXPECT_GT(toServer, 0u) << capture.messages();
  EXPECT_GT(fromServer, 0u);
  EXPECT_GE(initiations, 1u);
  // Full-size packets in the tunnel both ways: WireGuard adds 32 bytes to a
  // packet of the tunnel's MTU.
  ASSERT_TRUE(session()->mtu);
  const std::size_t fullSize = static_cast<std::size_t>(*session()->mtu) + 32;
  EXPECT_EQ(largestOut, fullSize);
  EXPECT_EQ(largestIn, fullSize);
}

// The server switched to plain WireGuard (another device's run of the
// script asked for it): the masked exit gets no further, and works again
// once its own masking is off too.
TEST_F(ExitMaskingLab, AServerSwitchedToPlainWireGuardStopsTheMaskedExitUntilItSwitchesToo) {
  enable();
  ASSERT_TRUE(connectedThroughTheExit()) << exitLog();
  ASSERT_TRUE(pings());

  WireGuardServerScript::Result switched;
  ASSERT_NO_FATAL_FAILURE(runServerScript(false, true, switched));
  EXPECT_EQ(switched.mask, false);
  EXPECT_EQ(switched.serverPublicKey, server.serverPublicKey);
  EXPECT_EQ(switched.tunnelAddress, server.tunnelAddress);
  EXPECT_EQ(onServer("wg show wg0 listen-port"), "51820\n");
  // WireGuard now drops what the relay masks; nothing comes back.
  EXPECT_FALSE(pings());

  drive([&] { EXPECT_EQ(testlab::switchExit(*engine, kExit, false), HelperResponse::ok()); });
  testlab::UdpCapture capture(lab->client(), RoutedLab::clientInterface,
                              "udp and host " + RoutedLab::serverAddress.description());
  enable(false);
  ASSERT_TRUE(connectedThroughTheExit()) << exitLog();
  EXPECT_EQ(session()->externalIPv4, kVPSOutside);
  EXPECT_FALSE(session()->mask);
  EXPECT_TRUE(pings());
  EXPECT_EQ(clientSide->exec({"wg", "show", "pelorin-wg", "endpoints"}).output,
            *server.serverPublicKey + "\t" + RoutedLab::serverAddress.description() + ":51820\n");
  // Plain WireGuard on the link now, as asked.
  std::size_t plain = 0;
  for (const testlab::CapturedDatagram& datagram : capture.stop()) {
    plain += MaskWire::isWireGuardShaped(datagram.payload) ? 1 : 0;
  }
  EXPECT_GT(plain, 0u);
}

// Nothing leaves the computer past the masked exit from the moment its
// enable is taken, start after start (testlab/engine/exit_start_capture.h
// says what is counted and why): ten starts, switched on as the user's
// switch asks for it, with IPv4 and IPv6 traffic for the internet flowing,
// and a start that ends early (no key yet). The masked tunnel's own
// datagrams cross the link from the relay's socket to the VPS's address and
// port, the profile's endpoint; each start shows WireGuard talking to the
// relay only.
TEST_F(ExitMaskingLab, NothingLeavesPastTheMaskedExitFromTheMomentItsEnableIsTakenStartAfterStart) {
  testlab::ExitStartLab starts{
      .lab = *lab,
      .client = *clientSide,
      .queue = *queue,
      .engine = *engine,
      .blocking = *exitBlocking,
      .profile = profile(),
      .clientKey = clientKey,
      .exitLogPath = parts.paths.logDirectory + "/connection-" + kExit.text() + ".log",
  };
  ASSERT_EQ(starts.profile.endpointHost, RoutedLab::serverAddress.description());
  std::size_t masked = 0;
  starts.checkStart = [&](std::chrono::system_clock::time_point,
                          std::chrono::system_clock::time_point) {
    if (session()->status() != ConnectionStatus::connected) return;
    ASSERT_TRUE(session()->mask);
    const std::optional<std::uint16_t> relayPort = session()->mask->localPort();
    ASSERT_TRUE(relayPort);
    EXPECT_EQ(clientSide->exec({"wg", "show", "pelorin-wg", "endpoints"}).output,
              *server.serverPublicKey + "\t127.0.0.1:" + std::to_string(*relayPort) + "\n");
    ++masked;
  };
  testlab::ExitStartFigures figures;
  ASSERT_NO_FATAL_FAILURE(testlab::captureExitStarts(starts, figures));
  EXPECT_EQ(figures.outside, std::vector<std::size_t>(testlab::exitStartCount, 0));
  EXPECT_EQ(masked, testlab::exitStartCount - 1);
  EXPECT_GT(figures.toServer, 0u);
}

}  // namespace
}  // namespace pelorin::exit_masking_lab_test
