/*
 * Drives the preflight launcher against a simulated machine: a set of executable paths, a PPP
 * device that may appear after some pauses, a fake command runner in place of modprobe and an
 * inner launcher that only records. The tests read back what reached each of them, along with the
 * error text. The last test keeps the real file checks and replaces only the commands, the pause
 * and the inner launcher.
 */
#include "platform-linux/process/linux_preflight_launcher.h"

#include <gtest/gtest.h>

#include <set>

#include "core/text/language_scope.h"
#include "platform-linux/process/linux_launch_error.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::linux_preflight_launcher_test {
namespace {

// Stands for the POSIX launcher: records what reaches it.
class RecordingLauncher final : public ProcessLaunching {
 public:
  // The null process is enough, since the preflight launcher hands the result back without using
  // it.
  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler,
                                         ExitHandler) override {
    requests.push_back(request);
    return nullptr;
  }
  std::vector<LaunchRequest> requests;
};

// The launcher's hooks capture this object's address, so a Machine must stay in place and outlive
// the launchers it makes. Time is counted in pauses, which keeps the tests from sleeping.
struct Machine {
  std::set<std::string> executables{"/usr/lib/pelorin/openfortivpn", "/usr/sbin/pppd"};
  bool device = false;
  int deviceAfterPauses = -1;  // the device appears after this many pauses; -1 never
  int pauses = 0;
  std::vector<std::string> logged;
  std::shared_ptr<testlab::FakeCommandRunner> commands =
      std::make_shared<testlab::FakeCommandRunner>();
  std::shared_ptr<RecordingLauncher> inner = std::make_shared<RecordingLauncher>();

  LinuxPreflightLauncher launcher() {
    LinuxPreflightLauncher::Settings settings;
    settings.isExecutable = [this](const std::string& path) { return executables.count(path) > 0; };
    settings.exists = [this](const std::string& path) {
      EXPECT_EQ(path, "/dev/ppp");
      // With deviceAfterPauses at 5 the device is missing while pauses is 0 to 4 and there from
      // the fifth on; the default of -1 fails the first comparison, so only `device` counts.
      return device || (deviceAfterPauses >= 0 && pauses >= deviceAfterPauses);
    };
    settings.pause = [this](double seconds) {
      // Exact comparison of doubles holds here because both sides come from the same literal, with
      // no arithmetic between.
      EXPECT_EQ(seconds, 0.1);
      ++pauses;
    };
    settings.log = [this](const std::string& line) { logged.push_back(line); };
    return LinuxPreflightLauncher(inner, commands, settings);
  }

  // Gives the text of the refusal, or an empty string when the launch went through. Every case in
  // the table expects some text, so an unexpected launch fails the comparison. An exception of
  // another type is not caught and fails the test.
  std::string refusal() {
    LaunchRequest request{"/usr/lib/pelorin/openfortivpn", {"--", "gw:443"}, {}, "pw\n", false};
    try {
      launcher().launch(request, {}, {});
    } catch (const LinuxLaunchError& error) {
      EXPECT_TRUE(inner->requests.empty());
      return error.description();
    }
    return "";
  }
};

TEST(LinuxPreflightLauncher, PassesTheRequestOnWhenPPPIsThere) {
  Machine machine;
  machine.device = true;
  const LaunchRequest request{
      "/usr/lib/pelorin/openfortivpn", {"--config=/dev/null", "--", "gw:443"}, {}, "pw\n", false};
  machine.launcher().launch(request, {}, {});
  EXPECT_EQ(machine.inner->requests, std::vector<LaunchRequest>{request});
  // With the device present from the start, neither modprobe nor the log may be touched.
  EXPECT_TRUE(machine.commands->calls().empty());
  EXPECT_TRUE(machine.logged.empty());
}

