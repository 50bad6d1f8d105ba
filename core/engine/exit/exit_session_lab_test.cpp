// The exit session for real in the routed lab: the engine on the client
// with the Linux network probe, the user-space WireGuard driver
// (wireguard-go and wg from Debian), the real DNS forwarder and the Linux
// route manager; a plain wireguard-go exit server with dnsmasq
// and an address echo behind the router.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/backends/wireguard/wireguard_go_driver.h"
#include "core/crypto/wireguard_key.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/dns/dns_client.h"
#include "core/process/command_outcome.h"
#include "core/socket/unix_socket_connector.h"
#include "core/store/ledger.h"
#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "platform-linux/network/linux_network_probe.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "testlab/daemon/service_process.h"
#include "testlab/dnsmasq_server.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/exit_lab.h"
#include "testlab/engine/exit_session_fixture.h"
#include "testlab/engine/exit_start_capture.h"
#include "testlab/engine/lab_queue_driving.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/fake_system_tool.h"
#include "testlab/http_echo_server.h"
#include "testlab/lab_process.h"
#include "testlab/namespace_worker.h"
#include "testlab/packet_capture.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::exit_session_lab_test {
namespace {

using namespace std::chrono_literals;
using Access = TunnelEngineTestAccess;
using testlab::RoutedLab;

const UUID kExit = *UUID::parse("11111111-2222-4333-8444-555555555555");
const IPv4Address kServerTunnel = IPv4Address::fromOctets(10, 66, 66, 1);
const IPv4Address kClientTunnel = IPv4Address::fromOctets(10, 66, 66, 2);
// A name of the direct zone that the router's DNS answers; the address is
// on no link of the lab.
constexpr const char* kDirectZone = "direct.lab.test";
constexpr const char* kDirectName = "www.direct.lab.test";
const IPv4Address kDirectAddress = IPv4Address::fromOctets(203, 0, 113, 80);

// The real command runner, noting when each command ended: which route
// went in before which answer came back.
class TimedCommands final : public CommandRunning {
 public:
  struct Run {
    std::string line;   // the arguments, joined by spaces
    std::string lines;  // a batch's lines, or the line
    std::chrono::steady_clock::time_point ended;
    std::chrono::system_clock::time_point endedWall;
  };

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override {
    std::string line;
    for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    // A batch's lines are in its file.
    std::string batch = line;
    if (arguments.size() >= 2 && arguments[arguments.size() - 2] == "-batch")
      batch = testlab::readWholeFile(arguments.back());
    if (timesOut(batch)) return CommandOutcome::timedOut(executable, "", timeLimitSeconds);
    CommandResult result = real_.run(executable, arguments, timeLimitSeconds);
    std::lock_guard<std::mutex> guard(lock_);
    runs_.push_back({std::move(line), std::move(batch), std::chrono::steady_clock::now(),
                     std::chrono::system_clock::now()});
    return result;
  }

  // Every run whose line (or batch file) holds the text runs into its time
  // limit, until told otherwise.
  void timeOut(std::optional<std::string> text) {
    std::lock_guard<std::mutex> guard(lock_);
    timesOut_ = std::move(text);
  }

  // The first run whose line (or, with `inBatch`, batch file) holds every
  // piece, of those that ended after `after` (all when none).
  std::optional<Run> first(const std::vector<std::string>& pieces, bool inBatch = false,
                           std::optional<std::chrono::system_clock::time_point> after = {}) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Run& run : runs_) {
      if (after && run.endedWall <= *after) continue;
      const std::string& text = inBatch ? run.lines : run.line;
      if (std::all_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
            return text.find(piece) != std::string::npos;
          }))
        return run;
    }
    return std::nullopt;
  }

 private:
  bool timesOut(const std::string& line) const {
    std::lock_guard<std::mutex> guard(lock_);
    return timesOut_ && line.find(*timesOut_) != std::string::npos;
  }

  PosixCommandRunner real_;
  mutable std::mutex lock_;
  std::vector<Run> runs_;
  std::optional<std::string> timesOut_;
};

