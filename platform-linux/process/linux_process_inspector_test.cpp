#include "platform-linux/process/linux_process_inspector.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "testlab/lab_process.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::linux_process_inspector_test {
namespace {

namespace fs = std::filesystem;

using Outcome = LeftoverEnding::Outcome;

// A fake process file system: <root>/<pid>/exe links to the given text. A
// signal ends the process (its entry goes), except SIGTERM to one that
// ignores it; signals to 666 fail.
struct FakeProc {
  testlab::TempDirectory root;
  std::vector<std::pair<std::int32_t, int>> signals;
  std::set<std::int32_t> ignoringTerm;

  void process(std::int32_t pid, const std::string& target) {
    fs::create_directories(root.path() / std::to_string(pid));
    fs::create_symlink(target, root.path() / std::to_string(pid) / "exe");
  }
  // Its stat file, as the kernel writes it: the program's name second, in
  // parentheses, and its start the 22nd field.
  void stat(std::int32_t pid, const std::string& text) {
    fs::create_directories(root.path() / std::to_string(pid));
    testlab::writeWholeFile((root.path() / std::to_string(pid) / "stat").string(), text);
  }
  void started(std::int32_t pid, std::uint64_t start) {
    stat(pid, std::to_string(pid) +
                  " (wireguard-go) S 1 4300 4300 0 -1 4194560 802 0 0 0 3 1 0 0 20 0 9 0 " +
                  std::to_string(start) +
                  " 1258291200 2410 18446744073709551615 1 1 0 0 0 0 0 0 0 "
                  "0 0 0 17 3 0 0 0 0 0\n");
  }

