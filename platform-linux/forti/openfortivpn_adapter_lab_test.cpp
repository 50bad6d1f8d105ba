#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/dns/dns_client.h"
#include "core/forti/openfortivpn_backend.h"
#include "platform-linux/process/linux_process_inspector.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "platform-linux/process/pppd_inspector.h"
#include "testlab/forti/forti_run_recorder.h"
#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/veth_pair.h"
#include "testlab/wait_until.h"

namespace pelorin::openfortivpn_adapter_lab_test {
namespace {

namespace fs = std::filesystem;
using Kind = FortiLogEvent::Kind;
using Clock = std::chrono::steady_clock;

// The lab build of the adapter runs /run/pelorin-test/target/openfortivpn
// and pins through /run/pelorin-test/pin. That folder exists only inside the
// mount namespace each launch of the adapter gets (see inTestRun): there it is
// the fixture's own folder, so that the tests of several builds on one
// computer run side by side.

// The lab's limit for a run that should end or a line that should come, in
// the seconds the recorder and runProgram take.
const double kWaitSeconds = std::chrono::duration<double>(testlab::kWaitLimit).count();

// The folder seen as /run/pelorin-test, with its target (a link to `program`,
// none when empty) and the pin folder the adapter mounts its tmpfs on.
struct AdapterTarget {
  testlab::TempDirectory folder;

  explicit AdapterTarget(const fs::path& program) {
    // Its runs need a private mount namespace: where none can be made (a
    // chroot into a plain folder) the test skips, saying why.
    if (const auto missing = testlab::labShortfall()) testlab::endTestFor(*missing);
    fs::create_directories(folder.path() / "target");
    fs::create_directories(folder.path() / "pin");
    fs::permissions(folder.path() / "pin", fs::perms::owner_all);
    if (!program.empty()) fs::create_symlink(program, folder.path() / "target" / "openfortivpn");
  }

  // `argv` in a private mount namespace whose /run is an empty tmpfs but for
  // /run/pelorin-test, this target's folder. `setup`, a shell command run
  // there first, gets `setupArguments` as $1, $2, ... and shifts them away;
  // the program then replaces the shell (same process id).
  std::vector<std::string> inTestRun(const std::vector<std::string>& argv,
                                     const std::string& setup = "",
                                     const std::vector<std::string>& setupArguments = {}) const {
    std::vector<std::string> wrapped{
        "/usr/bin/unshare",
        "-m",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount -t tmpfs -o mode=0755 pelorin-run /run && mkdir /run/pelorin-test && "
        "mount --bind \"$0\" /run/pelorin-test || exit 97; " +
            setup + " exec \"$@\"",
        folder.path().string()};
    wrapped.insert(wrapped.end(), setupArguments.begin(), setupArguments.end());
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

  LaunchRequest inTestRun(LaunchRequest request, const std::string& setup = "",
                          const std::vector<std::string>& setupArguments = {}) const {
    std::vector<std::string> argv{request.executable};
    argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
    argv = inTestRun(argv, setup, setupArguments);
    request.executable = argv.front();
    request.arguments.assign(argv.begin() + 1, argv.end());
    return request;
  }
};

// Whether the process still runs (a zombie waiting for its reaper does not).
bool processRuns(pid_t pid) {
  const std::string status = testlab::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = status.rfind(')');
  return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
}

// The real openfortivpn 1.19 through the adapter against a small FortiGate
// in a neighbouring namespace. The gateway's name resolves nowhere: only
// the adapter's pin makes it reach the given address.
struct GatewayLab {
  testlab::TempDirectory files;
  testlab::NetworkNamespace gateway;
  testlab::NetworkNamespace client;
  testlab::VethPair link{{&gateway, "gw0", {IPv4Address::fromOctets(203, 0, 113, 1), 30}},
                         {&client, "cl0", {IPv4Address::fromOctets(203, 0, 113, 2), 30}}};
  AdapterTarget target{"/usr/bin/openfortivpn"};
  std::vector<testlab::BackgroundProgram> servers;
  std::shared_ptr<ManagedProcess> process;