struct ExitSessionLab : ::testing::Test {
  LanguageScope language{AppLanguage::ru};
  std::unique_ptr<RoutedLab> lab;
  testlab::EngineLab parts;
  std::unique_ptr<testlab::NamespaceWorker> clientSide;
  std::unique_ptr<testlab::NamespaceWorker> serverSide;
  std::unique_ptr<testlab::WireGuardExitServer> exitServer;
  std::unique_ptr<testlab::DnsmasqServer> exitDNS;
  std::unique_ptr<testlab::HttpEchoServer> echo;
  std::unique_ptr<testlab::FakeSystemTool> nmcli;
  std::shared_ptr<LinuxRouteManager> routes;
  std::shared_ptr<TimedCommands> routeCommands = std::make_shared<TimedCommands>();
  std::shared_ptr<testlab::TimedExitBlocking> exitBlocking =
      std::make_shared<testlab::TimedExitBlocking>();
  std::shared_ptr<VirtualWorkQueue> queue;
  std::shared_ptr<TunnelEngine> engine;
  const std::string clientKey = WireGuardKey::generatePrivateKey();
  const std::string serverKey = WireGuardKey::generatePrivateKey();

  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE_TOOL("wireguard-go");
    PELORIN_REQUIRE_TOOL("wg");
    PELORIN_REQUIRE_TOOL("dnsmasq");
    PELORIN_REQUIRE_TOOL("python3");
    RoutedLab::Options options;
    options.clientMTU = clientMTU();
    options.records = {{kDirectName, kDirectAddress}};
    lab = std::make_unique<RoutedLab>(options);
    clientSide =
        std::make_unique<testlab::NamespaceWorker>(lab->client(), std::vector<std::string>{"/run"});
    serverSide =
        std::make_unique<testlab::NamespaceWorker>(lab->server(), std::vector<std::string>{"/run"});
    startServer();
    makeEngine();
  }

  virtual int clientMTU() const { return 1500; }

  void TearDown() override {
    if (engine) {
      drive([&] {
        if (session()) testlab::switchExit(*engine, kExit, false);
      });
      engine.reset();
    }
    queue.reset();
    echo.reset();
    exitDNS.reset();
    exitServer.reset();
    serverSide.reset();
    clientSide.reset();
  }

  // The exit server: wireguard-go with the client as its one peer, dnsmasq
  // on its tunnel address (echo.lab.test), and an address echo behind it.
  void startServer() {
    exitServer = std::make_unique<testlab::WireGuardExitServer>(
        *serverSide, parts.root.file("server.log"), serverKey, *WireGuardKey::publicKey(clientKey));
    testlab::DnsRecords records;
    records.addresses = {{"echo.lab.test", kServerTunnel}};
    records.localZones = {"lab.test"};
    exitDNS = std::make_unique<testlab::DnsmasqServer>(lab->server(), kServerTunnel, 53, records);
    echo = std::make_unique<testlab::HttpEchoServer>(lab->server(), kServerTunnel, 80);
  }

  void makeEngine() {
    testlab::LabExitServices services =
        testlab::labExitServices(parts, routeCommands, exitBlocking);
    // The computer's IPv6 switches for real, in the client's namespace,
    // where the engine runs.
    testlab::switchIPv6ForReal(services, parts);
    nmcli = std::move(services.nmcli);
    routes = services.routes;
    queue = std::make_shared<VirtualWorkQueue>();
    engine = TunnelEngine::make(EngineEnvironment::make(std::move(services.members)), parts.logs,
                                "lab", queue);
  }

  // Runs the block and the queue's due work on the client's thread.
  template <typename Work>
  void drive(Work work) {
    testlab::driveQueue(*clientSide, *queue, work);
  }
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    return testlab::advanceQueueUntil(*clientSide, *queue, condition, limit);
  }

  void enable(const std::vector<std::string>& directDomains = {}) {
    const ExitProfile profile = testlab::labExitProfile(kExit, *WireGuardKey::publicKey(serverKey));
    drive([&] {
      Access::configuration(*engine).exits = {profile};
      Access::configuration(*engine).directList.domains = directDomains;
      Access::secrets(*engine).exits[kExit] = ExitSecrets{clientKey, ""};
      EXPECT_EQ(testlab::switchExit(*engine, kExit, true), HelperResponse::ok());
    });
  }
  std::shared_ptr<ExitSession> session() { return engine->exitSessions().current(); }
  std::string exitLog() {
    return testlab::readWholeFile(parts.paths.logDirectory + "/connection-" + kExit.text() +
                                  ".log");
  }
  std::string watchdog() {
    return testlab::readWholeFile(parts.paths.logDirectory + "/watchdog.log");
  }
  // The overlay table's route for the address, empty when it has none.
  std::string overlayRoute(IPv4Address address) {
    std::istringstream table(
        clientSide->exec({"ip", "-4", "route", "show", "table", "5200"}).output);
    std::string line;
    while (std::getline(table, line)) {
      if (line.starts_with(address.description() + " ")) return line;
    }
    return {};
  }
  std::string clientRoutes() {
    return clientSide->exec({"ip", "-4", "route", "show", "table", "all"}).output;
  }
  void giveClientIPv6() { testlab::giveClientIPv6(*lab, *clientSide); }
  // Everything of the client's network a start may change: its addresses,
  // the routes of every table in both families, the rules, the links and
  // the IPv6 switches.
  std::string networkPicture() {
    return testlab::networkDump(lab->client()) +
           clientSide->execOrThrow({"ip", "-o", "address", "show"}) +
           clientSide->execOrThrow({"sysctl", "net.ipv6.conf.client0.disable_ipv6"});
  }
  std::string fromClient() { return testlab::fromClient(*clientSide); }
  testlab::BackgroundProgram ipv6Traffic(const char* interval = "0.1") {
    return testlab::ipv6Traffic(*clientSide, interval);
  }
};

