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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testlab/daemon/connected_lab.h"
#include "testlab/daemon/lab_profiles.h"
#include "testlab/daemon/service_process.h"
#include "testlab/lab_process.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/static_ipv6.h"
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

// The lab with both connections' far ends, the service run from this build.
testlab::ConnectedLab::Programs labPrograms() {
  return {kDaemon, kCtl, kLaunch, kProfiles, kFakeOpenfortivpn, kExitServer};
}

TEST(DaemonCrash, KilledWhileConnectionsComeAndGoLeavesTablesAndDNSAsTheyWere) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("wireguard-go");
  PELORIN_REQUIRE_TOOL("wg");
  PELORIN_REQUIRE_TOOL("dnsmasq");
  testlab::ConnectedLab lab(labPrograms());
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
  testlab::ConnectedLab lab(labPrograms());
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
      // The program's path as this process sees it, which inside a chroot
      // may be written from the computer's own root.
      ASSERT_TRUE(child.substr(0, child.rfind(' ')).ends_with("/wireguard-go")) << child;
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

// A static IPv6 set-up on the physical link (ifupdown's, systemd-networkd's,
// a user's), which the kernel drops while the exit keeps IPv6 off and no
// one else puts back, is there again however the exit ended: switched off
// with pelorinctl, the service killed and then its cleanup, or the service
// killed and started again (it puts the set-up back, takes the exit up
// again, and puts it back once more when the exit is switched off).
TEST(DaemonCrash, AStaticIPv6SetUpIsBackHoweverTheExitEnded) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("wireguard-go");
  PELORIN_REQUIRE_TOOL("wg");
  PELORIN_REQUIRE_TOOL("dnsmasq");
  enum class Ending { switchedOff, killedAndCleanedUp, killedAndRestarted };
  for (const Ending ending :
       {Ending::switchedOff, Ending::killedAndCleanedUp, Ending::killedAndRestarted}) {
    SCOPED_TRACE(ending == Ending::switchedOff          ? "switched off"
                 : ending == Ending::killedAndCleanedUp ? "killed, then the cleanup"
                                                        : "killed, then started again");
    testlab::ConnectedLab lab(labPrograms());
    testlab::StaticIPv6::give(lab.lab());
    const auto setUp = [&] { return testlab::StaticIPv6::dump(lab.lab().client(), "client0"); };
    const std::string before = setUp();
    ASSERT_TRUE(contains(before, "default via 2001:db8:1::1")) << before;
    ASSERT_TRUE(contains(before, "2001:db8:60::/48 via 2001:db8:1::1 table 100 src 2001:db8:1::2"))
        << before;
    const auto connected = [&] { return lab.connected(testlab::kLabExitID, "выход"); };
    const auto whileConnected = [&](testlab::ProgramRun& daemon) {
      ASSERT_TRUE(testlab::waitUntil(connected, std::chrono::seconds(40))) << lab.status() << "\n"
                                                                           << daemon.output();
      EXPECT_EQ(
          lab.lab().client().execOrThrow({"cat", "/proc/sys/net/ipv6/conf/client0/disable_ipv6"}),
          "1\n");
      EXPECT_FALSE(contains(setUp(), "2001:db8:1::2")) << "the kernel dropped it with IPv6";
    };
    std::string log;
    {
      testlab::NotifyListener notify(lab.file("notify"));
      testlab::ProgramRun daemon(lab.service(), lab.file("daemon.log"),
                                 {"NOTIFY_SOCKET=" + notify.path()});
      ASSERT_EQ(notify.next(), "READY=1\nSTATUS=работает") << daemon.output();
      const testlab::ProgramResult configured = lab.configure();
      ASSERT_EQ(configured.status, 0) << configured.output;
      ASSERT_EQ(lab.ctl({"enable", testlab::kLabExitID}).status, 0);
      whileConnected(daemon);
      if (ending == Ending::switchedOff) {
        ASSERT_EQ(lab.ctl({"disable", testlab::kLabExitID}).status, 0);
        ASSERT_TRUE(testlab::waitUntil([&] { return setUp() == before; }, std::chrono::seconds(10)))
            << setUp() << "before:\n"
            << before << daemon.output();
        log = daemon.output();
      } else {
        daemon.signal(SIGKILL);
        daemon.wait();
      }
    }
    if (ending == Ending::killedAndCleanedUp) {
      testlab::ProgramRun cleanup(lab.service({"--cleanup"}), lab.file("cleanup.log"));
      EXPECT_EQ(cleanup.wait(), 0) << cleanup.output();
      log = cleanup.output();
      // The kernel's own link-local address passes its detection a moment
      // after IPv6 is back.
      testlab::waitUntil([&] { return setUp() == before; }, std::chrono::seconds(10));
    } else if (ending == Ending::killedAndRestarted) {
      testlab::NotifyListener notify(lab.file("notify-again"));
      testlab::ProgramRun daemon(lab.service(), lab.file("again.log"),
                                 {"NOTIFY_SOCKET=" + notify.path()});
      ASSERT_EQ(notify.next(), "READY=1\nSTATUS=работает") << daemon.output();
      whileConnected(daemon);
      ASSERT_EQ(lab.ctl({"disable", testlab::kLabExitID}).status, 0);
      testlab::waitUntil([&] { return setUp() == before; }, std::chrono::seconds(10));
      log = daemon.output();
    }
    EXPECT_EQ(setUp(), before) << log;
    // The service's log says what it put back.
    EXPECT_TRUE(contains(log, "IPv6 службы «client0»: адрес 2001:db8:1::2/64 возвращён")) << log;
    EXPECT_TRUE(contains(log, "IPv6 службы «client0»: маршрут default via 2001:db8:1::1 возвращён"))
        << log;
    for (const std::string& child : lab.leftoverChildren()) ADD_FAILURE() << "left: " << child;
  }
}

}  // namespace
}  // namespace pelorin::daemon_crash_test