  GatewayLab() {
    const std::string dir = files.path().string();
    testlab::runOrThrow({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                         "-subj", "/CN=Lab Test CA", "-keyout", dir + "/ca.key", "-out",
                         dir + "/ca.pem"});
    testlab::writeWholeFile(dir + "/san.cnf", "subjectAltName=DNS:gw.corp.test\n");
    testlab::runOrThrow({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj",
                         "/CN=gw.corp.test", "-keyout", dir + "/gw.key", "-out", dir + "/gw.csr"});
    testlab::runOrThrow({"openssl", "x509", "-req", "-in", dir + "/gw.csr", "-CA", dir + "/ca.pem",
                         "-CAkey", dir + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
                         dir + "/san.cnf", "-out", dir + "/gw.pem"});
    testlab::runOrThrow({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                         "-subj", "/C=FR/ST=Paris/O=Fortinet/OU=FortiGate/CN=FGT60ETK1234567",
                         "-keyout", dir + "/self.key", "-out", dir + "/self.pem"});
    serve(10443, {"--certificate", dir + "/gw.pem", "--key", dir + "/gw.key"});
    serve(10444, {"--certificate", dir + "/self.pem", "--key", dir + "/self.key"});
    serve(10445, {"--plain"});
    serve(10446, {"--certificate", dir + "/gw.pem", "--key", dir + "/gw.key", "--relay"});
  }

  ~GatewayLab() {
    if (process) process->kill();
  }

  void serve(int port, std::vector<std::string> extra) {
    const std::string ready = files.file("ready-" + std::to_string(port));
    std::vector<std::string> argv{
        "/usr/bin/python3", std::string(PELORIN_SOURCE_DIR) + "/testlab/programs/fake_fortigate.py",
        "--address",        "203.0.113.1",
        "--port",           std::to_string(port),
        "--record",         files.file("requests.jsonl"),
        "--ready",          ready,
        "--hold",           files.file("release")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    servers.emplace_back(gateway.wrap(argv),
                         files.file("gateway-" + std::to_string(port) + ".log"));
    if (!testlab::waitUntil([&] { return testlab::fileExists(ready); }))
      throw std::runtime_error("gateway not ready");
  }

  OpenFortiVPNBackend backend() const {
    auto inspector =
        std::make_shared<PPPDInspector>(std::make_shared<PosixCommandRunner>(), "/usr/sbin/pppd");
    return OpenFortiVPNBackend(
        PELORIN_ADAPTER_LAB, files.file("ca.pem"),
        [inspector] { return inspector->needsAcceptRemote(); }, true);
  }

  std::shared_ptr<testlab::FortiRunRecorder> start(const std::string& username,
                                                   const std::string& password, int port,
                                                   std::vector<std::string> trusted = {}) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.host = "gw.corp.test";
    profile.port = port;
    profile.username = username;
    profile.realm = " staff ";
    profile.trustedCertificates = std::move(trusted);
    const OpenFortiVPNBackend openfortivpn = backend();
    EXPECT_EQ(openfortivpn.makeConfiguration(profile, password), std::nullopt);
    const LaunchRequest request = target.inTestRun(
        openfortivpn.launchRequest(profile, password, IPv4Address::fromOctets(203, 0, 113, 1)));
    auto recorder = std::make_shared<testlab::FortiRunRecorder>(openfortivpn.makeOutputParser());
    PosixProcessLauncher launcher;
    client.run([&] {
      process = launcher.launch(request, recorder->lineHandler(), recorder->exitHandler());
    });
    return recorder;
  }

  // The same launch in a private mount namespace whose /usr/sbin/pppd is the
  // lab's pppd stand-in, so that the tunnel can come up without kernel PPP.
  // `pppdMode` goes to the stand-in: "relay" carries packets, "noif" never
  // brings the interface up.
  std::shared_ptr<testlab::FortiRunRecorder> startWithFakePPPD(const std::string& username,
                                                               int port = 10443,
                                                               const std::string& pppdMode = "") {
    testlab::writeWholeFile(target.folder.file("fake-pppd.conf"), pppdMode + "\n");
    InternalProfile profile = InternalProfile::makeNew();
    profile.host = "gw.corp.test";
    profile.port = port;
    profile.username = username;
    const OpenFortiVPNBackend openfortivpn = backend();
    const LaunchRequest request = target.inTestRun(
        openfortivpn.launchRequest(profile, "secret", IPv4Address::fromOctets(203, 0, 113, 1)),
        "mount --bind \"$1\" /usr/sbin/pppd || exit 97; shift;",
        {std::string(PELORIN_SOURCE_DIR) + "/testlab/programs/fake_pppd.py"});
    auto recorder = std::make_shared<testlab::FortiRunRecorder>(openfortivpn.makeOutputParser());
    PosixProcessLauncher launcher;
    client.run([&] {
      process = launcher.launch(request, recorder->lineHandler(), recorder->exitHandler());
    });
    return recorder;
  }

