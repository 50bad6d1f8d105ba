// Crash safety: the service killed with SIGKILL at random points leaves the
// namespace's routes, rules, links and IPv6 settings as they were once the
// next start has stopped again, or once a cleanup has run; with an exit to a
// wireguard-go server and an internal profile over the fake openfortivpn,
// killed while they connect, disconnect, follow a network change and
// reconnect, also systemd-resolved's DNS
// records (the fake resolvectl's), and the exit's protection goes only as
// the previous-run rules say, with the note when a cleanup after a failure
// removed it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/crypto/wireguard_key.h"
#include "core/json/json_value.h"
#include "testlab/daemon/lab_profiles.h"
#include "testlab/daemon/service_process.h"
#include "testlab/fake_system_tool.h"
#include "testlab/lab_process.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::daemon_crash_test {
namespace {

using namespace std::chrono_literals;

const std::string kDaemon = PELORIN_DAEMON_PROGRAM;
const std::string kCtl = PELORIN_CTL_PROGRAM;
const std::string kLaunch = PELORIN_LAB_LAUNCH;
const std::string kProfiles = PELORIN_LAB_PROFILES;
const std::string kFakeOpenfortivpn = PELORIN_FAKE_OPENFORTIVPN;
const std::string kExitServer = std::string(PELORIN_SOURCE_DIR) + "/testlab/exit_server.sh";

// A random seed, or the one PELORIN_CRASH_SEED names, to replay the kill
// points and scenarios of a failed run (each failure's trace shows its seed).
unsigned testSeed() {
  if (const char* text = std::getenv("PELORIN_CRASH_SEED"); text && *text)
    return static_cast<unsigned>(std::stoul(text));
  return std::random_device{}();
}

// The rounds of a crash test: the given number, or as many as
// PELORIN_CRASH_ROUNDS names, for a long run by hand.
int crashRounds(int usual) {
  if (const char* text = std::getenv("PELORIN_CRASH_ROUNDS"); text && *text) return std::stoi(text);
  return usual;
}

TEST(DaemonCrash, KilledAtRandomPointsLeavesTheTablesAsTheyWere) {
  PELORIN_REQUIRE_ROOT();
  testlab::RoutedLab lab;
  testlab::TempDirectory root;
  const std::string serviceRoot = root.file("service");
  const auto service = [&](std::vector<std::string> options) {
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     lab.client().name(),
                                     kDaemon,
                                     "--root",
                                     serviceRoot,
                                     "--assume-physical",
                                     testlab::RoutedLab::clientInterface};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  };
  ASSERT_TRUE(testlab::waitUntil([&] {
    return lab.client()
               .execOrThrow({"ip", "-6", "route", "show", "table", "local"})
               .find("local fe80::") != std::string::npos;
  }));
  const std::string before = testlab::networkDump(lab.client());