using testlab::secondsOfDay;
using testlab::stayOnTheLink;

TEST_F(ExitSessionLab, TheExitConnectsThroughWireGuardGoAndRetriesWhenItIsKilled) {
  enable();
  ASSERT_TRUE(runUntil([&] {
    return session() && session()->status() == ConnectionStatus::connected &&
           session()->externalIPv4.has_value();
  })) << exitLog();
  std::shared_ptr<ExitSession> exit = session();
  // The tunnel's halves went in front of the block: nothing was taken out
  // on the way up.
  const std::optional<TimedCommands::Run> deleted = routeCommands->first({" del "});
  EXPECT_FALSE(deleted) << deleted->line;
  EXPECT_EQ(exit->utun(), "pelorin-wg");
  EXPECT_EQ(exit->externalIPv4, kClientTunnel);
  EXPECT_EQ(exit->dnsMode, ExitDNSMode::relay);
  const std::string table = clientRoutes();
  EXPECT_NE(table.find("0.0.0.0/1 dev pelorin-wg"), std::string::npos) << table;
  EXPECT_NE(table.find("128.0.0.0/1 dev pelorin-wg"), std::string::npos) << table;
  EXPECT_NE(table.find("198.51.100.2 via 192.0.2.1"), std::string::npos) << table;
  const std::string log = exitLog();
  EXPECT_NE(log.find("Пелорин: pelorin-wg 10.66.66.2/32, MTU 1420; 0.0.0.0/1 и 128.0.0.0/1 через "
                     "pelorin-wg"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Пелорин: внешний IPv4 через выход: 10.66.66.2"), std::string::npos);
  EXPECT_NE(watchdog().find("рукопожатие с 198.51.100.2, pelorin-wg"), std::string::npos);
  // The relay answers through the tunnel from the exit's DNS.
  testlab::ProgramResult dig =
      clientSide->exec({"dig", "+short", "+time=2", "+tries=1", "@127.0.0.1", "echo.lab.test"});
  EXPECT_NE(dig.output.find("10.66.66.1"), std::string::npos) << dig.output;
  EXPECT_NE(exitDNS->log().find("from 10.66.66.2"), std::string::npos) << exitDNS->log();

  // wireguard-go killed: the exit retries after 2 s with its record.
  const std::int32_t pid = exit->process()->processIdentifier();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(runUntil([&] { return session()->phase() == SessionPhase::waitingRetry; }));
  EXPECT_NE(watchdog().find("wireguard-go завершился (код"), std::string::npos) << watchdog();
  EXPECT_NE(watchdog().find("жёсткий перезапуск через 2 с, попытка 1"), std::string::npos);
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }))
      << exitLog();
}