  // The same launch in a private mount namespace whose nscd is a decoy
  // that answers every name with 203.0.113.9 (outside the lab's link). What
  // `getent` got from it there lands in decoy.txt.
  std::shared_ptr<testlab::FortiRunRecorder> startBesideADecoyNSCD(const std::string& username,
                                                                   const std::string& password) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.host = "gw.corp.test";
    profile.port = 10443;
    profile.username = username;
    const OpenFortiVPNBackend openfortivpn = backend();
    // The decoy's socket lies in the namespace's own /run.
    const LaunchRequest request = target.inTestRun(
        openfortivpn.launchRequest(profile, password, IPv4Address::fromOctets(203, 0, 113, 1)),
        "mkdir /run/nscd || exit 97; "
        "/usr/bin/python3 \"$1\" /run/nscd/socket 203.0.113.9 \"$2/nscd-ready\" & "
        "for i in $(seq 200); do [ -e \"$2/nscd-ready\" ] && break; sleep 0.05; done; "
        "getent ahostsv4 gw.corp.test > \"$2/decoy.txt\"; shift 2;",
        {std::string(PELORIN_SOURCE_DIR) + "/testlab/programs/fake_nscd.py",
         files.path().string()});
    auto recorder = std::make_shared<testlab::FortiRunRecorder>(openfortivpn.makeOutputParser());
    PosixProcessLauncher launcher;
    client.run([&] {
      process = launcher.launch(request, recorder->lineHandler(), recorder->exitHandler());
    });
    return recorder;
  }

  // The requests the gateways have recorded so far (a line still being
  // written is left out).
  std::vector<nlohmann::json> requests() const {
    std::string text = testlab::readWholeFile(files.file("requests.jsonl"));
    text.erase(text.rfind('\n') + 1);
    std::vector<nlohmann::json> all;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      all.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return all;
  }

  // The login of `username` as the gateway received it, or null.
  nlohmann::json loginOf(const std::string& username) const {
    for (const nlohmann::json& request : requests()) {
      if (request["path"] == "/remote/logincheck" && request["form"]["username"] == username)
        return request;
    }
    return nullptr;
  }

  // The gateways hold their request for a token until this.
  void releaseHeldAnswers() const { testlab::writeWholeFile(files.file("release"), ""); }

  std::string fingerprint(const std::string& certificate) const {
    std::string text = testlab::runOrThrow(
        {"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", files.file(certificate)});
    text = text.substr(text.find('=') + 1);
    return InternalProfile::normalizedFingerprint(text).value_or("");
  }
};

std::string lines(const std::shared_ptr<testlab::FortiRunRecorder>& run) {
  return ::testing::PrintToString(run->lines());
}

TEST(OpenFortiVPNAdapterLab, RealOpenFortiVPNReachesThePinnedGateway) {
  PELORIN_REQUIRE_ROOT();
  struct Case {
    std::string name;
    std::string username;
    std::string password;
    int port;
    std::vector<Kind> kinds;
  };
  const std::vector<Kind> allocated{Kind::connectedToGateway, Kind::authenticated,
                                    Kind::vpnAllocated};
  auto then = [](std::vector<Kind> head, std::vector<Kind> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<Case> cases{
      {"refused login",
       "alice",
       "wrong",
       10443,
       {Kind::connectedToGateway, Kind::authFailed, Kind::closedConnection, Kind::loggedOut}},
      {"no allocation",
       "noalloc",
       "secret",
       10443,
       {Kind::connectedToGateway, Kind::authenticated, Kind::error, Kind::closedConnection,
        Kind::loggedOut}},
      {"tunnel mode without kernel PPP", "alice", "secret", 10443,
       then(allocated, {Kind::error, Kind::error, Kind::closedConnection, Kind::loggedOut})},
      {"not TLS", "alice", "secret", 10445, {Kind::error, Kind::closedConnection}},
      {"nobody listening", "alice", "secret", 10499, {Kind::error, Kind::closedConnection}},
  };
  GatewayLab lab;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = lab.start(c.username, c.password, c.port);
    const std::optional<std::int32_t> status = run->waitForExit(60);
    EXPECT_EQ(status, 1) << lines(run);
    EXPECT_EQ(run->kinds(), c.kinds) << lines(run);
  }
  // The gateway saw the trimmed realm and the password read from standard input.
  bool sawLogin = false;
  for (const nlohmann::json& request : lab.requests()) {
    if (request["path"] != "/remote/logincheck" || request["form"]["username"] != "noalloc")
      continue;
    sawLogin = true;
    EXPECT_EQ(request["form"]["credential"], "secret");
    EXPECT_EQ(request["form"]["realm"], "staff");
  }
  EXPECT_TRUE(sawLogin);
}

// The gateway refuses the tunnel. With the real pppd failing for want of
// /dev/ppp, which of the two openfortivpn saw first varied from run to run;
// the lab's pppd stays up without an interface, so the refusal ends the run.
TEST(OpenFortiVPNAdapterLab, RealOpenFortiVPNReportsTheGatewayRefusingTheTunnel) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  auto run = lab.startWithFakePPPD("notunnel", 10443, "noif");
  // openfortivpn's own status after the refusal follows how pppd ended;
  // what the service reads is the lines.
  const std::optional<std::int32_t> status = run->waitForExit(60);
  EXPECT_TRUE(status == 0 || status == 1) << lines(run);
  EXPECT_EQ(run->kinds(),
            (std::vector<Kind>{Kind::connectedToGateway, Kind::authenticated, Kind::vpnAllocated,
                               Kind::tunnelRejected, Kind::closedConnection, Kind::loggedOut}))
      << lines(run);
}

TEST(OpenFortiVPNAdapterLab, RealOpenFortiVPNBringsTheTunnelUpAndDown) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  auto run = lab.startWithFakePPPD("alice");
  ASSERT_TRUE(run->waitForEvent(Kind::tunnelUp, 60)) << lines(run);
  const std::vector<FortiLogEvent> events = run->events();
  ASSERT_EQ(run->kinds(),
            (std::vector<Kind>{Kind::connectedToGateway, Kind::authenticated, Kind::vpnAllocated,
                               Kind::addresses, Kind::negotiationComplete, Kind::interfaceUp,
                               Kind::tunnelUp}))
      << lines(run);
  EXPECT_EQ(events[3].addresses(), (FortiAddresses{IPv4Address::fromOctets(10, 212, 134, 200),
                                                   {IPv4Address::fromOctets(10, 0, 0, 53)},
                                                   "corp.test"}));
  EXPECT_EQ(events[5].name(), "ppp0");
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(lab.process->processIdentifier()) + "/exe"),
            fs::path(PELORIN_ADAPTER_LAB));
  lab.process->terminate();
  EXPECT_EQ(run->waitForExit(30), 0) << lines(run);
  const std::vector<Kind> kinds = run->kinds();
  EXPECT_EQ(std::vector<Kind>(kinds.begin() + 7, kinds.end()),
            (std::vector<Kind>{Kind::interfaceDown, Kind::closedConnection, Kind::loggedOut}))
      << lines(run);
  EXPECT_FALSE(lab.client.exec({"ip", "link", "show", "ppp0"}).ok());
}