  const unsigned seed = testSeed();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay(0, 1500);
  for (int round = 0; round < 8; ++round) {
    const int milliseconds = delay(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                 ", killed after " + std::to_string(milliseconds) + " ms");
    {
      testlab::ProgramRun daemon(service({}), root.file("daemon.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      daemon.signal(SIGKILL);
      daemon.wait();
    }
    if (round % 2 == 0) {
      testlab::NotifyListener notify(root.file("notify-" + std::to_string(round)));
      testlab::ProgramRun again(service({}), root.file("again.log"),
                                {"NOTIFY_SOCKET=" + notify.path()});
      ASSERT_EQ(notify.next(), "READY=1\nSTATUS=работает") << again.output();
      again.signal(SIGTERM);
      ASSERT_EQ(again.wait(), 0) << again.output();
    } else {
      testlab::ProgramRun cleanup(service({"--cleanup"}), root.file("cleanup.log"));
      ASSERT_EQ(cleanup.wait(), 0) << cleanup.output();
    }
    EXPECT_EQ(testlab::networkDump(lab.client()), before);
  }
}

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The routed lab with a wireguard-go exit server (testlab/exit_server.sh) in
// the server namespace, and the service in the client namespace through
// pelorin-lab-launch: a private /run, a /dev/ppp of its own, the fake
// openfortivpn as its own, a resolv.conf naming systemd-resolved's stub and
// the fake resolvectl in /usr/bin. The exit and
// the internal profile are set through pelorinctl.
class ConnectedLab {
 public:
  ConnectedLab() {
    const std::string lab = root_.file("lab");
    std::filesystem::create_directories(lab);
    ::chmod(root_.path().c_str(), 0755);
    std::filesystem::create_directories(serviceRoot() + "/usr/lib/pelorin");
    std::filesystem::copy_file(kFakeOpenfortivpn, serviceRoot() + "/usr/lib/pelorin/openfortivpn");
    ::chmod((serviceRoot() + "/usr/lib/pelorin/openfortivpn").c_str(), 0755);
    // Its logout takes a moment, as a real gateway's may: a leftover of a
    // killed service is still there just after its SIGTERM.
    std::filesystem::create_directories(serviceRoot() + "/usr/lib/pelorin/openfortivpn.d");
    writePrivate(serviceRoot() + "/usr/lib/pelorin/openfortivpn.d/logout-delay", "400\n");

    // systemd-resolved's links as the service will name them.
    JSONValue links = JSONValue::array();
    for (const auto& [index, name, dns, route] :
         std::vector<std::tuple<int, std::string, JSONValue, JSONValue>>{
             {2, "client0", JSONValue::parse(R"(["192.0.2.1"])"), JSONValue(true)},
             {9, "ppp0", JSONValue::array(), JSONValue()},
             {10, "pelorin-wg", JSONValue::array(), JSONValue()}}) {
      JSONValue values = {{"dns", dns}, {"domains", JSONValue::array()}, {"defaultRoute", route}};
      JSONValue link = values;
      link["index"] = index;
      link["name"] = name;
      link["configured"] = values;
      links.push_back(link);
    }
    resolvectl_.setState({{"links", links}});
    std::filesystem::create_directories(root_.file("tools"));
    {
      std::ofstream wrapper(root_.file("tools/resolvectl"));
      wrapper << "#!/bin/sh\nexec '" << resolvectl_.path() << "' \"$@\"\n";
    }
    ::chmod(root_.file("tools/resolvectl").c_str(), 0755);
    // The service meets systemd-resolved's stub, as on a desktop.
    writePrivate(root_.file("lab/resolv.conf"), "nameserver 127.0.0.53\noptions edns0\n");
    ::chmod(root_.file("lab/resolv.conf").c_str(), 0644);

    serverKey_ = WireGuardKey::generatePrivateKey();
    clientKey_ = WireGuardKey::generatePrivateKey();
    writePrivate(root_.file("lab/server.key"), serverKey_ + "\n");
    writePrivate(root_.file("lab/secrets"), clientKey_ + "\nlab-password\n");
    exitServer_ = std::make_unique<testlab::ProgramRun>(
        lab_.server().wrap({kLaunch, "--private", "/run", "--", "bash", kExitServer,
                            root_.file("lab/server.key"), *WireGuardKey::publicKey(clientKey_),
                            lab}),
        root_.file("lab/exit-server.out"));
    if (!testlab::waitUntil(
            [&] { return contains(fileText(root_.file("lab/exit-server.out")), "ready"); })) {
      throw std::runtime_error("the exit server did not start: " + exitServer_->output());
    }
    // The kernel adds the link-local address's route a moment after the
    // link comes up; the dump before is taken once it has.
    if (!testlab::waitUntil([&] {
          return contains(
              lab_.client().execOrThrow({"ip", "-6", "route", "show", "table", "local"}),
              "local fe80::");
        })) {
      throw std::runtime_error("no link-local route");
    }
  }
  ~ConnectedLab() {
    exitServer_->signal(SIGTERM);
    exitServer_->wait();
  }

  const testlab::RoutedLab& lab() const { return lab_; }
  std::string file(const std::string& name) const { return root_.file(name); }
  std::string serviceRoot() const { return root_.file("service"); }
  std::string socket() const { return serviceRoot() + "/run/pelorin/daemon.sock"; }
  std::string note() const { return serviceRoot() + "/run/pelorin/protection-removed.txt"; }

  std::vector<std::string> service(const std::vector<std::string>& options = {}) const {
    std::vector<std::string> argv = {kLaunch, "--device", "ppp", "--private", "/run"};
    argv.insert(argv.end(), {"--bind", root_.file("lab/resolv.conf") + "=/etc/resolv.conf"});
    argv.insert(argv.end(), {"--tools", root_.file("tools"), "--", kDaemon});
    argv.insert(argv.end(), {"--root", serviceRoot(), "--assume-physical", "client0"});
    argv.insert(argv.end(), options.begin(), options.end());
    return lab_.client().wrap(argv);
  }

  // The links' DNS servers, domains and default-route flags.
  std::string dnsRecords() const {
    std::string records;
    const JSONValue state = resolvectl_.state();
    for (const JSONValue& link : state["links"]) {
      records += link["name"].dump() + " " + link["dns"].dump() + " " + link["domains"].dump() +
                 " " + link["defaultRoute"].dump() + "\n";
    }
    return records;
  }
  std::string dump() const { return testlab::networkDump(lab_.client()) + dnsRecords(); }

  testlab::ProgramResult ctl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {kCtl, "--socket", socket()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testlab::runProgram(argv);
  }
  // Both connections, through `pelorinctl request -`.
  testlab::ProgramResult configure() const {
    return testlab::runProgram(
        {"sh", "-c",
         "\"$0\" --endpoint 198.51.100.2 --server-key \"$1\" --gateway 198.51.100.2 < \"$2\" | "
         "\"$3\" --socket \"$4\" request -",
         kProfiles, *WireGuardKey::publicKey(serverKey_), root_.file("lab/secrets"), kCtl,
         socket()});
  }
  std::string status() const { return ctl({"status"}).output; }
  bool connected(const char* id, const char* kind) const {
    return contains(status(), std::string("  ") + id + " " + kind + " — connected");
  }

  // The own (protocol 157) routes of main for the exit's halves, and
  // whether the exit's interface is there.
  std::string exitHalves() const {
    return lab_.client().execOrThrow(
        {"ip", "-4", "route", "show", "table", "main", "proto", "157", "match", "0.0.0.0/1"});
  }
  bool exitInterface() const {
    return lab_.client().exec({"ip", "link", "show", "dev", "pelorin-wg"}).status == 0;
  }

  // The service's children still running: its openfortivpn, and any
  // wireguard-go in the client's namespace (the exit server's runs in the
  // server's), each as "program pid".
  std::vector<std::string> leftoverChildren() const {
    const std::string openfortivpn = serviceRoot() + "/usr/lib/pelorin/openfortivpn";
    const auto netInode = [](const std::string& path) -> std::optional<ino_t> {
      struct stat status {};
      if (::stat(path.c_str(), &status) != 0) return std::nullopt;
      return status.st_ino;
    };
    const std::optional<ino_t> clientNet = netInode("/run/netns/" + lab_.client().name());
    std::error_code error;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code gone;
      std::string exe = std::filesystem::read_symlink(entry.path() / "exe", gone).string();
      if (gone) continue;  // ended (a zombie has no program file) or not ours to read
      if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
      const bool ours = exe == openfortivpn;
      const bool tunnel = exe.ends_with("/wireguard-go") && clientNet &&
                          netInode(entry.path().string() + "/ns/net") == clientNet;
      if (ours || tunnel) found.push_back(exe + " " + pid);
    }
    return found;
  }

 private:
  static void writePrivate(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.close();
    ::chmod(path.c_str(), 0600);
  }

  testlab::RoutedLab lab_;
  testlab::TempDirectory root_;
  testlab::FakeSystemTool resolvectl_{"resolvectl"};
  std::string serverKey_, clientKey_;
  std::unique_ptr<testlab::ProgramRun> exitServer_;
};

TEST(DaemonCrash, KilledWhileConnectionsComeAndGoLeavesTablesAndDNSAsTheyWere) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("wireguard-go");
  PELORIN_REQUIRE_TOOL("wg");
  PELORIN_REQUIRE_TOOL("dnsmasq");
  ConnectedLab lab;
  const std::string before = lab.dump();
  const std::string exit = testlab::kLabExitID, internal = testlab::kLabInternalID;

