#include "platform-linux/process/linux_process_inspector.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testlab/lab_process.h"
#include "testlab/temp_directory.h"

namespace pelorin::linux_process_inspector_test {
namespace {

namespace fs = std::filesystem;

// A fake process file system: <root>/<pid>/exe links to the given text.
struct FakeProc {
  testlab::TempDirectory root;
  std::vector<std::pair<std::int32_t, int>> signals;

  void process(std::int32_t pid, const std::string& target) {
    fs::create_directories(root.path() / std::to_string(pid));
    fs::create_symlink(target, root.path() / std::to_string(pid) / "exe");
  }

  LinuxProcessInspector inspector(std::string binDirectory = "/usr/lib/pelorin/") {
    return LinuxProcessInspector(root.path().string(), std::move(binDirectory),
                                 [this](std::int32_t pid, int signal) {
                                   signals.emplace_back(pid, signal);
                                   return pid == 666 ? -1 : 0;
                                 },
                                 {"/usr/bin/wireguard-go"});
  }
};

TEST(LinuxProcessInspector, SignalsOnlyTheProductsOwnPrograms) {
  struct Case {
    std::string name;
    std::int32_t pid;
    std::string target;  // empty: no such process
    bool signalled;
  };
  const std::vector<Case> cases{
      {"our openfortivpn", 4242, "/usr/lib/pelorin/openfortivpn", true},
      {"replaced by an update", 4243, "/usr/lib/pelorin/openfortivpn (deleted)", true},
      {"the system's openfortivpn", 4244, "/usr/bin/openfortivpn", false},
      {"a subdirectory of ours", 4245, "/usr/lib/pelorin/pin/openfortivpn", false},
      {"another name in ours", 4246, "/usr/lib/pelorin/wireguard-go", false},
      {"a longer directory name", 4247, "/usr/lib/pelorin2/openfortivpn", false},
      {"a name that only starts alike", 4248, "/usr/lib/pelorin/openfortivpn2", false},
      {"gone", 4249, "", false},
      {"kill fails", 666, "/usr/lib/pelorin/openfortivpn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProc proc;
    if (!c.target.empty()) proc.process(c.pid, c.target);
    EXPECT_EQ(proc.inspector().terminateLeftover(c.pid, {"openfortivpn"}), c.signalled);
    if (c.signalled) {
      EXPECT_EQ(proc.signals, (std::vector<std::pair<std::int32_t, int>>{{c.pid, SIGTERM}}));
    }
  }
}

// wireguard-go is the system's program: a leftover of a killed service runs
// it from its own directory and is stopped all the same; no other program
// there is.
TEST(LinuxProcessInspector, SignalsTheSystemsWireGuardGoLeftByThePreviousRun) {
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::string> names;
    bool signalled;
  };
  const std::vector<Case> cases{
      {"the system's wireguard-go",
       "/usr/bin/wireguard-go",
       {"openfortivpn", "wireguard-go"},
       true},
      {"replaced by an update", "/usr/bin/wireguard-go (deleted)", {"wireguard-go"}, true},
      {"not among the names asked for", "/usr/bin/wireguard-go", {"openfortivpn"}, false},
      {"another program beside it", "/usr/bin/wg", {"wireguard-go", "wg"}, false},
      {"a wireguard-go elsewhere", "/usr/local/bin/wireguard-go", {"wireguard-go"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProc proc;
    proc.process(4300, c.target);
    EXPECT_EQ(proc.inspector().terminateLeftover(4300, c.names), c.signalled);
    EXPECT_EQ(proc.signals.size(), c.signalled ? 1u : 0u);
  }
}

TEST(LinuxProcessInspector, NeverSignalsProcessZeroOrOne) {
  for (std::int32_t pid : {-5, 0, 1}) {
    FakeProc proc;
    proc.process(pid, "/usr/lib/pelorin/openfortivpn");
    EXPECT_FALSE(proc.inspector().terminateLeftover(pid, {"openfortivpn"}));
    EXPECT_TRUE(proc.signals.empty());
  }
}

TEST(LinuxProcessInspector, StopsARunningLeftoverByItsProgramFile) {
  testlab::TempDirectory bin;
  const std::string program = bin.file("openfortivpn");
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  testlab::BackgroundProgram leftover({program, "30"});
  LinuxProcessInspector inspector("/proc", bin.path().string() + "/");
  EXPECT_EQ(inspector.executablePath(leftover.pid()), program);
  EXPECT_FALSE(inspector.terminateLeftover(leftover.pid(), {"wireguard-go"}));
  EXPECT_TRUE(leftover.isRunning());
  EXPECT_TRUE(inspector.terminateLeftover(leftover.pid(), {"wireguard-go", "openfortivpn"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (leftover.isRunning() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(leftover.isRunning());
}

}  // namespace
}  // namespace pelorin::linux_process_inspector_test