TEST_F(ExitSessionLab, ADirectNameIsRoutedPastTheExitBeforeItsAnswerComesBack) {
  enable({kDirectZone});
  ASSERT_TRUE(runUntil([&] {
    return session() && session()->status() == ConnectionStatus::connected &&
           session()->dnsMode == ExitDNSMode::relay && engine->exitSessions().exitDNSRunning();
  })) << exitLog();
  // The query goes to the relay from the client's own resolver; the engine's
  // queue does not run until the answer is in, so a route in the table by
  // then came from the relay's own hand-off.
  DNSLookup lookup;
  const auto answered = clientSide->call([&] {
    lookup =
        DNSClient::query(kDirectName, IPv4Address::fromOctets(127, 0, 0, 1), 53, std::nullopt, 5);
    return std::chrono::steady_clock::now();
  });
  ASSERT_EQ(lookup.status, DNSLookup::Status::ok) << lookup.detail.value_or("");
  EXPECT_EQ(lookup.addresses, std::vector<IPv4Address>{kDirectAddress});
  const std::optional<TimedCommands::Run> added =
      routeCommands->first({"route", kDirectAddress.description() + "/32", "table 5200"});
  ASSERT_TRUE(added);
  EXPECT_LT(added->ended, answered) << added->line;
  const std::string line = overlayRoute(kDirectAddress);
  EXPECT_NE(line.find("via 192.0.2.1 dev client0"), std::string::npos) << line;
  EXPECT_NE(line.find("proto 157"), std::string::npos) << line;
  // The name went to the physical network's DNS, never to the exit's.
  EXPECT_EQ(exitDNS->log().find(kDirectName), std::string::npos) << exitDNS->log();
  const std::string road = clientSide->exec({"ip", "-4", "route", "get", "203.0.113.80"}).output;
  EXPECT_NE(road.find("via 192.0.2.1 dev client0"), std::string::npos) << road;

  // The queue's pass takes the answer: its log line, and the route in the
  // ledger on disk.
  ASSERT_TRUE(runUntil([&] {
    return exitLog().find(
               "Пелорин: прямо в интернет: www.direct.lab.test → 203.0.113.80 через "
               "роутер, мимо выхода") != std::string::npos;
  })) << exitLog();
  const RouteSpec direct{*IPv4Network::checked(kDirectAddress, 32),
                         RouteSpec::Target::gateway(RoutedLab::routerClientAddress)};
  EXPECT_TRUE(runUntil([&] {
    const std::vector<RouteSpec> saved =
        Ledger::decode(testlab::readWholeFile(parts.stateFile("ledger.json"))).routes;
    return std::find(saved.begin(), saved.end(), direct) != saved.end();
  })) << testlab::readWholeFile(parts.stateFile("ledger.json"));
  EXPECT_NE(overlayRoute(kDirectAddress).find("via 192.0.2.1 dev client0"), std::string::npos);
}

// Datagrams for the internet from the client, one every 100 µs, each going
// where the kernel routes it at that moment; those the kernel refuses for
// want of a route (a block standing in front of that route) are counted.
class InternetSender {
 public:
  struct Counts {
    std::size_t taken = 0;
    std::size_t refused = 0;
  };