  const unsigned seed = testSeed();
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < crashRounds(5); ++round) {
    const int scenario = pick(0, 4);
    const int milliseconds = pick(0, scenario == 1 || scenario >= 3 ? 1000 : 3000);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                 ", scenario " + std::to_string(scenario) + ", killed after " +
                 std::to_string(milliseconds) + " ms");
    // Both switched on and connected.
    const auto bothUp = [&](const testlab::ProgramRun& daemon) {
      ASSERT_EQ(lab.ctl({"enable", exit}).status, 0);
      ASSERT_EQ(lab.ctl({"enable", internal}).status, 0);
      ASSERT_TRUE(testlab::waitUntil(
          [&] {
            return lab.connected(exit.c_str(), "выход") &&
                   lab.connected(internal.c_str(), "внутренний");
          },
          std::chrono::seconds(40)))
          << lab.status() << "\n"
          << daemon.output();
    };
    testlab::NotifyListener notify(lab.file("notify-" + std::to_string(round)));
    {
      testlab::ProgramRun daemon(lab.service(), lab.file("daemon.log"),
                                 {"NOTIFY_SOCKET=" + notify.path()});
      ASSERT_EQ(notify.next(), "READY=1\nSTATUS=работает") << daemon.output();
      if (round == 0) {
        const testlab::ProgramResult configured = lab.configure();
        ASSERT_EQ(configured.status, 0) << configured.output;
      }
      if (scenario == 0) {
        // Both switched on; killed while they connect or once they are up.
        ASSERT_EQ(lab.ctl({"enable", exit}).status, 0);
        ASSERT_EQ(lab.ctl({"enable", internal}).status, 0);
      } else if (scenario == 1) {
        // Both up, then switched off; killed while they go down.
        ASSERT_NO_FATAL_FAILURE(bothUp(daemon));
        ASSERT_EQ(lab.ctl({"disable", pick(0, 1) ? exit : internal}).status, 0);
        if (pick(0, 1)) {
          ASSERT_EQ(lab.ctl({"disable-all"}).status, 0);
        }
      } else if (scenario == 2) {
        // One of them switched on or off.
        ASSERT_EQ(lab.ctl({pick(0, 1) ? "enable" : "disable", pick(0, 1) ? exit : internal}).status,
                  0);
      } else {
        // Both up, then the physical network changes (a second address
        // comes on the link) or one of them reconnects (off and on again);
        // killed while the service follows.
        ASSERT_NO_FATAL_FAILURE(bothUp(daemon));
        if (scenario == 3) {
          lab.lab().client().execOrThrow(
              {"ip", "addr", "add", "192.0.2.3/24", "dev", testlab::RoutedLab::clientInterface});
        } else {
          const std::string& which = pick(0, 1) ? exit : internal;
          ASSERT_EQ(lab.ctl({"disable", which}).status, 0);
          ASSERT_EQ(lab.ctl({"enable", which}).status, 0);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      daemon.signal(SIGKILL);
      daemon.wait();
    }
    // The network is as it was before the change (the service learns of it
    // at its next start or not at all).
    if (scenario == 3) {
      lab.lab().client().exec(
          {"ip", "addr", "del", "192.0.2.3/24", "dev", testlab::RoutedLab::clientInterface});
    }
    // What the killed run left of the exit's protection.
    const std::string halves = lab.exitHalves();
    const bool blocked = contains(halves, "unreachable 0.0.0.0/1");
    SCOPED_TRACE("left: " + halves + (lab.exitInterface() ? "pelorin-wg\n" : ""));
    // The block comes before the tunnel's half and goes after it: a killed
    // run never leaves the half without the block behind it.
    if (contains(halves, "0.0.0.0/1 dev pelorin-wg")) {
      EXPECT_TRUE(blocked) << halves;
    }

    if (round % 2 == 0) {
      // The next start: the halves become blocks that stay until the
      // engine's first reconciliation.
      testlab::NotifyListener again(lab.file("again-" + std::to_string(round)));
      testlab::ProgramRun restart(lab.service(), lab.file("restart.log"),
                                  {"NOTIFY_SOCKET=" + again.path()});
      ASSERT_EQ(again.next(), "READY=1\nSTATUS=работает") << restart.output();
      // Halves through the tunnel may go with a wireguard-go that dies of
      // its closed output before the start reads them; blocks stay.
      const std::string log = restart.output();
      const std::string kept =
          "блокировки прошлого запуска остаются до первой сверки движка: выход (0.0.0.0/1, "
          "128.0.0.0/1)";
      if (contains(log, "выход 0.0.0.0/1 был через pelorin-wg: заменён блокировкой")) {
        EXPECT_TRUE(contains(log, "выход 128.0.0.0/1 был через pelorin-wg: заменён блокировкой"))
            << log;
        EXPECT_TRUE(contains(log, kept)) << log;
      }
      if (blocked) {
        EXPECT_TRUE(contains(log, kept)) << log;
      }
      EXPECT_FALSE(std::filesystem::exists(lab.note()));
      restart.signal(SIGTERM);
      ASSERT_EQ(restart.wait(), 0) << restart.output();
    } else {
      // The cleanup systemd runs after a failure: it names the protection
      // it removes in the note.
      testlab::ProgramRun cleanup(lab.service({"--cleanup", "--after-failure"}),
                                  lab.file("cleanup.log"));
      ASSERT_EQ(cleanup.wait(), 0) << cleanup.output();
      // Nothing of the killed run still runs once the cleanup has returned.
      EXPECT_EQ(lab.leftoverChildren(), std::vector<std::string>{}) << cleanup.output();
      // Blocks of the killed run are named in the note (so is the tunnel
      // when its wireguard-go still held it).
      if (blocked) {
        const std::string note = fileText(lab.note());
        EXPECT_TRUE(note.starts_with("Защита Пелорина снята (")) << note;
        EXPECT_TRUE(contains(note, "блокировка выхода (unreachable 0.0.0.0/1, 128.0.0.0/1)"))
            << note;
      }
      if (std::filesystem::exists(lab.note())) {
        EXPECT_TRUE(contains(cleanup.output(), "защита снята: ")) << cleanup.output();
      }
    }
    // The kernel gives client0 its link-local address again a moment after
    // IPv6 comes back on (the exit turns it off for its time).
    testlab::waitUntil([&] { return lab.dump() == before; }, std::chrono::seconds(10));
    EXPECT_EQ(lab.dump(), before);
  }
}

