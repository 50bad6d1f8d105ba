// An internal connection through the whole engine in the routed lab: the
// user's requests turn it on and off, the fake openfortivpn runs in the
// client namespace through the preflight launcher, the Linux route manager
// and network probe work with the real `ip`, split DNS goes to the fake
// resolvectl, and the engine's own timers notice an address change and a
// wake (a jump of the wall clock).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/services/clock_wake_detector.h"
#include "core/engine/tunnel_engine.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/log/log_reading.h"
#include "core/text/language_scope.h"
#include "platform-linux/network/linux_network_probe.h"
#include "platform-linux/process/linux_preflight_launcher.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "platform-linux/resolved/resolved_dns_test_rig.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/namespace_launcher.h"
#include "testlab/engine/namespace_network_probe.h"
#include "testlab/fake_system_tool.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/process/namespace_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::internal_connection_lab_test {
namespace {

namespace fs = std::filesystem;

TEST(InternalConnectionLab, ConnectsFollowsAnAddressChangeOnceSurvivesAWakeAndLeavesNothing) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("ip");
  LanguageScope russian{AppLanguage::ru};
  testlab::RoutedLab::Options options;
  options.dns = false;
  testlab::RoutedLab lab(options);

  testlab::TempDirectory root;
  const std::string program = root.file("usr/lib/pelorin/openfortivpn");
  fs::create_directories(root.path() / "usr/lib/pelorin");
  fs::create_directories(root.path() / "dev");
  fs::copy_file(PELORIN_FAKE_OPENFORTIVPN, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  testlab::writeWholeFile(root.file("dev/ppp"), "");

  auto commands = std::make_shared<testlab::NamespaceCommandRunner>(lab.client());
  auto dump = [&] {
    return lab.client().execOrThrow({"ip", "-4", "route", "show", "table", "all"}) +
           lab.client().execOrThrow({"ip", "-4", "rule", "show"});
  };
  const std::string before = dump();

  auto queue = std::make_shared<VirtualWorkQueue>();
  testlab::EngineLab engineLab;
  engineLab.files->createDirectory(engineLab.paths.supportDirectory, 0700);
  engineLab.files->createDirectory(engineLab.paths.logDirectory, 0750);
  EngineEnvironment::Members members = engineLab.members(queue->wallClock());
  members.routes = std::make_shared<LinuxRouteManager>(
      commands, LinuxTools{}, [](const std::string& name) { return name == "client0"; },
      [](const std::string&) {}, now);
  members.network = std::make_shared<testlab::NamespaceNetworkProbe>(
      lab.client(),
      std::make_shared<LinuxNetworkProbe>(commands, LinuxTools{},
                                          LinuxInterfaceClassifier{"/sys/class/net", {"client0"}},
                                          [](const std::string&) {}));
  LinuxPreflightLauncher::Settings preflight;
  preflight.pppDevice = root.file("dev/ppp");
  auto launcher = std::make_shared<testlab::NamespaceLauncher>(
      lab.client(), std::make_shared<LinuxPreflightLauncher>(
                        std::make_shared<PosixProcessLauncher>(),
                        std::make_shared<testlab::FakeCommandRunner>(), preflight));
  members.processes = launcher;
  members.forti = std::make_shared<OpenFortiVPNBackend>(
      program, "/etc/ssl/certs/ca-certificates.crt", [] { return std::optional<bool>(); }, true);
  testlab::FakeSystemTool resolvectl("resolvectl");
  resolvectl.setState(JSONValue::parse(R"({"links": [
      {"index": 2, "name": "client0", "dns": ["192.0.2.1"], "domains": [], "defaultRoute": true},
      {"index": 9, "name": "ppp0", "dns": [], "domains": [], "defaultRoute": null}]})"));
  const JSONValue linksBefore = resolvectl.state()["links"];
  ResolvedRun resolved(resolvectl, root.file("dns-state.json"), {"client0"});
  members.splitDNS = resolved.splitDNS;
  // The sleep detector reads the queue's clock; `slept` moves the wall
  // clock on alone, as a sleep does.
  const TimePoint started = queue->wallNow();
  std::atomic<double> slept{0};
  members.power =
      std::make_shared<ClockWakeDetector>([&] { return queue->wallNow() + Seconds(slept.load()); },
                                          [&] { return (queue->wallNow() - started).count(); });
  auto engine = TunnelEngine::make(EngineEnvironment::make(members), engineLab.logs, "1.0", queue);
  engine->start();
  engine->waitUntilBootstrapped();