TEST(LinuxPreflightLauncher, RefusesWhatCannotRun) {
  // The expected texts below are the English ones, while the launcher's messages are written in
  // Russian in the code.
  LanguageScope english(AppLanguage::en);
  struct Case {
    std::string name;
    std::function<void(Machine&)> setUp;
    std::string text;
    // Zero shows that the refusal came before the device was looked at, two that both modules were
    // tried.
    std::size_t modprobeRuns;
  };
  const std::vector<Case> cases{
      {"missing program is named before pppd", [](Machine& m) { m.executables.clear(); },
       "/usr/lib/pelorin/openfortivpn not found: the pelorin package is not fully installed, "
       "reinstall it",
       0},
      {"missing pppd is named before the device is looked at",
       [](Machine& m) { m.executables.erase("/usr/sbin/pppd"); },
       "pppd is not installed: run sudo apt install ppp", 0},
      {"both modules fail",
       [](Machine& m) {
         // Answers are used in the order they are queued: the first goes to ppp_generic, the
         // second to ppp_async.
         m.commands->answer({1, "", "modprobe: FATAL: Module ppp_generic not found."});
         m.commands->answer({1, "", "modprobe: FATAL: Module ppp_async not found."});
       },
       "the kernel has no PPP: no /dev/ppp (modprobe ppp_generic: modprobe: FATAL: Module "
       "ppp_generic not found.; "
       "modprobe ppp_async: modprobe: FATAL: Module ppp_async not found.). The ppp_generic and "
       "ppp_async modules "
       "are required",
       2},
      {"a silent failure gives its status",
       [](Machine& m) {
         // The first module succeeds and so must not appear in the text; the second fails without
         // output, so its status stands in for the detail.
         m.commands->answer({0, "", ""});
         m.commands->answer({1, "", ""});
       },
       "the kernel has no PPP: no /dev/ppp (modprobe ppp_async: code 1). The ppp_generic and "
       "ppp_async modules are "
       "required",
       2},
      {"modules load but no device", [](Machine&) {},
       "the kernel has no PPP: no /dev/ppp. The ppp_generic and ppp_async modules are required", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case keeps queued answers, recorded calls and the pause count from
    // leaking into the next.
    Machine machine;
    c.setUp(machine);
    EXPECT_EQ(machine.refusal(), c.text);
    const auto calls = machine.commands->calls();
    // Stops the test on a wrong count, as the indexing below needs both calls to be there.
    ASSERT_EQ(calls.size(), c.modprobeRuns);
    if (c.modprobeRuns == 2) {
      EXPECT_EQ(calls[0],
                (testlab::FakeCommandRunner::Call{"/usr/sbin/modprobe", {"ppp_generic"}, 20}));
      EXPECT_EQ(calls[1],
                (testlab::FakeCommandRunner::Call{"/usr/sbin/modprobe", {"ppp_async"}, 20}));
      // The device never appears in these cases, so the wait runs through all its ten looks.
      EXPECT_EQ(machine.pauses, 10);
    }
  }
}

TEST(LinuxPreflightLauncher, WaitsForTheDeviceAfterLoading) {
  Machine machine;
  machine.deviceAfterPauses = 5;
  // Only the ppp_generic run is told to fail. The launch must still succeed, because the device
  // appearing outweighs a failed modprobe.
  machine.commands->answer({1, "", "busy"});
  machine.launcher().launch({"/usr/lib/pelorin/openfortivpn", {}, {}, {}, false}, {}, {});
  // The sixth look in the wait finds the device, after five pauses, and ends it early.
  EXPECT_EQ(machine.pauses, 5);
  EXPECT_EQ(machine.inner->requests.size(), 1u);
  EXPECT_EQ(machine.logged,
            std::vector<std::string>{"Пелорин: загружены модули ppp_generic и ppp_async"});
}

// The real file checks on a machine without /dev/ppp, with a modprobe that
// cannot load the modules (tests never load kernel modules).
TEST(LinuxPreflightLauncher, RefusesOnAMachineWithoutPPP) {
  // With the device there, the launcher would return before running modprobe and the refusal under
  // test could not happen.
  if (testlab::fileExists("/dev/ppp")) GTEST_SKIP() << "this kernel has PPP";
  LanguageScope russian(AppLanguage::ru);
  auto commands = std::make_shared<testlab::FakeCommandRunner>();
  commands->answer(
      {1, "", "modprobe: FATAL: Module ppp_generic not found in directory /lib/modules"});
  commands->answer(
      {1, "", "modprobe: FATAL: Module ppp_async not found in directory /lib/modules"});
  auto inner = std::make_shared<RecordingLauncher>();
  LinuxPreflightLauncher::Settings settings;
  // The other hooks stay empty, so the constructor puts in the real file checks; only the second
  // of waiting is taken out.
  settings.pause = [](double) {};
  LinuxPreflightLauncher launcher(inner, commands, settings);
  try {
    // An existing program gets past the first check. The expected text also needs pppd at its
    // usual path, since that check comes before the one for the device.
    launcher.launch({"/bin/true", {}, {}, {}, false}, {}, {});
    FAIL() << "launched";
  } catch (const LinuxLaunchError& error) {
    EXPECT_EQ(
        error.description(),
        "в ядре нет PPP: нет /dev/ppp (modprobe ppp_generic: modprobe: FATAL: "
        "Module "
        "ppp_generic not found in directory /lib/modules; modprobe ppp_async: modprobe: FATAL: "
        "Module "
        "ppp_async not found in directory /lib/modules). Нужны модули ppp_generic и ppp_async");
  }
  testlab::TempDirectory directory;
  // The file exists, yet the launcher is expected to call it not found: a regular file without
  // execute permission is refused like a missing one.
  testlab::writeWholeFile(directory.file("openfortivpn"), "#!/bin/sh\n");
  try {
    launcher.launch({directory.file("openfortivpn"), {}, {}, {}, false}, {}, {});
    FAIL() << "launched";
  } catch (const LinuxLaunchError& error) {
    EXPECT_EQ(error.description(),
              "не найден " + directory.file("openfortivpn") +
                  ": пакет pelorin установлен не полностью, переустановите его");
  }
  // Covers both launches above: neither may have reached the inner launcher.
  EXPECT_TRUE(inner->requests.empty());
}

}  // namespace
}  // namespace pelorin::linux_preflight_launcher_test