  // The socket is opened on the client's thread, so it lives in the
  // client's namespace; the datagrams go from a thread of their own.
  explicit InternetSender(testlab::NamespaceWorker& client)
      : socket_(client.call([] { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); })) {
    if (socket_ < 0) throw std::runtime_error("no UDP socket in the client's namespace");
    thread_ = std::thread([this] {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(9);
      to.sin_addr.s_addr = htonl(IPv4Address::fromOctets(203, 0, 113, 50).value);
      const char datagram[] = "pelorin";
      while (!stopping_) {
        const ssize_t sent = ::sendto(socket_, datagram, sizeof datagram, 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent >= 0) {
          ++counts_.taken;
        } else if (errno == EHOSTUNREACH || errno == ENETUNREACH) {
          ++counts_.refused;
        }
        std::this_thread::sleep_for(100us);
      }
    });
  }
  ~InternetSender() {
    stop();
    ::close(socket_);
  }
  InternetSender(const InternetSender&) = delete;
  InternetSender& operator=(const InternetSender&) = delete;

  Counts stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return counts_;
  }

 private:
  const int socket_;
  std::atomic<bool> stopping_{false};
  Counts counts_;
  std::thread thread_;
};

// A foreign tunnel that holds the whole internet, by the default route or
// by both halves, with IPv6 of its own on the physical link (a static
// address, its on-link route and a default route): the start is refused
// with its reason, no retry follows, and the client's addresses, routes of
// every table in both families, rules, links and IPv6 switches are exactly
// as before the enable. Datagrams through the foreign tunnel every 100 µs
// all along counts the datagrams the kernel refused on their way while the
// start ran (the block's halves stand in front of a foreign default route
// for as long as they stand; behind foreign halves they never win); the
// figure is printed.
TEST_F(ExitSessionLab, AForeignFullTunnelIsRefusedAndLeavesTheNetworkExactlyAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> routes;  // ip's arguments
    const char* reason;
  };
  const std::vector<Case> cases{
      {"the default route",
       {{"ip", "route", "prepend", "default", "dev", "tun9"}},
       "чужой VPN держит маршрут default → tun9"},
      {"both halves",
       {{"ip", "route", "add", "0.0.0.0/1", "dev", "tun9"},
        {"ip", "route", "add", "128.0.0.0/1", "dev", "tun9"}},
       "чужой VPN держит маршрут 0.0.0.0/1 → tun9, 128.0.0.0/1 → tun9"},
  };
  // The kernel adds the link-local address's route a moment after the link
  // comes up; the picture before is taken once it has.
  ASSERT_TRUE(testlab::waitUntil([&] {
    return clientSide->exec({"ip", "-6", "route", "show", "table", "local"})
               .output.find("local fe80::") != std::string::npos;
  }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lab->addTun(RoutedLab::Role::client, "tun9",
                IPv4Subnet{IPv4Address::fromOctets(10, 9, 9, 2), 24});
    for (const std::vector<std::string>& route : c.routes) clientSide->execOrThrow(route);
    giveClientIPv6();
    const std::string before = networkPicture();
    ASSERT_NE(before.find("2001:db8:1::2/64"), std::string::npos) << before;
    InternetSender traffic(*clientSide);
    runUntil([] { return false; }, 200ms);

    enable();
    std::shared_ptr<ExitSession> exit = session();
    EXPECT_EQ(exit->status(), ConnectionStatus::foreignVPNConflict);
    EXPECT_EQ(exit->detail, std::string("Выключите VPN, который забирает весь интернет: ") +
                                c.reason +
                                ". Два полных туннеля спорят за одни и те же маршруты, поэтому "
                                "Пелорин выход не включает.");
    runUntil([] { return false; }, 1s);
    EXPECT_EQ(session()->status(), ConnectionStatus::foreignVPNConflict);
    EXPECT_NE(clientSide->exec({"ip", "link", "show", "pelorin-wg"}).status, 0);
    const InternetSender::Counts sent = traffic.stop();
    EXPECT_GT(sent.taken, 0u);
    // Whatever changed would show by now: an IPv6 switched off and on again
    // gets its link-local address back within a second or two.
    testlab::waitUntil([&] { return networkPicture() == before; }, 3s);
    EXPECT_EQ(networkPicture(), before);
    std::cout << c.name << ": of " << sent.taken + sent.refused
              << " datagrams through the foreign tunnel, " << sent.refused
              << " refused while the start ran\n";

    drive([&] { EXPECT_EQ(testlab::switchExit(*engine, kExit, false), HelperResponse::ok()); });
    clientSide->execOrThrow({"ip", "link", "del", "tun9"});
  }
}

