// Crash safety: the service killed with SIGKILL at random points leaves the
// namespace's routes, rules, links and IPv6 settings as they were once the
// next start has stopped again, or once a cleanup has run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "testlab/daemon/service_process.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::daemon_crash_test {
namespace {

using namespace std::chrono_literals;

const std::string kDaemon = PELORIN_DAEMON_PROGRAM;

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

  const unsigned seed = std::random_device{}();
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

}  // namespace
}  // namespace pelorin::daemon_crash_test