// Packets cross the real openfortivpn: the client's ping and DNS query go
// through ppp0, pppd's frames, openfortivpn and TLS to the gateway, which
// answers them the same way back.
TEST(OpenFortiVPNAdapterLab, RealOpenFortiVPNCarriesPingAndDNSThroughTheTunnel) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  auto run = lab.startWithFakePPPD("alice", 10446, "relay");
  ASSERT_TRUE(run->waitForEvent(Kind::tunnelUp, 60)) << lines(run);
  lab.client.execOrThrow({"ip", "route", "add", "10.0.0.0/8", "dev", "ppp0"});
  const testlab::ProgramResult ping = lab.client.exec({"ping", "-c", "3", "-W", "2", "10.0.0.1"});
  EXPECT_TRUE(ping.ok()) << ping.output << lines(run);
  DNSLookup lookup;
  lab.client.run([&] {
    lookup = DNSClient::query("intranet.corp.test", IPv4Address::fromOctets(10, 0, 0, 53), 53,
                              "ppp0", 3);
  });
  EXPECT_EQ(lookup.status, DNSLookup::Status::ok) << lookup.detail.value_or("");
  EXPECT_EQ(lookup.addresses, std::vector<IPv4Address>{IPv4Address::fromOctets(10, 0, 0, 80)});
  lab.process->terminate();
  EXPECT_EQ(run->waitForExit(30), 0) << lines(run);
  EXPECT_FALSE(lab.client.exec({"ip", "link", "show", "ppp0"}).ok());
}

// glibc asks a running nscd before it reads the name switch; the adapter's
// pin keeps nscd out of reach, so openfortivpn still reaches the given
// address while every other program there gets the decoy's answer.
TEST(OpenFortiVPNAdapterLab, ThePinHoldsAgainstADecoyNSCD) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("getent");
  GatewayLab lab;
  auto run = lab.startBesideADecoyNSCD("alice", "wrong");
  EXPECT_EQ(run->waitForExit(60), 1) << lines(run);
  EXPECT_NE(testlab::readWholeFile(lab.files.file("decoy.txt")).find("203.0.113.9"),
            std::string::npos)
      << "the decoy answers programs outside the pin";
  EXPECT_EQ(run->kinds(), (std::vector<Kind>{Kind::connectedToGateway, Kind::authFailed,
                                             Kind::closedConnection, Kind::loggedOut}))
      << lines(run);
  bool sawLogin = false;
  for (const nlohmann::json& request : lab.requests()) {
    sawLogin = sawLogin || request["path"] == "/remote/logincheck";
  }
  EXPECT_TRUE(sawLogin);
}