TEST_F(ExitSessionLab, AHalfThatTimesOutIsRetriedAndNotAForeignVPN) {
  // ip runs into its time limit on the tunnel's halves: nothing else holds
  // them, so the exit tries again instead of blaming another VPN.
  routeCommands->timeOut("0.0.0.0/1 dev pelorin-wg");
  enable();
  ASSERT_TRUE(runUntil([&] {
    return exitLog().find("маршрут 0.0.0.0/1 → pelorin-wg не встал") != std::string::npos;
  })) << exitLog();
  EXPECT_NE(session()->status(), ConnectionStatus::foreignVPNConflict);
  EXPECT_EQ(exitLog().find("конфликт с чужим VPN"), std::string::npos) << exitLog();
  ASSERT_TRUE(runUntil([&] { return session()->phase() == SessionPhase::waitingRetry; }))
      << exitLog();
  EXPECT_NE(watchdog().find("жёсткий перезапуск через 2 с, попытка 1"), std::string::npos)
      << watchdog();
  // While it waits, the block holds the internet back.
  const std::string blocked = clientSide->exec({"ip", "-4", "route", "get", "203.0.113.50"}).output;
  EXPECT_NE(blocked.find("No route to host"), std::string::npos) << blocked;
  routeCommands->timeOut(std::nullopt);
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }))
      << exitLog();
  const std::string back = clientSide->exec({"ip", "-4", "route", "get", "203.0.113.50"}).output;
  EXPECT_NE(back.find("dev pelorin-wg"), std::string::npos) << back;
}

TEST_F(ExitSessionLab, APortTakenByAnotherResolverLeavesDirectDNSWithTheWarning) {
  testlab::DnsmasqServer other(lab->client(), IPv4Address::fromOctets(127, 0, 0, 1), 53, {});
  enable();
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }));
  EXPECT_EQ(session()->dnsMode, ExitDNSMode::direct);
  EXPECT_EQ(session()->dnsWarning,
            "Локальный DNS-ретранслятор не запустился: порт 53 занят: Address already in use. DNS "
            "идёт напрямую к 10.66.66.1, возможны паузы при открытии сайтов.");
}

TEST_F(ExitSessionLab, NothingLeavesPastTheTunnelThroughARestartAndANetworkChange) {
  PELORIN_REQUIRE_TOOL("tcpdump");
  giveClientIPv6();
  enable();
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }));
  // Everything the client sends on its physical link, seen from the router.
  testlab::PacketCapture capture(lab->router(), RoutedLab::routerClientInterface, fromClient());
  // Traffic for the internet all along: a ping every 0.1 s, and one over IPv6.
  testlab::BackgroundProgram traffic = clientSide->call([] {
    return testlab::BackgroundProgram({"ping", "-n", "-i", "0.1", "203.0.113.50"});
  });
  testlab::BackgroundProgram traffic6 = ipv6Traffic();
  runUntil([] { return false; }, 1s);
  drive([&] { engine->exitSessions().restartExit(engine->exitSessions().current()); });
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }));
  drive(
      [&] { engine->exitSessions().exitPhysicalNetworkChanged(engine->exitSessions().current()); });
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }));
  runUntil([] { return false; }, 1s);
  traffic.stop();
  traffic6.stop();
  const std::vector<testlab::CapturedPacket>& packets = capture.stop();
  std::size_t toServer = 0;
  for (const testlab::CapturedPacket& packet : packets) {
    EXPECT_NE(packet.etherType, "IPv6") << packet.line;
    const std::string to = packet.destinationAddress();
    EXPECT_TRUE(to == "198.51.100.2" || to == "192.0.2.1") << packet.line;
    if (to == "198.51.100.2") ++toServer;
  }
  EXPECT_GT(toServer, 0u) << capture.output();
}