  auto submit = [&](HelperRequest request) {
    std::optional<HelperResponse> answer;
    engine->submit(std::move(request), [&](HelperResponse response) { answer = response; });
    queue->runUntilIdle();
    return answer;
  };
  // Virtual time runs at twice the wall clock's pace while the children
  // and `ip` work for real.
  auto drive = [&](const std::function<bool()>& done, int rounds = 400) {
    for (int round = 0; round < rounds && !done(); ++round) {
      queue->runUntilIdle();
      if (done()) break;
      queue->advance(Seconds(0.05));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
  };
  auto row = [&] {
    EngineSnapshot snapshot = engine->publishedSnapshot();
    return snapshot.sessions.empty() ? SessionSnapshot{} : snapshot.sessions.front();
  };
  auto records = [&](const std::string& check) {
    std::vector<WatchdogRecord> found;
    for (WatchdogRecord& record :
         LogReading::watchdogRecords(engineLab.paths.logDirectory, {}, 1000))
      if (record.check == check) found.push_back(std::move(record));
    return found;
  };
  // What the engine logged, for a failure's message.
  auto story = [&](const UUID& id) {
    std::string text;
    for (const WatchdogRecord& record :
         LogReading::watchdogRecords(engineLab.paths.logDirectory, {}, 1000))
      text += record.check + " | " + record.result + " | " + record.action + "\n";
    for (const ConnectionLogLine& line :
         LogReading::connectionLines(id, engineLab.paths.logDirectory, 1000, std::nullopt))
      text += line.text + "\n";
    return text;
  };
  // The new address comes first and stays when the old one goes.
  lab.client().execOrThrow({"sysctl", "-qw", "net.ipv4.conf.client0.promote_secondaries=1"});
  auto moveAddress = [&](const char* from, const char* to) {
    lab.client().execOrThrow({"ip", "addr", "add", std::string(to) + "/24", "dev", "client0"});
    lab.client().execOrThrow({"ip", "addr", "del", std::string(from) + "/24", "dev", "client0"});
    lab.client().execOrThrow({"ip", "route", "replace", "default", "via", "192.0.2.1"});
  };

  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Офис";
  profile.host = testlab::RoutedLab::serverAddress.description();
  profile.username = "ok";  // the fake's scenario: the tunnel comes up
  profile.addresses = {"10.0.0.0/24"};
  profile.domains = {"corp.test"};
  PelorinConfiguration configuration;
  configuration.profiles = {profile};
  configuration.watchdog.periodSeconds = 300;
  SecretsBundle secrets;
  secrets.internals[profile.id].password = "secret";
  ASSERT_EQ(submit(HelperRequest{HelperRequest::ReplaceAll{configuration, secrets}}),
            HelperResponse::ok());
  ASSERT_EQ(submit(HelperRequest{HelperRequest::SetEnabled{profile.id, true}}),
            HelperResponse::ok());

  // On: connected on ppp0 with its network in table 5200 and its domain on
  // the tunnel's link.
  ASSERT_TRUE(drive([&] { return row().status == ConnectionStatus::connected; }))
      << nameOf(row().status) << " " << row().detail.value_or("") << "\n"
      << story(profile.id);
  EXPECT_EQ(row().interface, std::optional<std::string>("ppp0"));
  const std::string overlay =
      lab.client().execOrThrow({"ip", "-4", "route", "show", "table", "5200"});
  EXPECT_NE(overlay.find("10.0.0.0/24 dev ppp0"), std::string::npos) << overlay;
  const std::vector<std::string> lines = resolvectl.commandLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "domain ppp0 ~corp.test"), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(lab.client().exec({"ping", "-n", "-c", "1", "-W", "2", "10.0.0.53"}).ok());
  ASSERT_EQ(launcher->launches(), 1);

  // The computer's address changes: the session opened from the old one
  // restarts, once.
  moveAddress("192.0.2.2", "192.0.2.3");
  ASSERT_TRUE(drive([&] { return launcher->launches() == 2; }));
  ASSERT_TRUE(drive([&] { return row().status == ConnectionStatus::connected; }))
      << nameOf(row().status) << " " << row().detail.value_or("") << "\n"
      << story(profile.id);
  std::vector<WatchdogRecord> network = records("Сеть");
  ASSERT_EQ(network.size(), 2u);
  EXPECT_EQ(network[0].action, "обходные маршруты на новую сеть");
  EXPECT_NE(network[1].result.find("192.0.2.2"), std::string::npos) << network[1].result;
  EXPECT_EQ(network[1].action, "жёсткий перезапуск");
  drive([] { return false; }, 200);  // 10 s more
  EXPECT_EQ(launcher->launches(), 2);
  EXPECT_EQ(records("Сеть").size(), 2u);

  // A wake: the wall clock jumps a minute past the uptime.
  slept = 60;
  ASSERT_TRUE(drive([&] { return !records("Сон").empty(); }));
  EXPECT_EQ(records("Сон")[0].result, "компьютер проснулся");
  drive([] { return false; }, 60);  // the pass that follows a second later
  EXPECT_EQ(row().status, ConnectionStatus::connected);
  EXPECT_EQ(launcher->launches(), 2) << "a wake on the same network restarts nothing";

  // Back on the first address, then off: the tables and the tunnel link's
  // DNS are as they were.
  moveAddress("192.0.2.3", "192.0.2.2");
  ASSERT_TRUE(drive(
      [&] { return launcher->launches() == 3 && row().status == ConnectionStatus::connected; }));
  ASSERT_EQ(submit(HelperRequest{HelperRequest::SetEnabled{profile.id, false}}),
            HelperResponse::ok());
  EXPECT_EQ(row().status, ConnectionStatus::disconnected);
  const JSONValue links = resolvectl.state()["links"];
  EXPECT_EQ(links[0], linksBefore[0]);
  EXPECT_EQ(links[1]["dns"], linksBefore[1]["dns"]);
  EXPECT_EQ(links[1]["domains"], linksBefore[1]["domains"]);
  EXPECT_TRUE(drive([&] { return dump() == before; })) << dump() << "\n---\n" << before;

  bool stopped = false;
  engine->shutdown([&] { stopped = true; });
  queue->runUntilIdle();
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace pelorin::internal_connection_lab_test