// The gateway ends the TLS stream 4 s after the tunnel came up.
TEST(OpenFortiVPNAdapterLab, RealOpenFortiVPNReportsTheGatewayClosingTheTunnel) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  auto run = lab.startWithFakePPPD("kick");
  ASSERT_TRUE(run->waitForEvent(Kind::tunnelUp, 60)) << lines(run);
  EXPECT_EQ(run->waitForExit(30), 1) << lines(run);
  const std::vector<FortiLogEvent> events = run->events();
  ASSERT_EQ(run->kinds(),
            (std::vector<Kind>{Kind::connectedToGateway, Kind::authenticated, Kind::vpnAllocated,
                               Kind::addresses, Kind::negotiationComplete, Kind::interfaceUp,
                               Kind::tunnelUp, Kind::interfaceDown, Kind::connectionLost,
                               Kind::error, Kind::closedConnection, Kind::loggedOut}))
      << lines(run);
  EXPECT_EQ(events[8].loss().kind, FortiConnectionLoss::Kind::closedByGateway);
}

// Runs the adapter cannot make: openfortivpn without root, and a gateway
// name nothing resolves (the adapter always pins the name). openfortivpn is
// started directly with the command line the adapter gives 1.19.
TEST(OpenFortiVPNAdapterLab, RealOpenFortiVPNWithoutRootOrAName) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  const std::vector<std::string> arguments{"--config=/dev/null",
                                           "--username=alice",
                                           "--ca-file=" + lab.files.file("ca.pem"),
                                           "--no-routes",
                                           "--no-dns",
                                           "--pppd-no-peerdns",
                                           "--realm=staff",
                                           "--",
                                           "gw.corp.test:10443"};
  struct Case {
    std::string name;
    LaunchRequest request;
    std::vector<Kind> kinds;
    std::string explained;
  };
  LaunchRequest notRoot{
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/openfortivpn"},
      {},
      "secret\n",
      false};
  notRoot.arguments.insert(notRoot.arguments.end(), arguments.begin(), arguments.end());
  const std::vector<Case> cases{
      {"not root", notRoot, {Kind::notRoot}, ""},
      {"unknown name",
       {"/usr/bin/openfortivpn", arguments, {}, "secret\n", false},
       {Kind::error, Kind::closedConnection},
       "Не удалось найти адрес шлюза: "},
  };
  const OpenFortiVPNBackend openfortivpn = lab.backend();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = std::make_shared<testlab::FortiRunRecorder>(openfortivpn.makeOutputParser());
    PosixProcessLauncher launcher;
    lab.client.run(
        [&] { lab.process = launcher.launch(c.request, run->lineHandler(), run->exitHandler()); });
    EXPECT_EQ(run->waitForExit(60), 1) << lines(run);
    EXPECT_EQ(run->kinds(), c.kinds) << lines(run);
    if (!c.explained.empty() && !run->events().empty()) {
      EXPECT_EQ(openfortivpn.explainExit(run->events()[0].text()).rfind(c.explained, 0), 0u)
          << lines(run);
    }
  }
}

TEST(OpenFortiVPNAdapterLab, ExplainsTheRealFailures) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  const OpenFortiVPNBackend openfortivpn = lab.backend();
  auto run = lab.start("alice", "secret", 10443);
  ASSERT_EQ(run->waitForExit(60), 1) << lines(run);
  std::vector<std::string> errors;
  for (const FortiLogEvent& event : run->events()) {
    if (event.kind() == Kind::error) errors.push_back(openfortivpn.explainExit(event.text()));
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Канал PPP закрыт: pppd завершился",
                        "В ядре нет PPP или нет /dev/ppp (sudo modprobe ppp_generic ppp_async)"}))
      << lines(run);
}

TEST(OpenFortiVPNAdapterLab, ShowsTheUntrustedCertificateAndTrustsItsFingerprint) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  const std::string digest = lab.fingerprint("self.pem");
  ASSERT_EQ(digest.size(), 64u);
  auto run = lab.start("alice", "secret", 10444);
  ASSERT_EQ(run->waitForExit(60), 1) << lines(run);
  const std::vector<FortiLogEvent> events = run->events();
  ASSERT_EQ(run->kinds(), (std::vector<Kind>{Kind::certificateRejected, Kind::certificateUntrusted,
                                             Kind::closedConnection}))
      << lines(run);
  EXPECT_EQ(events[1].certificate().sha256, digest);
  EXPECT_EQ(events[1].certificate().subject,
            "C=FR, ST=Paris, O=Fortinet, OU=FortiGate, CN=FGT60ETK1234567");
  EXPECT_EQ(events[1].certificate().issuer, events[1].certificate().subject);

  // Trusted in the form a person types it: upper case with colons.
  std::string typed;
  for (std::size_t i = 0; i < digest.size(); i += 2) typed += (i ? ":" : "") + digest.substr(i, 2);
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto trusted = lab.start("alice", "wrong", 10444, {typed});
  EXPECT_EQ(trusted->waitForExit(60), 1);
  EXPECT_EQ(trusted->kinds(), (std::vector<Kind>{Kind::connectedToGateway, Kind::authFailed,
                                                 Kind::closedConnection, Kind::loggedOut}))
      << lines(trusted);
}