TEST_F(ExitSessionLab, IPv6GoesOffWithTheBlockBeforeTheExitStarts) {
  PELORIN_REQUIRE_TOOL("tcpdump");
  giveClientIPv6();
  testlab::PacketCapture capture(lab->router(), RoutedLab::routerClientInterface, fromClient());
  // IPv6 flows before the exit is switched on: a ping every 20 ms.
  testlab::BackgroundProgram traffic6 = ipv6Traffic("0.02");
  ASSERT_TRUE(testlab::waitUntil([&] {
    return capture.output().find("2001:db8:1::2 > 2001:db8:2::50") != std::string::npos;
  })) << capture.output();
  const auto sent = std::chrono::system_clock::now();
  enable();
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }));
  runUntil([] { return false; }, 1s);
  traffic6.stop();
  // From the moment the block is in, no IPv6 frame leaves either: its own
  // halves hold IPv6 back until it is off on the link, and then go.
  const std::optional<std::chrono::system_clock::time_point> block =
      exitBlocking->raisedAfter(sent);
  ASSERT_TRUE(block);
  ASSERT_TRUE(exitBlocking->liftedAfter(*block));
  EXPECT_EQ(lab->client().execOrThrow({"ip", "-6", "route", "show", "proto", "157"}), "");
  const double blocked = secondsOfDay(*block);
  std::size_t before = 0;
  for (const testlab::CapturedPacket& packet : capture.stop()) {
    if (packet.etherType != "IPv6" || stayOnTheLink(packet)) continue;
    if (secondsOfDay(packet.line) <= blocked) {
      ++before;
      continue;
    }
    ADD_FAILURE() << "left after the block went in: " << packet.line;
  }
  EXPECT_GT(before, 0u) << capture.output();
}

TEST_F(ExitSessionLab, NothingLeavesFromTheBlockAfterAKilledWireGuardGoUntilTheExitIsBack) {
  PELORIN_REQUIRE_TOOL("tcpdump");
  // The kernel adds the link-local address's route a moment after the link
  // comes up; the dump before is taken once it has.
  ASSERT_TRUE(testlab::waitUntil([&] {
    return clientSide->exec({"ip", "-6", "route", "show", "table", "local"})
               .output.find("local fe80::") != std::string::npos;
  }));
  // The link's static IPv6 set-up outlives the exit: the picture before
  // holds it, and so must the picture after.
  giveClientIPv6();
  const std::string before = testlab::networkDump(lab->client());
  ASSERT_NE(before.find("default via 2001:db8:1::1"), std::string::npos) << before;
  enable();
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }));
  // The block stands behind the tunnel's halves all along.
  const std::string connected =
      clientSide->exec({"ip", "-4", "route", "show", "table", "main"}).output;
  EXPECT_NE(connected.find("0.0.0.0/1 dev pelorin-wg proto 157"), std::string::npos) << connected;
  EXPECT_NE(connected.find("unreachable 0.0.0.0/1 proto 157 metric 5200"), std::string::npos)
      << connected;
  EXPECT_NE(connected.find("unreachable 128.0.0.0/1 proto 157 metric 5200"), std::string::npos)
      << connected;

  // Everything the client sends on its physical link, from before the kill
  // until the exit is back, with traffic for the internet all along.
  testlab::PacketCapture capture(lab->router(), RoutedLab::routerClientInterface, fromClient());
  testlab::BackgroundProgram traffic = clientSide->call([] {
    return testlab::BackgroundProgram({"ping", "-n", "-i", "0.1", "203.0.113.50"});
  });
  testlab::BackgroundProgram traffic6 = ipv6Traffic();
  runUntil([] { return false; }, 1s);
  ::kill(session()->process()->processIdentifier(), SIGKILL);
  // The kernel drops the halves with the interface; the block takes over
  // at once, before the engine has even learnt of the end.
  ASSERT_TRUE(testlab::waitUntil([&] {
    return clientSide->exec({"ip", "link", "show", "pelorin-wg"}).status != 0;
  }));
  const std::string dropped = clientSide->exec({"ip", "-4", "route", "get", "203.0.113.50"}).output;
  EXPECT_NE(dropped.find("No route to host"), std::string::npos) << dropped;
  ASSERT_TRUE(runUntil([&] { return session()->phase() == SessionPhase::waitingRetry; }));
  ASSERT_TRUE(runUntil([&] { return session()->status() == ConnectionStatus::connected; }))
      << exitLog();
  runUntil([] { return false; }, 1s);
  traffic.stop();
  traffic6.stop();
  std::size_t toServer = 0;
  for (const testlab::CapturedPacket& packet : capture.stop()) {
    EXPECT_NE(packet.etherType, "IPv6") << packet.line;
    const std::string to = packet.destinationAddress();
    EXPECT_TRUE(to == "198.51.100.2" || to == "192.0.2.1") << packet.line;
    if (to == "198.51.100.2") ++toServer;
  }
  // The tunnel came back and carried the pings again, in front of the block.
  EXPECT_GT(toServer, 0u) << capture.output();
  const std::string back = clientSide->exec({"ip", "-4", "route", "get", "203.0.113.50"}).output;
  EXPECT_NE(back.find("dev pelorin-wg"), std::string::npos) << back;

  // Switched off, the exit leaves the tables and rules as they were.
  drive([&] { EXPECT_EQ(testlab::switchExit(*engine, kExit, false), HelperResponse::ok()); });
  testlab::waitUntil([&] { return testlab::networkDump(lab->client()) == before; });
  EXPECT_EQ(testlab::networkDump(lab->client()), before);
}

