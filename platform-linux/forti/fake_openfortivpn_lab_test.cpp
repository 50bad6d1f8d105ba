/*
 * Runs the fake openfortivpn as a real child process inside a network namespace and checks its log
 * events, its exit status and the ppp0 it creates or leaves behind. The user name given to start()
 * picks the scenario the fake plays. start() builds the command line with the real backend,
 * launches it through the preflight launcher and returns a recorder that turns output lines into
 * events. The child runs on its own, so a test first waits on the recorder for an event or the
 * exit, and only then looks at interfaces, files or the full event list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/dns/dns_client.h"
#include "core/forti/openfortivpn_backend.h"
#include "platform-linux/process/linux_preflight_launcher.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "testlab/forti/forti_run_recorder.h"
#include "testlab/network_namespace.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::fake_openfortivpn_lab_test {
namespace {

namespace fs = std::filesystem;
using Kind = FortiLogEvent::Kind;

// The fake installed where the daemon's openfortivpn lives, under a test root,
// and started through the engine's launchers inside a lab namespace.
struct FakeOpenFortiVPNLab {
  // Declared first because program and device are built from it. Members are destroyed in reverse
  // order, so the directory also outlasts the namespace and the process handle.
  testlab::TempDirectory root;
  testlab::NetworkNamespace client;
  std::string program = root.file("usr/lib/pelorin/openfortivpn");
  std::string device = root.file("dev/ppp");
  std::shared_ptr<ManagedProcess> process;

  FakeOpenFortiVPNLab() {
    fs::create_directories(root.path() / "usr/lib/pelorin");
    fs::create_directories(root.path() / "dev");
    // Each lab gets its own copy because the fake keeps its files beside the program, under
    // openfortivpn.d: run records, scenarios and the cue. Two labs therefore do not see each
    // other's files.
    fs::copy_file(PELORIN_FAKE_OPENFORTIVPN, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    testlab::writeWholeFile(device, "");  // stands for /dev/ppp, which this kernel lacks
  }

  ~FakeOpenFortiVPNLab() {
    // Null until start() has run. Some tests, such as the silent gateway, leave the fake running,
    // and this ends it while the namespace and the directory still exist.
    if (process) process->kill();
  }

  // Builds a fresh backend on each call. It serves both to launch the fake and, in the first test,
  // to work out the arguments that launch should have had.
  OpenFortiVPNBackend backend() const {
    return OpenFortiVPNBackend(
        program, "/etc/ssl/certs/ca-certificates.crt", [] { return std::optional<bool>(); }, true);
  }

  // May be called again on the same lab once the earlier run has ended: process then means the
  // newest run, while the caller still holds the earlier recorder.
  std::shared_ptr<testlab::FortiRunRecorder> start(const std::string& username,
                                                   const std::string& password,
                                                   std::vector<std::string> trusted = {}) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.host = "gw.corp.test";
    profile.port = 10443;
    profile.username = username;
    // The spaces are deliberate: the first test expects the arguments of a profile whose realm is
    // plain "staff", so they have to be trimmed on the way to the command line.
    profile.realm = " staff ";
    profile.trustedCertificates = std::move(trusted);
    const OpenFortiVPNBackend openfortivpn = backend();
    // No configuration is expected for this profile. The password travels on standard input
    // instead, as the run record in the first test shows.
    EXPECT_EQ(openfortivpn.makeConfiguration(profile, password), std::nullopt);
    const LaunchRequest request =
        openfortivpn.launchRequest(profile, password, IPv4Address::fromOctets(198, 51, 100, 7));
    LinuxPreflightLauncher::Settings settings;
    settings.pppDevice = device;
    LinuxPreflightLauncher launcher(std::make_shared<PosixProcessLauncher>(),
                                    std::make_shared<testlab::FakeCommandRunner>(), settings);
    // Made before the launch because its handlers are passed to it, so the first lines of a fast
    // scenario are recorded too.
    auto recorder = std::make_shared<testlab::FortiRunRecorder>(openfortivpn.makeOutputParser());
    // A Linux child starts in the network namespace of the thread that creates it, so the launch
    // itself has to happen inside the client namespace for ppp0 to appear there.
    client.run([&] {
      process = launcher.launch(request, recorder->lineHandler(), recorder->exitHandler());
    });
    return recorder;
  }

  // Reads what the fake noted about its own start, in a file named after its process id. Needs a
  // launched process that has got far enough to write it; the caller waits for the tunnel first.
  // The record holds the password from standard input, hence the check for mode 0600.
  nlohmann::json runRecord() const {
    const std::string path =
        program + ".d/runs/" + std::to_string(process->processIdentifier()) + ".json";
    EXPECT_EQ(testlab::fileMode(path), 0600u);
    return nlohmann::json::parse(testlab::readWholeFile(path));
  }

  // Uses exec and not execOrThrow: `ip` failing on an unknown name is an ordinary "no" here.
  bool hasInterface(const std::string& name) const {
    return client.exec({"ip", "link", "show", name}).ok();
  }
};

TEST(FakeOpenFortiVPNLab, BringsUpATunnelThatAnswersPingAndDNS) {
  PELORIN_REQUIRE_ROOT();
  FakeOpenFortiVPNLab lab;
  auto run = lab.start("ok", "p@ss w0rd");
  ASSERT_TRUE(run->waitForEvent(Kind::tunnelUp, 10)) << ::testing::PrintToString(run->lines());

  const nlohmann::json record = lab.runRecord();
  // The expected arguments come from a profile with a trimmed realm and an empty password.
  // Equality thus also shows that the password has no influence on the command line.
  EXPECT_EQ(record["argv"].get<std::vector<std::string>>(),
            lab.backend()
                .launchRequest(
                    [] {
                      InternalProfile p = InternalProfile::makeNew();
                      p.host = "gw.corp.test";
                      p.port = 10443;
                      p.username = "ok";
                      p.realm = "staff";
                      return p;
                    }(),
                    "", IPv4Address::fromOctets(198, 51, 100, 7))
                .arguments);
  EXPECT_EQ(record["stdin"], "p@ss w0rd\n");
  // Other users can normally read a process's command line in /proc. Searching for "p@ss" alone
  // also catches a password split at its space.
  const std::string commandLine = testlab::readWholeFile(
      "/proc/" + std::to_string(lab.process->processIdentifier()) + "/cmdline");
  EXPECT_EQ(commandLine.find("p@ss"), std::string::npos);

  EXPECT_NE(lab.client.execOrThrow({"ip", "-4", "addr", "show", "dev", "ppp0"})
                .find("10.212.134.200 peer 169.254.2.1"),
            std::string::npos);
  EXPECT_TRUE(lab.client.exec({"ping", "-c", "2", "-W", "2", "-I", "ppp0", "169.254.2.1"}).ok());
  // The DNS server is not the tunnel's peer address, so it gets a host route of its own into ppp0.
  lab.client.execOrThrow({"ip", "route", "add", "10.0.0.53/32", "dev", "ppp0"});
  DNSLookup lookup;
  lab.client.run([&] {
    lookup = DNSClient::query("intranet.corp.test", IPv4Address::fromOctets(10, 0, 0, 53), 53,
                              "ppp0", 3);
  });
  EXPECT_EQ(lookup.status, DNSLookup::Status::ok) << lookup.detail.value_or("");
  EXPECT_EQ(lookup.addresses, std::vector<IPv4Address>{IPv4Address::fromOctets(10, 0, 0, 80)});

  lab.process->terminate();
  EXPECT_EQ(run->waitForExit(10), 0);
  // Compared after the exit, when the list is complete. The order counts: a requested stop takes
  // the interface down, closes the connection and logs out, with no connectionLost or error and
  // status 0.
  EXPECT_EQ(run->kinds(),
            (std::vector<Kind>{Kind::connectedToGateway, Kind::authenticated, Kind::vpnAllocated,
                               Kind::addresses, Kind::negotiationComplete, Kind::interfaceUp,
                               Kind::tunnelUp, Kind::interfaceDown, Kind::closedConnection,
                               Kind::loggedOut}));
  EXPECT_FALSE(lab.hasInterface("ppp0"));
}

TEST(FakeOpenFortiVPNLab, PlaysTheRecordedFailures) {
  PELORIN_REQUIRE_ROOT();
  // One scenario with its complete, ordered list of events and the exit status it ends with.
  struct Case {
    std::string username;
    std::vector<Kind> kinds;
    std::int32_t status;
  };
  // The two lost tunnels share their first seven events and then differ in order. With kick-1 the
  // interface goes down before the one connectionLost; with peer-dead-1 the loss and its error
  // come first and are repeated after interfaceDown, which makes 14 events against 12.
  const std::vector<Case> cases{
      {"kick-1",
       {Kind::connectedToGateway, Kind::authenticated, Kind::vpnAllocated, Kind::addresses,
        Kind::negotiationComplete, Kind::interfaceUp, Kind::tunnelUp, Kind::interfaceDown,
        Kind::connectionLost, Kind::error, Kind::closedConnection, Kind::loggedOut},
       1},
      {"peer-dead-1",
       {Kind::connectedToGateway, Kind::authenticated, Kind::vpnAllocated, Kind::addresses,
        Kind::negotiationComplete, Kind::interfaceUp, Kind::tunnelUp, Kind::connectionLost,
        Kind::error, Kind::interfaceDown, Kind::connectionLost, Kind::error, Kind::closedConnection,
        Kind::loggedOut},
       1},
      {"badpass",
       {Kind::connectedToGateway, Kind::authFailed, Kind::closedConnection, Kind::loggedOut},
       1},
      {"otp",
       {Kind::connectedToGateway, Kind::otpRequired, Kind::authFailed, Kind::closedConnection,
        Kind::loggedOut},
       1},
      {"cert", {Kind::certificateRejected, Kind::certificateUntrusted, Kind::closedConnection}, 1},
      {"notroot", {Kind::notRoot}, 1},
      {"exit-7", {}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username);
    // A new lab for each case, so an interface or file left by one scenario cannot affect the
    // next.
    FakeOpenFortiVPNLab lab;
    auto run = lab.start(c.username, "secret");
    EXPECT_EQ(run->waitForExit(15), c.status);
    EXPECT_EQ(run->kinds(), c.kinds) << ::testing::PrintToString(run->lines());
    EXPECT_FALSE(lab.hasInterface("ppp0"));
  }
}

// A silent gateway: the tunnel is up but nothing answers through it; and a
// tunnel whose interface never got an address.
TEST(FakeOpenFortiVPNLab, PlaysASilentGatewayAndAMissingAddress) {
  PELORIN_REQUIRE_ROOT();
  {
    FakeOpenFortiVPNLab lab;
    auto run = lab.start("silent", "secret");
    ASSERT_TRUE(run->waitForEvent(Kind::tunnelUp, 10)) << ::testing::PrintToString(run->lines());
    // tunnelUp was already seen, so the failed ping means silence behind the tunnel and not a
    // tunnel still starting.
    EXPECT_FALSE(lab.client.exec({"ping", "-c", "1", "-W", "1", "-I", "ppp0", "169.254.2.1"}).ok());
  }
  {
    FakeOpenFortiVPNLab lab;
    auto run = lab.start("no-address", "secret");
    ASSERT_TRUE(run->waitForEvent(Kind::tunnelUp, 10)) << ::testing::PrintToString(run->lines());
    EXPECT_TRUE(lab.hasInterface("ppp0"));
    // execOrThrow needs the command to succeed, so the missing "inet " stands for an interface
    // without an IPv4 address, not for a missing interface.
    EXPECT_EQ(lab.client.execOrThrow({"ip", "-4", "addr", "show", "dev", "ppp0"}).find("inet "),
              std::string::npos);
  }
}

// A gateway certificate the command line trusts lets the run go on, as the
// digest the refusal printed asks for.
TEST(FakeOpenFortiVPNLab, ConnectsOnceTheCommandLineTrustsTheCertificate) {
  PELORIN_REQUIRE_ROOT();
  FakeOpenFortiVPNLab lab;
  auto refused = lab.start("cert", "secret");
  EXPECT_EQ(refused->waitForExit(15), 1);
  std::string digest;
  for (const FortiLogEvent& event : refused->events()) {
    if (event.kind() == Kind::certificateUntrusted) digest = event.certificate().sha256;
  }
  // A SHA-256 digest is 256 bits, or 64 hex digits. The string stays empty if no event carried a
  // certificate, and the test stops here.
  ASSERT_EQ(digest.size(), 64u);

  auto trusted = lab.start("cert", "secret", {digest});
  ASSERT_TRUE(trusted->waitForEvent(Kind::tunnelUp, 10))
      << ::testing::PrintToString(trusted->lines());
  EXPECT_TRUE(lab.hasInterface("ppp0"));
  lab.process->terminate();
  EXPECT_EQ(trusted->waitForExit(10), 0);
}

// A scenario that waits for the test's cue takes its turn only then: the
// gateway closes the session once the cue file appears, and the cue is
// taken away.
TEST(FakeOpenFortiVPNLab, TakesItsTurnOnTheCue) {
  PELORIN_REQUIRE_ROOT();
  FakeOpenFortiVPNLab lab;
  auto run = lab.start("kick-cue", "secret");
  ASSERT_TRUE(run->waitForEvent(Kind::tunnelUp, 10)) << ::testing::PrintToString(run->lines());
  // The tunnel is up and the run goes on: without the cue the scenario holds at this point.
  EXPECT_TRUE(lab.process->isRunning());
  const std::string cue = lab.program + ".d/cue";
  testlab::writeWholeFile(cue, "");
  EXPECT_EQ(run->waitForExit(10), 1);
  EXPECT_TRUE(run->waitForEvent(Kind::connectionLost, 1));
  EXPECT_FALSE(fs::exists(cue));
  EXPECT_FALSE(lab.hasInterface("ppp0"));
}

// Before its tunnel exists openfortivpn has no SIGTERM handler: it ends by
// the signal, silently.
TEST(FakeOpenFortiVPNLab, EndsByTheSignalBeforeTheTunnel) {
  PELORIN_REQUIRE_ROOT();
  FakeOpenFortiVPNLab lab;
  auto run = lab.start("noif-30", "secret");
  ASSERT_TRUE(run->waitForEvent(Kind::negotiationComplete, 10));
  const std::size_t before = run->lines().size();
  lab.process->terminate();
  // 15 is SIGTERM's number. A process ended by a signal reports that number here, whereas the stop
  // of a running tunnel in the first test gives 0.
  EXPECT_EQ(run->waitForExit(10), 15);
  EXPECT_EQ(run->lines().size(), before);
}

// A scenario of the test's own: the tun accepts TCP connections to one
// address and port (SYN answered with SYN-ACK) and to no other.
TEST(FakeOpenFortiVPNLab, OpensTheScriptedTCPPortOnly) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("bash");
  FakeOpenFortiVPNLab lab;
  fs::create_directories(lab.program + ".d");
  // The file name without its extension is the user name passed to start(), and the file has to
  // exist before the launch. The tun line stands before the "Tunnel is up" text, so ppp0 is there
  // by the time the test sees tunnelUp; the final wait keeps the run alive until it is terminated.
  testlab::writeWholeFile(lab.program + ".d/tcp.scenario",
                          "out INFO:   Connected to gateway.\n"
                          "out INFO:   Authenticated.\n"
                          "out INFO:   Remote gateway has allocated a VPN.\n"
                          "tun ppp0 10.212.134.200\n"
                          "tcp-open 10.0.0.80 443\n"
                          "out INFO:   Interface ppp0 is UP.\n"
                          "out INFO:   Tunnel is up and running.\n"
                          "wait\n");
  auto run = lab.start("tcp", "secret");
  ASSERT_TRUE(run->waitForEvent(Kind::tunnelUp, 10)) << ::testing::PrintToString(run->lines());
  lab.client.execOrThrow({"ip", "route", "add", "10.0.0.0/8", "dev", "ppp0"});
  // Opening /dev/tcp in bash makes a TCP connection, and the shell fails if that fails. The
  // timeout turns an unanswered SYN into a failure after two seconds.
  auto connects = [&](const std::string& port) {
    return lab.client.exec({"timeout", "2", "bash", "-c", "exec 3<>/dev/tcp/10.0.0.80/" + port})
        .ok();
  };
  EXPECT_TRUE(connects("443"));
  EXPECT_FALSE(connects("444"));
  // The same address answers a ping, so the failure on 444 concerns the port and not the route.
  EXPECT_TRUE(lab.client.exec({"ping", "-c", "1", "-W", "2", "10.0.0.80"}).ok());
  lab.process->terminate();
  EXPECT_EQ(run->waitForExit(10), 0);
}

}  // namespace
}  // namespace pelorin::fake_openfortivpn_lab_test