TEST(OpenFortiVPNAdapterLab, KeepsThePasswordOffEveryCommandLine) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  // Once the gateway has the login, it holds its request for a token until
  // released: openfortivpn, which has read the password and sent it, waits
  // for that answer, and the adapter waits for openfortivpn. Without the
  // hold openfortivpn finds no token and ends a few round trips later,
  // perhaps before the test has looked.
  auto run = lab.start("otp", "s3cret-pass", 10443);
  ASSERT_TRUE(
      testlab::waitUntil([&] { return !lab.loginOf("otp").is_null(); }, std::chrono::seconds(60)))
      << lines(run);
  EXPECT_EQ(lab.loginOf("otp")["form"]["credential"], "s3cret-pass");
  const pid_t adapter = lab.process->processIdentifier();
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(adapter) + "/exe"),
            fs::path(PELORIN_ADAPTER_LAB));
  std::vector<pid_t> seen{adapter};
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string status = testlab::readWholeFile(entry.path().string() + "/stat");
    const std::size_t close = status.rfind(')');
    if (close == std::string::npos) continue;
    if (std::atoi(status.c_str() + close + 4) == adapter)
      seen.push_back(std::stoi(entry.path().filename()));
  }
  bool sawOpenFortiVPN = false;
  for (pid_t pid : seen) {
    const std::string folder = "/proc/" + std::to_string(pid);
    EXPECT_EQ(testlab::readWholeFile(folder + "/cmdline").find("s3cret"), std::string::npos);
    // By the file, not by its path: a process of the lab's namespaces has
    // its path written from another root when the tests run in a chroot.
    std::error_code gone;
    sawOpenFortiVPN =
        sawOpenFortiVPN || fs::equivalent(folder + "/exe", "/usr/bin/openfortivpn", gone);
  }
  // The command line looked at includes openfortivpn's own.
  EXPECT_TRUE(sawOpenFortiVPN) << seen.size() << " processes seen; " << lines(run);
  lab.releaseHeldAnswers();
  EXPECT_EQ(run->waitForExit(60), 1) << lines(run);
}

// Stand-ins for the system's openfortivpn: a shell that reports signals.
TEST(OpenFortiVPNAdapterLab, ForwardsSignalsAndEndsWithItsChild) {
  PELORIN_REQUIRE_ROOT();
  testlab::TempDirectory files;
  const std::string standIn = files.file("openfortivpn");
  testlab::writeWholeFile(standIn,
                          "#!/bin/sh\n[ \"$1\" = --help ] && exit 0\ntrap 'echo \"INFO:   got "
                          "TERM\"; exit 0' TERM\necho \"INFO:   child $$\"\n"
                          "while :; do sleep 0.05; done\n");
  fs::permissions(standIn, fs::perms::owner_all);
  AdapterTarget target(standIn);
  const std::vector<std::string> arguments{"--config=/dev/null", "--username=a",
                                           "--gateway-ip=203.0.113.1", "--", "203.0.113.1:443"};
  struct Ending {
    std::string name;
    std::function<void(ManagedProcess&, pid_t)> end;
    std::int32_t status;
    bool childGotTerm;
  };
  const std::vector<Ending> endings{
      {"SIGTERM is forwarded", [](ManagedProcess& p, pid_t) { p.terminate(); }, 0, true},
      {"the leftover inspector stops it by its program file",
       [](ManagedProcess& p, pid_t) {
         LinuxProcessInspector inspector("/proc",
                                         fs::path(PELORIN_ADAPTER_LAB).parent_path().string());
         EXPECT_EQ(inspector.endLeftover(p.processIdentifier(), {"openfortivpn"}).outcome,
                   LeftoverEnding::Outcome::ended);
       },
       0, true},
      {"a killed adapter takes its child down", [](ManagedProcess& p, pid_t) { p.kill(); }, 9,
       false},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    auto run = std::make_shared<testlab::FortiRunRecorder>(
        OpenFortiVPNBackend("", "", {}, true).makeOutputParser());
    PosixProcessLauncher launcher;
    auto process = launcher.launch(
        target.inTestRun(LaunchRequest{PELORIN_ADAPTER_LAB, arguments, {}, "pw\n", false}),
        run->lineHandler(), run->exitHandler());
    pid_t child = 0;
    ASSERT_TRUE(testlab::waitUntil([&] {
      for (const std::string& line : run->lines()) {
        if (line.rfind("INFO:   child ", 0) == 0) child = std::stoi(line.substr(14));
      }
      return child != 0;
    }));
    ending.end(*process, child);
    EXPECT_EQ(run->waitForExit(kWaitSeconds), ending.status);
    // The stand-in loops for ever: one still there after the wait is left behind.
    EXPECT_TRUE(testlab::waitUntil([&] { return !processRuns(child); }));
    if (processRuns(child)) ::kill(child, SIGKILL);
    const std::vector<std::string> seen = run->lines();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "INFO:   got TERM") != seen.end(),
              ending.childGotTerm);
  }
}