// Nothing leaves the computer past the exit from the moment its enable is
// taken, start after start (testlab/engine/exit_start_capture.h says what
// is counted and why): ten starts, switched on as the user's switch asks
// for it, with IPv4 and IPv6 traffic for the internet flowing, and a start
// that ends early (no key yet). The enable puts the block in before
// anything else (the engine's test shows nothing done before it; here it
// stands before the start's first reading of the table has come back),
// straight through the kernel, IPv6's own halves with it.
TEST_F(ExitSessionLab, NothingLeavesPastTheExitFromTheMomentItsEnableIsTakenStartAfterStart) {
  PELORIN_REQUIRE_TOOL("tcpdump");
  testlab::ExitStartLab starts{
      .lab = *lab,
      .client = *clientSide,
      .queue = *queue,
      .engine = *engine,
      .blocking = *exitBlocking,
      .profile = testlab::labExitProfile(kExit, *WireGuardKey::publicKey(serverKey)),
      .clientKey = clientKey,
      .exitLogPath = parts.paths.logDirectory + "/connection-" + kExit.text() + ".log",
  };
  // The block is the first thing the enable does: before the start's first
  // reading of the routing table has come back.
  starts.checkStart = [&](std::chrono::system_clock::time_point sent,
                          std::chrono::system_clock::time_point block) {
    const std::optional<TimedCommands::Run> reading =
        routeCommands->first({"route", "show", "table", "all"}, false, sent);
    ASSERT_TRUE(reading);
    EXPECT_LT(block, reading->endedWall);
  };
  testlab::ExitStartFigures figures;
  ASSERT_NO_FATAL_FAILURE(testlab::captureExitStarts(starts, figures));
  EXPECT_EQ(figures.outside, std::vector<std::size_t>(testlab::exitStartCount, 0));
  EXPECT_GT(figures.toServer, 0u);
}

struct ExitSessionNarrowLab : ExitSessionLab {
  int clientMTU() const override { return 1400; }
};

TEST_F(ExitSessionNarrowLab, A1400ByteRouterLinkGivesTheComputedTunnelMTU) {
  enable();
  // 1400 bytes pass, 1405 do not: the search ends at 1398, and 1398 less
  // the 60 bytes of WireGuard, cut to a multiple of 16, is 1328.
  ASSERT_TRUE(runUntil([&] { return session() && session()->mtu == 1328; }, 90s)) << exitLog();
  ASSERT_TRUE(session()->pathMTU);
  EXPECT_EQ(session()->pathMTU->limit, 1398);
  const std::string link = clientSide->exec({"ip", "link", "show", "pelorin-wg"}).output;
  EXPECT_NE(link.find("mtu 1328"), std::string::npos) << link;
  EXPECT_NE(exitLog().find("путь до VPS пропускает пакеты не больше 1398 байт: MTU туннеля 1328 "
                           "вместо 1420 из профиля"),
            std::string::npos);
}

}  // namespace
}  // namespace pelorin::exit_session_lab_test