// The service killed with its exit up while its wireguard-go is stopped
// (SIGSTOP, as a debugger holds it, so that it cannot end by itself when
// its output closes): the cleanup ends it as it ends openfortivpn, and says
// it is done only once nothing of the killed run still runs; the network is
// as it was.
TEST(DaemonCrash, TheCleanupEndsTheKilledServicesStoppedWireGuardGo) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("wireguard-go");
  PELORIN_REQUIRE_TOOL("wg");
  PELORIN_REQUIRE_TOOL("dnsmasq");
  ConnectedLab lab;
  const std::string before = lab.dump();
  std::vector<pid_t> started;
  {
    testlab::NotifyListener notify(lab.file("notify"));
    testlab::ProgramRun daemon(lab.service(), lab.file("daemon.log"),
                               {"NOTIFY_SOCKET=" + notify.path()});
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=работает") << daemon.output();
    const testlab::ProgramResult configured = lab.configure();
    ASSERT_EQ(configured.status, 0) << configured.output;
    ASSERT_EQ(lab.ctl({"enable", testlab::kLabExitID}).status, 0);
    ASSERT_TRUE(testlab::waitUntil([&] { return lab.connected(testlab::kLabExitID, "выход"); },
                                   std::chrono::seconds(40)))
        << lab.status() << "\n"
        << daemon.output();
    for (const std::string& child : lab.leftoverChildren()) {
      ASSERT_TRUE(child.starts_with("/usr/bin/wireguard-go ")) << child;
      started.push_back(std::stoi(child.substr(child.rfind(' ') + 1)));
    }
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(::kill(started[0], SIGSTOP), 0);
    daemon.signal(SIGKILL);
    daemon.wait();
  }
  ASSERT_EQ(lab.leftoverChildren().size(), 1u);

  testlab::ProgramRun cleanup(lab.service({"--cleanup"}), lab.file("cleanup.log"));
  EXPECT_EQ(cleanup.wait(), 0) << cleanup.output();
  EXPECT_TRUE(contains(cleanup.output(), "очистка выполнена")) << cleanup.output();
  EXPECT_EQ(lab.leftoverChildren(), std::vector<std::string>{}) << cleanup.output();
  testlab::waitUntil([&] { return lab.dump() == before; }, std::chrono::seconds(10));
  EXPECT_EQ(lab.dump(), before);
  // Whatever the cleanup left of this test's own wireguard-go goes.
  for (const std::string& child : lab.leftoverChildren()) {
    const pid_t pid = std::stoi(child.substr(child.rfind(' ') + 1));
    if (pid == started[0]) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace pelorin::daemon_crash_test