// SIGTERM while the adapter still asks openfortivpn for its options: the
// adapter ends by the signal and takes the asked program with it.
TEST(OpenFortiVPNAdapterLab, EndsCleanlyWhenStoppedDuringItsProbe) {
  PELORIN_REQUIRE_ROOT();
  testlab::TempDirectory files;
  const std::string standIn = files.file("openfortivpn");
  testlab::writeWholeFile(standIn, "#!/bin/sh\n[ \"$1\" = --help ] && { echo $$ > " +
                                       files.file("probe.pid") +
                                       "; exec sleep 600; }\necho \"INFO:   ran\"\n");
  fs::permissions(standIn, fs::perms::owner_all);
  AdapterTarget target(standIn);
  auto run = std::make_shared<testlab::FortiRunRecorder>(
      OpenFortiVPNBackend("", "", {}, true).makeOutputParser());
  PosixProcessLauncher launcher;
  auto process = launcher.launch(
      target.inTestRun(LaunchRequest{PELORIN_ADAPTER_LAB,
                                     {"--gateway-ip=203.0.113.1", "--", "gw.corp.test:443"},
                                     {},
                                     "pw\n",
                                     false}),
      run->lineHandler(), run->exitHandler());
  pid_t probe = 0;
  ASSERT_TRUE(testlab::waitUntil([&] {
    const std::string text = testlab::readWholeFile(files.file("probe.pid"));
    if (!text.empty() && text.back() == '\n') probe = std::stoi(text);
    return probe != 0;
  }));
  process->terminate();
  EXPECT_EQ(run->waitForExit(kWaitSeconds), 15);
  // The asked program sleeps far longer than the wait: still there, it was left behind.
  EXPECT_TRUE(testlab::waitUntil([&] { return !processRuns(probe); }));
  if (processRuns(probe)) ::kill(probe, SIGKILL);
  EXPECT_TRUE(run->lines().empty()) << lines(run);
}

TEST(OpenFortiVPNAdapterLab, RefusesBadHostsAndNamesAMissingOpenFortiVPN) {
  PELORIN_REQUIRE_ROOT();
  AdapterTarget target{fs::path()};
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const std::vector<Case> cases{
      {{"--gateway-ip=203.0.113.1", "--", "0x7f000001:443"},
       "ERROR:  Bad pelorin adapter argument: host"},
      {{"--gateway-ip=203.0.113.1", "--", "-gw:443"}, "ERROR:  Bad pelorin adapter argument: host"},
      {{"--gateway-ip=203.0.113.1", "--pppd-accept-remote=yes", "--", "gw:443"},
       "ERROR:  Bad pelorin adapter argument: --pppd-accept-remote=yes"},
      {{"--gateway-ip=203.0.113.1", "--", "203.0.113.1:443"},
       "ERROR:  /run/pelorin-test/target/openfortivpn: No such file or directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const testlab::ProgramResult result = testlab::runProgram(
        [&] {
          std::vector<std::string> argv{PELORIN_ADAPTER_LAB};
          argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
          return target.inTestRun(argv);
        }(),
        kWaitSeconds);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.line + "\n");
  }
  EXPECT_EQ(OpenFortiVPNBackend("", "", {}, true)
                .explainExit("/run/pelorin-test/target/openfortivpn: No such file or directory."),
            "openfortivpn не установлен: выполните sudo apt install openfortivpn");
}

}  // namespace
}  // namespace pelorin::openfortivpn_adapter_lab_test