  LinuxProcessInspector inspector(std::string binDirectory = "/usr/lib/pelorin/") {
    return LinuxProcessInspector(root.path().string(), std::move(binDirectory),
                                 [this](std::int32_t pid, int signal) {
                                   signals.emplace_back(pid, signal);
                                   if (pid == 666) return -1;
                                   if (signal == SIGKILL || !ignoringTerm.contains(pid))
                                     fs::remove_all(root.path() / std::to_string(pid));
                                   return 0;
                                 },
                                 {"/usr/bin/wireguard-go"},
                                 {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  }
};

TEST(LinuxProcessInspector, SignalsOnlyTheProductsOwnPrograms) {
  struct Case {
    std::string name;
    std::int32_t pid;
    std::string target;  // empty: no such process
    Outcome outcome;
    std::vector<int> signals;
  };
  const std::vector<Case> cases{
      {"our openfortivpn", 4242, "/usr/lib/pelorin/openfortivpn", Outcome::ended, {SIGTERM}},
      {"replaced by an update",
       4243,
       "/usr/lib/pelorin/openfortivpn (deleted)",
       Outcome::ended,
       {SIGTERM}},
      {"the system's openfortivpn", 4244, "/usr/bin/openfortivpn", Outcome::leftAlone, {}},
      {"a subdirectory of ours", 4245, "/usr/lib/pelorin/pin/openfortivpn", Outcome::leftAlone, {}},
      {"another name in ours", 4246, "/usr/lib/pelorin/wireguard-go", Outcome::leftAlone, {}},
      {"a longer directory name", 4247, "/usr/lib/pelorin2/openfortivpn", Outcome::leftAlone, {}},
      {"a name that only starts alike",
       4248,
       "/usr/lib/pelorin/openfortivpn2",
       Outcome::leftAlone,
       {}},
      {"gone", 4249, "", Outcome::leftAlone, {}},
      {"kill fails",
       666,
       "/usr/lib/pelorin/openfortivpn",
       Outcome::stillRunning,
       {SIGTERM, SIGKILL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProc proc;
    if (!c.target.empty()) proc.process(c.pid, c.target);
    const LeftoverEnding ending = proc.inspector().endLeftover(c.pid, {"openfortivpn"});
    EXPECT_EQ(ending.outcome, c.outcome);
    EXPECT_EQ(ending.program, c.outcome == Outcome::leftAlone ? "" : "openfortivpn");
    std::vector<std::pair<std::int32_t, int>> expected;
    for (int signal : c.signals) expected.emplace_back(c.pid, signal);
    EXPECT_EQ(proc.signals, expected);
  }
}

// A leftover seen from a cleanup in another mount namespace (a chroot's
// lab, a service's private namespace) has its path written from that
// namespace's root: the same program file still makes it ours, a file of
// the same name elsewhere does not.
TEST(LinuxProcessInspector, KnowsItsProgramByTheFileWhereThePathIsSeenFromElsewhere) {
  testlab::TempDirectory files;
  const fs::path bin = files.path() / "usr/lib/pelorin";
  const fs::path seenFromElsewhere = files.path() / "srv/chroot/usr/lib/pelorin";
  fs::create_directories(bin);
  fs::create_directories(seenFromElsewhere);
  testlab::writeWholeFile((bin / "openfortivpn").string(), "ours");
  fs::create_hard_link(bin / "openfortivpn", seenFromElsewhere / "openfortivpn");
  testlab::writeWholeFile((seenFromElsewhere / "wireguard-go").string(), "another file");
  struct Case {
    std::string name;
    fs::path target;
    std::string program;
    Outcome outcome;
  };
  const std::vector<Case> cases{
      {"our program file, its path seen from elsewhere", seenFromElsewhere / "openfortivpn",
       "openfortivpn", Outcome::ended},
      {"another file of one of our names", seenFromElsewhere / "wireguard-go", "wireguard-go",
       Outcome::leftAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProc proc;
    proc.process(4300, c.target.string());
    const LeftoverEnding ending = proc.inspector(bin.string()).endLeftover(4300, {c.program});
    EXPECT_EQ(ending.outcome, c.outcome);
    EXPECT_EQ(proc.signals.empty(), c.outcome == Outcome::leftAlone);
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
    EXPECT_EQ(proc.inspector().endLeftover(4300, c.names).outcome,
              c.signalled ? Outcome::ended : Outcome::leftAlone);
    EXPECT_EQ(proc.signals.size(), c.signalled ? 1u : 0u);
  }
}

// The start is the 22nd field of the stat file, counted after the last ")"
// (the program's name may hold spaces and parentheses); a file that cannot
// be read, or holds no such number, tells none.
TEST(LinuxProcessInspector, ReadsWhenAProcessStartedFromItsStatFile) {
  struct Case {
    std::string name;
    std::optional<std::string> stat;  // none: no such process
    std::optional<std::uint64_t> started;
  };
  const std::string tail = " 1258291200 2410 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3\n";
  const std::vector<Case> cases{
      {"a plain name", "4300 (wireguard-go) S 1 2 3 0 -1 4 5 0 0 0 3 1 0 0 20 0 9 0 987654" + tail,
       987654},
      {"a name with spaces and parentheses",
       "4300 (a) b (c)) R 1 2 3 0 -1 4 5 0 0 0 3 1 0 0 20 0 9 0 42" + tail, 42},
      {"a zombie", "4300 (wireguard-go) Z 1 2 3 0 -1 4 5 0 0 0 3 1 0 0 20 0 0 0 77 0 0", 77},
      {"too few fields", "4300 (wireguard-go) S 1 2 3", std::nullopt},
      {"no name", "4300 wireguard-go S 1 2 3 0 -1 4 5 0 0 0 3 1 0 0 20 0 9 0 42" + tail,
       std::nullopt},
      {"a start that is no number",
       "4300 (wireguard-go) S 1 2 3 0 -1 4 5 0 0 0 3 1 0 0 20 0 9 0 4x2" + tail, std::nullopt},
      {"gone", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProc proc;
    if (c.stat) proc.stat(4300, *c.stat);
    EXPECT_EQ(proc.inspector().startOf(4300), c.started);
  }
  FakeProc proc;
  proc.stat(1, "1 (init) S 0 1 1 0 -1 4 5 0 0 0 3 1 0 0 20 0 9 0 5" + tail);
  EXPECT_EQ(proc.inspector().startOf(1), std::nullopt);
  LinuxProcessInspector real("/proc", "/usr/lib/pelorin");
  EXPECT_TRUE(real.startOf(::getpid()));
}

// With the start the ledger recorded, only the process that started then
// is ended: a later one given the same id, of the same program, is left
// alone, also when the id changes hands while the first one is ending. The
// process that started then is known by its program's path also where the
// path is written from a root above the cleanup's own.
TEST(LinuxProcessInspector, EndsOnlyTheProcessThatStartedWhenTheLedgerSays) {
  struct Case {
    std::string name;
    std::string path;  // of the process's program, as its exe link reads
    std::optional<std::uint64_t> recorded;
    Outcome outcome;
    std::vector<int> signals;
  };
  const std::string seenFromAbove = "/srv/chroot/usr/bin/wireguard-go";
  const std::vector<Case> cases{
      {"the recorded start", "/usr/bin/wireguard-go", 5001, Outcome::ended, {SIGTERM}},
      {"no start recorded (an earlier build's ledger)",
       "/usr/bin/wireguard-go",
       std::nullopt,
       Outcome::ended,
       {SIGTERM}},
      {"a later process given the id", "/usr/bin/wireguard-go", 4999, Outcome::leftAlone, {}},
      // Inside a chroot whose root is a mount of its own, a process started
      // in another mount namespace has its path written from the computer's
      // root, and its file may stand in another mount (an overlay).
      {"the recorded start, its path seen from above the chroot",
       seenFromAbove,
       5001,
       Outcome::ended,
       {SIGTERM}},
      {"no start recorded, its path seen from above",
       seenFromAbove,
       std::nullopt,
       Outcome::leftAlone,
       {}},
      {"a later process, its path seen from above", seenFromAbove, 4999, Outcome::leftAlone, {}},
      {"the recorded start, another program of that name",
       "/srv/chroot/home/user/wireguard-go",
       5001,
       Outcome::leftAlone,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProc proc;
    proc.process(4300, c.path);
    proc.started(4300, 5001);
    const LeftoverEnding ending = proc.inspector().endLeftover(4300, {"wireguard-go"}, c.recorded);
    EXPECT_EQ(ending.outcome, c.outcome);
    std::vector<std::pair<std::int32_t, int>> expected;
    for (int signal : c.signals) expected.emplace_back(4300, signal);
    EXPECT_EQ(proc.signals, expected);
  }

  // It ignores SIGTERM, and before SIGKILL its id goes to a later
  // wireguard-go: that one is not killed.
  FakeProc proc;
  proc.process(4300, "/usr/bin/wireguard-go");
  proc.started(4300, 5001);
  LinuxProcessInspector inspector(proc.root.path().string(), "/usr/lib/pelorin",
                                  [&](std::int32_t pid, int signal) {
                                    proc.signals.emplace_back(pid, signal);
                                    if (signal == SIGTERM) proc.started(pid, 6001);
                                    return 0;
                                  },
                                  {"/usr/bin/wireguard-go"},
                                  {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  EXPECT_EQ(inspector.endLeftover(4300, {"wireguard-go"}, 5001).outcome, Outcome::ended);
  EXPECT_EQ(proc.signals, (std::vector<std::pair<std::int32_t, int>>{{4300, SIGTERM}}));
}

// A stopped leftover (the service killed while its child was stopped, as
// by a debugger) takes its SIGTERM at once: SIGCONT follows it, and no
// SIGKILL is needed however long the grace is.
TEST(LinuxProcessInspector, AStoppedLeftoverTakesItsSigtermWithoutSigkill) {
  testlab::TempDirectory bin;
  const std::string program = bin.file("openfortivpn");
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  testlab::BackgroundProgram leftover({program, "30"});
  LinuxProcessInspector probe("/proc", bin.path().string());
  ASSERT_TRUE(testlab::waitUntil([&] { return probe.executablePath(leftover.pid()) == program; }));
  const std::optional<std::uint64_t> started = probe.startOf(leftover.pid());
  ASSERT_TRUE(started);
  ASSERT_EQ(::kill(leftover.pid(), SIGSTOP), 0);
  std::vector<int> sent;
  std::mutex lock;
  LinuxProcessInspector inspector("/proc", bin.path().string(),
                                  [&](std::int32_t pid, int signal) {
                                    std::lock_guard guard(lock);
                                    sent.push_back(signal);
                                    return ::kill(pid, signal);
                                  },
                                  {}, {std::chrono::seconds(20), std::chrono::seconds(5)});
  const LeftoverEnding ending = inspector.endLeftover(leftover.pid(), {"openfortivpn"}, started);
  EXPECT_EQ(ending.outcome, Outcome::ended);
  EXPECT_EQ(sent, (std::vector<int>{SIGTERM, SIGCONT}));
  EXPECT_TRUE(testlab::waitUntil([&] { return !leftover.isRunning(); }));
}

TEST(LinuxProcessInspector, NeverSignalsProcessZeroOrOne) {
  for (std::int32_t pid : {-5, 0, 1}) {
    FakeProc proc;
    proc.process(pid, "/usr/lib/pelorin/openfortivpn");
    EXPECT_EQ(proc.inspector().endLeftover(pid, {"openfortivpn"}).outcome, Outcome::leftAlone);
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
  EXPECT_EQ(inspector.endLeftover(leftover.pid(), {"wireguard-go"}).outcome, Outcome::leftAlone);
  EXPECT_TRUE(leftover.isRunning());
  EXPECT_EQ(inspector.endLeftover(leftover.pid(), {"wireguard-go", "openfortivpn"}).outcome,
            Outcome::ended);
  // Gone from its program file, it is a moment from being reaped.
  EXPECT_TRUE(testlab::waitUntil([&] { return !leftover.isRunning(); }));
}

// A leftover that ignores SIGTERM gets SIGKILL once its time is up, and
// has gone when the answer comes; one whose id went to another program
// before SIGKILL is left alone.
TEST(LinuxProcessInspector, KillsALeftoverThatIgnoresSigterm) {
  testlab::TempDirectory bin;
  const std::string program = bin.file("openfortivpn");
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  // An ignored signal stays ignored across exec.
  testlab::BackgroundProgram leftover({"/bin/bash", "-c", "trap '' TERM; exec " + program + " 30"});
  LinuxProcessInspector inspector("/proc", bin.path().string(),
                                  LinuxProcessInspector::SignalSender{}, {},
                                  {std::chrono::milliseconds(300), std::chrono::seconds(5)});
  ASSERT_TRUE(
      testlab::waitUntil([&] { return inspector.executablePath(leftover.pid()) == program; }));
  const LeftoverEnding ending = inspector.endLeftover(leftover.pid(), {"openfortivpn"});
  EXPECT_EQ(ending.outcome, Outcome::ended);
  EXPECT_EQ(ending.program, "openfortivpn");
  EXPECT_TRUE(testlab::waitUntil([&] { return !leftover.isRunning(); }));

  FakeProc proc;
  proc.process(4400, "/usr/lib/pelorin/openfortivpn");
  proc.ignoringTerm.insert(4400);
  LinuxProcessInspector replaced(proc.root.path().string(), "/usr/lib/pelorin",
                                 [&](std::int32_t pid, int signal) {
                                   proc.signals.emplace_back(pid, signal);
                                   // The leftover goes, and its id is given to another program.
                                   fs::remove_all(proc.root.path() / "4400");
                                   proc.process(4400, "/usr/bin/bash");
                                   return 0;
                                 },
                                 {}, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  EXPECT_EQ(replaced.endLeftover(4400, {"openfortivpn"}).outcome, Outcome::ended);
  EXPECT_EQ(proc.signals, (std::vector<std::pair<std::int32_t, int>>{{4400, SIGTERM}}));
}

}  // namespace
}  // namespace pelorin::linux_process_inspector_test