namespace pelorin::openfortivpn_adapter_lab_test {
namespace {

// What the target sees: its mount namespace, pppd's last option line and,
// for a named gateway, the address the C library gives for the name.
TEST(OpenFortiVPNAdapterLab, MakesAPrivateNamespaceOnlyWhenNeeded) {
  PELORIN_REQUIRE_ROOT();
  if (!fs::exists("/etc/ppp/options")) GTEST_SKIP() << "ppp is not installed";
  testlab::TempDirectory files;
  const std::string standIn = files.file("openfortivpn");
  testlab::writeWholeFile(
      standIn,
      "#!/bin/sh\n[ \"$1\" = --help ] && exit 0\n"
      "echo \"ns $(readlink /proc/$$/ns/mnt)\"\n"
      "echo \"last $(tail -n 1 /etc/ppp/options)\"\n"
      // Only a pinned name is looked up, so no query ever reaches a name server.
      "case \"$*\" in *gw.corp.test*) echo \"resolves $(getent ahostsv4 gw.corp.test | head -n 1 | "
      "cut -d ' ' -f "
      "1)\";; *) echo resolves;; esac\n");
  fs::permissions(standIn, fs::perms::owner_all);
  AdapterTarget target(standIn);
  const std::string systemLast = testlab::runOrThrow({"tail", "-n", "1", "/etc/ppp/options"});
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    bool privateNamespace;
    std::string last;
    std::string resolves;
  };
  const std::vector<Case> cases{
      {"IPv4 host without accept-remote",
       {"--gateway-ip=203.0.113.1", "--", "203.0.113.1:443"},
       false,
       "",
       ""},
      {"IPv4 host with accept-remote 0",
       {"--gateway-ip=203.0.113.1", "--pppd-accept-remote=0", "--", "203.0.113.1:443"},
       false,
       "",
       ""},
      {"IPv4 host with accept-remote 1",
       {"--gateway-ip=203.0.113.1", "--pppd-accept-remote=1", "--", "203.0.113.1:443"},
       true,
       "ipcp-accept-remote",
       ""},
      {"named host",
       {"--gateway-ip=203.0.113.9", "--", "gw.corp.test:443"},
       true,
       "",
       "203.0.113.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{PELORIN_ADAPTER_LAB};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // The namespace the adapter starts in, the test's folder's.
    const testlab::ProgramResult result = testlab::runProgram(
        target.inTestRun(argv, "echo \"started in $(readlink /proc/$$/ns/mnt)\";"), 20);
    EXPECT_EQ(result.status, 0) << result.output;
    const std::size_t started = result.output.find("started in ");
    ASSERT_NE(started, std::string::npos) << result.output;
    const std::string outer =
        result.output.substr(started + 11, result.output.find('\n', started) - started - 11);
    EXPECT_EQ(result.output.find("ns " + outer + "\n") == std::string::npos, c.privateNamespace)
        << result.output;
    const std::string last = c.last.empty() ? systemLast : c.last + "\n";
    EXPECT_NE(result.output.find("last " + last), std::string::npos) << result.output;
    EXPECT_NE(
        result.output.find(c.resolves.empty() ? "resolves\n" : "resolves " + c.resolves + "\n"),
        std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("WARN:"), std::string::npos) << result.output;
  }
}

// pppd never brings the interface up: openfortivpn gives up after its own
// 60 s and says so. A minute long, so it runs apart from the other tests
// (CTest pelorin_platform_linux_forti_slow_tests, label "slow").
TEST(OpenFortiVPNAdapterSlowLab, DISABLED_RealOpenFortiVPNGivesUpOnAnInterfaceThatNeverComesUp) {
  PELORIN_REQUIRE_ROOT();
  GatewayLab lab;
  const OpenFortiVPNBackend openfortivpn = lab.backend();
  const auto begun = Clock::now();
  auto run = lab.startWithFakePPPD("alice", 10443, "noif");
  ASSERT_TRUE(run->waitForEvent(Kind::negotiationComplete, 30)) << lines(run);
  EXPECT_EQ(run->waitForExit(120), 1) << lines(run);
  EXPECT_GE(Clock::now() - begun, std::chrono::seconds(59));
  const std::vector<FortiLogEvent> events = run->events();
  std::vector<Kind> kinds = run->kinds();
  ASSERT_GE(kinds.size(), 8u) << lines(run);
  EXPECT_EQ(std::vector<Kind>(kinds.begin(), kinds.begin() + 6),
            (std::vector<Kind>{Kind::connectedToGateway, Kind::authenticated, Kind::vpnAllocated,
                               Kind::addresses, Kind::negotiationComplete, Kind::error}))
      << lines(run);
  EXPECT_EQ(events[5].text(), "Timed out waiting for the ppp interface to be UP.");
  EXPECT_EQ(openfortivpn.explainExit(events[5].text()), "pppd не поднял интерфейс за 60 с");
  EXPECT_EQ(std::vector<Kind>(kinds.end() - 2, kinds.end()),
            (std::vector<Kind>{Kind::closedConnection, Kind::loggedOut}))
      << lines(run);
  EXPECT_FALSE(lab.client.exec({"ip", "link", "show", "ppp0"}).ok());
}

}  // namespace
}  // namespace pelorin::openfortivpn_adapter_lab_test
