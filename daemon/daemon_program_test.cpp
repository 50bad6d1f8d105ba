// The pelorin-daemon and pelorinctl programs as a user and systemd meet
// them: exit codes, usage, the notices, the socket's life, refused peers.
// The service runs in a network namespace of the test's own, with every
// path under a temporary root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_descriptor.h"
#include "core/socket/sockets.h"
#include "testlab/daemon/service_process.h"
#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/readable_program_copy.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

extern char** environ;

namespace pelorin::daemon_program_test {
namespace {

using namespace std::chrono_literals;
using testlab::networkDump;
using testlab::NotifyListener;
using testlab::ProgramRun;

const std::string kDaemon = PELORIN_DAEMON_PROGRAM;
const std::string kCtl = PELORIN_CTL_PROGRAM;

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the build's program as nobody, from a copy every user may read (a
// checkout in /root is out of nobody's reach), one copy a program.
std::vector<std::string> asNobody(std::vector<std::string> argv) {
  static std::map<std::string, std::unique_ptr<testlab::ReadableProgramCopy>> copies;
  std::unique_ptr<testlab::ReadableProgramCopy>& copy = copies[argv.front()];
  if (!copy) copy = std::make_unique<testlab::ReadableProgramCopy>(argv.front());
  std::vector<std::string> whole = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const std::vector<std::string> program = copy->command();
  whole.insert(whole.end(), program.begin(), program.end());
  whole.insert(whole.end(), argv.begin() + 1, argv.end());
  return whole;
}

TEST(DaemonProgram, RefusesABadCommandLineWithTheUsage) {
  const testlab::ProgramResult result = testlab::runProgram({kDaemon, "--root", "relative"});
  EXPECT_EQ(result.status, 64);
  EXPECT_TRUE(result.output.starts_with(
      "pelorin-daemon: каталог --root должен быть абсолютным и не корнем: relative\n"
      "Использование: pelorin-daemon [--cleanup [--after-failure] | --version | --help]"))
      << result.output;
  const testlab::ProgramResult version = testlab::runProgram({kDaemon, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "2.3.28\n");
}

TEST(DaemonProgram, NeedsRoot) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("setpriv");
  testlab::TempDirectory root;
  const testlab::ProgramResult result =
      testlab::runProgram(asNobody({kDaemon, "--root", root.path().string()}));
  EXPECT_EQ(result.status, 77);
  EXPECT_NE(result.output.find("нужны права root: службу запускает systemd"), std::string::npos)
      << result.output;
}

TEST(CtlProgram, WrongArgumentsAndHelp) {
  const testlab::ProgramResult none = testlab::runProgram({kCtl});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.output.starts_with("pelorinctl: нужна команда\nИспользование: pelorinctl"));
  const testlab::ProgramResult help = testlab::runProgram({kCtl, "help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("Использование: pelorinctl"));
  testlab::TempDirectory empty;
  const testlab::ProgramResult missing =
      testlab::runProgram({kCtl, "--socket", empty.file("daemon.sock"), "status"});
  EXPECT_EQ(missing.status, 69);
  EXPECT_EQ(missing.output,
            "pelorinctl: служба Пелорина не запущена (sudo systemctl start pelorin-daemon)\n");
}

TEST(InstallStep, PutsProgramsUnitsAndTheSocketDirectoryInPlace) {
  testlab::TempDirectory root;
  const std::string build = std::filesystem::path(kDaemon).parent_path().parent_path().string();
  const testlab::ProgramResult installed =
      testlab::runProgram({"bash", std::string(PELORIN_SOURCE_DIR) + "/tools/dev.sh",
                           "install-files", root.path().string(), build});
  ASSERT_EQ(installed.status, 0) << installed.output;
  const auto modeOf = [](const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0U;
    return static_cast<unsigned>(status.st_mode & 07777);
  };
  EXPECT_EQ(modeOf(root.file("usr/lib/pelorin/pelorin-daemon")), 0755U);
  EXPECT_EQ(modeOf(root.file("usr/lib/pelorin/pelorinctl")), 0755U);
  EXPECT_EQ(std::filesystem::read_symlink(root.file("usr/bin/pelorinctl")),
            "../lib/pelorin/pelorinctl");
  EXPECT_EQ(modeOf(root.file("run/pelorin")), 0755U);

  const std::string unit = fileText(root.file("etc/systemd/system/pelorin-daemon.service"));
  for (const char* line : {"Type=notify\n", "ExecStart=/usr/lib/pelorin/pelorin-daemon\n",
                           "OnFailure=pelorin-daemon-cleanup.service\n", "Restart=on-failure\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  const std::string cleanup =
      fileText(root.file("etc/systemd/system/pelorin-daemon-cleanup.service"));
  EXPECT_NE(cleanup.find("ExecStart=/usr/lib/pelorin/pelorin-daemon --cleanup --after-failure\n"),
            std::string::npos);
  EXPECT_EQ(fileText(root.file("usr/lib/tmpfiles.d/pelorin.conf")),
            "d /run/pelorin 0755 root root -\n");
}

// The set-up step installs the packages the build and the tests need
// without leaving a service of theirs on the computer: no start while they
// install (a policy-rc.d that refuses), and what their install enabled
// (openssh-server's ssh.service and its alias) disabled again; what was
// enabled before stays, and a policy-rc.d of the computer's own stays.
TEST(SetUpStep, PackagesItInstallsStartNoServiceAndStayDisabled) {
  for (const bool ownPolicy : {false, true}) {
    SCOPED_TRACE(ownPolicy ? "with a policy-rc.d of the computer's own" : "without");
    testlab::TempDirectory root;
    const std::string units = root.file("etc/systemd/system");
    std::filesystem::create_directories(units + "/multi-user.target.wants");
    std::filesystem::create_symlink("/lib/systemd/system/cron.service",
                                    units + "/multi-user.target.wants/cron.service");
    std::filesystem::create_directories(root.file("usr/sbin"));
    if (ownPolicy) {
      std::ofstream(root.file("usr/sbin/policy-rc.d")) << "#!/bin/sh\nexit 0\n";
      ::chmod(root.file("usr/sbin/policy-rc.d").c_str(), 0755);
    }
    // apt-get's stand-in asks the policy whether ssh may start, as
    // invoke-rc.d does, then enables ssh.service as openssh-server does.
    const std::string fakeAptGet = root.file("apt-get");
    std::ofstream(fakeAptGet) << "#!/bin/sh\n"
                                 "\"$PELORIN_SYSTEM_ROOT/usr/sbin/policy-rc.d\" ssh start\n"
                                 "echo \"start: $? for $*\" >\"$PELORIN_SYSTEM_ROOT/apt.log\"\n"
                                 "units=$PELORIN_SYSTEM_ROOT/etc/systemd/system\n"
                                 "ln -s /lib/systemd/system/ssh.service "
                                 "\"$units/multi-user.target.wants/ssh.service\"\n"
                                 "ln -s /lib/systemd/system/ssh.service \"$units/sshd.service\"\n";
    ::chmod(fakeAptGet.c_str(), 0755);
    const testlab::ProgramResult installed = testlab::runProgram(
        {"env", "PELORIN_SYSTEM_ROOT=" + root.path().string(), "PELORIN_APT_GET=" + fakeAptGet,
         "bash", std::string(PELORIN_SOURCE_DIR) + "/tools/dev.sh", "install-packages",
         "openssh-server"});
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_EQ(fileText(root.file("apt.log")),
              std::string("start: ") + (ownPolicy ? "0" : "101") +
                  " for install -y --no-install-recommends openssh-server\n");
    EXPECT_FALSE(std::filesystem::is_symlink(units + "/multi-user.target.wants/ssh.service"));
    EXPECT_FALSE(std::filesystem::is_symlink(units + "/sshd.service"));
    EXPECT_TRUE(std::filesystem::is_symlink(units + "/multi-user.target.wants/cron.service"));
    EXPECT_EQ(std::filesystem::exists(root.file("usr/sbin/policy-rc.d")), ownPolicy);
    EXPECT_NE(installed.output.find("Disabling ssh.service"), std::string::npos)
        << installed.output;
  }
}

// The service in a namespace of its own under a temporary root.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE_TOOL("setpriv");
    // Other users may reach the socket's directory (as on a real system).
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    std::filesystem::create_directories(rootPath() + "/run");
    std::filesystem::permissions(rootPath(), std::filesystem::perms(0755));
    std::filesystem::permissions(rootPath() + "/run", std::filesystem::perms(0755));
    namespace_.emplace();
    notify.emplace(root.file("notify.sock"));
  }

  std::unique_ptr<ProgramRun> startDaemon(const std::string& logName,
                                          std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {
        "ip", "netns", "exec", namespace_->name(), kDaemon, "--root", rootPath(), "--group", ""};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<ProgramRun>(
        argv, root.file(logName), std::vector<std::string>{"NOTIFY_SOCKET=" + notify->path()});
  }
  std::string rootPath() const { return root.file("service"); }
  std::string socketPath() const { return rootPath() + "/run/pelorin/daemon.sock"; }

  testlab::TempDirectory root;
  std::optional<testlab::NetworkNamespace> namespace_;
  std::optional<NotifyListener> notify;
};

TEST_F(ServiceFixture, StartsServesAndStopsWithTheNotices) {
  auto daemon = startDaemon("daemon.log");
  ASSERT_EQ(notify->next(), "READY=1\nSTATUS=работает") << daemon->output();
  EXPECT_NE(daemon->output().find("запущен, версия 2.3.28, протокол 3, сокет " + socketPath() +
                                  ", группа не меняется"),
            std::string::npos)
      << daemon->output();

  const testlab::ProgramResult status =
      testlab::runProgram({kCtl, "--socket", socketPath(), "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(status.output.starts_with("служба 2.3.28\nсеть: ")) << status.output;
  EXPECT_TRUE(status.output.ends_with("подключений нет\n")) << status.output;

  // A second copy finds the lock held.
  ProgramRun second({"ip", "netns", "exec", namespace_->name(), kDaemon, "--root", rootPath()},
                    root.file("second.log"));
  EXPECT_EQ(second.wait(), 75);
  EXPECT_NE(second.output().find("уже запущена другая копия службы"), std::string::npos)
      << second.output();
  ProgramRun cleanup(
      {"ip", "netns", "exec", namespace_->name(), kDaemon, "--root", rootPath(), "--cleanup"},
      root.file("cleanup.log"));
  EXPECT_EQ(cleanup.wait(), 75);
  EXPECT_NE(cleanup.output().find("очистка не выполнена, служба работает: "), std::string::npos);

  daemon->signal(SIGTERM);
  EXPECT_EQ(notify->next(), "STOPPING=1\nSTATUS=останавливается");
  EXPECT_EQ(daemon->wait(), 0) << daemon->output();
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  EXPECT_FALSE(notify->next(0.5));  // exactly two notices
}

TEST_F(ServiceFixture, AStopAsSoonAsTheSocketExistsEndsCleanly) {
  auto daemon = startDaemon("daemon.log");
  ASSERT_TRUE(testlab::waitUntil([&] { return std::filesystem::exists(socketPath()); }));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0) << daemon->output();
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  // READY may or may not have gone out first; STOPPING always does.
  std::optional<std::string> notice = notify->next(5);
  if (notice == "READY=1\nSTATUS=работает") notice = notify->next(5);
  EXPECT_EQ(notice, "STOPPING=1\nSTATUS=останавливается");
}

TEST_F(ServiceFixture, APeerOutsideTheServiceGroupIsRefused) {
  auto daemon = startDaemon("daemon.log");
  ASSERT_EQ(notify->next(), "READY=1\nSTATUS=работает") << daemon->output();
  struct Case {
    const char* name;
    unsigned mode;
    std::string text;
  };
  const std::vector<Case> cases = {
      // The socket file keeps other users out.
      {"socket file", 0660,
       "pelorinctl: нет доступа к службе Пелорина: добавьте пользователя в группу pelorin и "
       "войдите заново\n"},
      // The service itself refuses a user outside its group.
      {"service", 0666,
       "pelorinctl: Нет доступа к службе Пелорина: добавьте пользователя в группу pelorin\n"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    ASSERT_EQ(::chmod(socketPath().c_str(), entry.mode), 0);
    const testlab::ProgramResult refused =
        testlab::runProgram(asNobody({kCtl, "--socket", socketPath(), "hello"}));
    EXPECT_EQ(refused.status, 77);
    EXPECT_EQ(refused.output, entry.text);
  }
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0) << daemon->output();
}

TEST_F(ServiceFixture, CleanupAfterAFailureLeavesTheNoteWhenItRemovedTheProtection) {
  // A link under the exit interface's name stands for the failed run's
  // tunnel.
  namespace_->execOrThrow(
      {"ip", "link", "add", "pelorin-wg", "type", "veth", "peer", "name", "pelorin-wgp"});
  ProgramRun cleanup({"ip", "netns", "exec", namespace_->name(), kDaemon, "--root", rootPath(),
                      "--cleanup", "--after-failure"},
                     root.file("cleanup.log"));
  EXPECT_EQ(cleanup.wait(), 0) << cleanup.output();
  const std::string log = cleanup.output();
  EXPECT_NE(log.find("очистка выполнена"), std::string::npos) << log;
  EXPECT_NE(log.find("защита снята: служба остановилась с ошибкой, трафик идёт напрямую. Снято: "
                     "интерфейс выхода pelorin-wg (WireGuard)"),
            std::string::npos)
      << log;
  const std::string note = fileText(rootPath() + "/run/pelorin/protection-removed.txt");
  EXPECT_TRUE(note.starts_with("Защита Пелорина снята (")) << note;
  EXPECT_NE(note.find("\n  \u2022 интерфейс выхода pelorin-wg (WireGuard)\n"), std::string::npos);

  // The next start of the service removes the note.
  auto daemon = startDaemon("daemon.log");
  ASSERT_EQ(notify->next(), "READY=1\nSTATUS=работает") << daemon->output();
  EXPECT_FALSE(std::filesystem::exists(rootPath() + "/run/pelorin/protection-removed.txt"));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);

  // A plain cleanup names nothing and leaves no note.
  ProgramRun plain(
      {"ip", "netns", "exec", namespace_->name(), kDaemon, "--root", rootPath(), "--cleanup"},
      root.file("plain.log"));
  EXPECT_EQ(plain.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(rootPath() + "/run/pelorin/protection-removed.txt"));
}

TEST(DaemonInTheLab, ServesTheClientNamespaceAndLeavesItAsItWas) {
  PELORIN_REQUIRE_ROOT();
  testlab::RoutedLab lab;
  testlab::TempDirectory root;
  NotifyListener notify(root.file("notify.sock"));
  // The kernel adds the link-local address's route a moment after the link
  // comes up; the dump before is taken once it has.
  ASSERT_TRUE(testlab::waitUntil([&] {
    return lab.client()
               .execOrThrow({"ip", "-6", "route", "show", "table", "local"})
               .find("local fe80::") != std::string::npos;
  }));
  const std::string before = networkDump(lab.client());
  const std::string serviceRoot = root.file("service");
  const std::string socket = serviceRoot + "/run/pelorin/daemon.sock";
  ProgramRun daemon({"ip", "netns", "exec", lab.client().name(), kDaemon, "--root", serviceRoot,
                     "--assume-physical", testlab::RoutedLab::clientInterface},
                    root.file("daemon.log"), {"NOTIFY_SOCKET=" + notify.path()});
  ASSERT_EQ(notify.next(), "READY=1\nSTATUS=работает") << daemon.output();
  EXPECT_NE(daemon.output().find("запущен, версия 2.3.28, протокол 3, сокет " + socket +
                                 ", группа pelorin"),
            std::string::npos)
      << daemon.output();

  // The service probes the physical network as it starts: the veth the
  // service takes for the computer's network, and the lab's router.
  testlab::ProgramResult status;
  EXPECT_TRUE(testlab::waitUntil([&] {
    status = testlab::runProgram({kCtl, "--socket", socket, "status"});
    return status.output.find("\nсеть: client0 192.0.2.2, шлюз 192.0.2.1\n") != std::string::npos;
  })) << status.output;
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.output,
            "служба 2.3.28\nсеть: client0 192.0.2.2, шлюз 192.0.2.1\nподключений нет\n");

  daemon.signal(SIGTERM);
  EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=останавливается");
  EXPECT_EQ(daemon.wait(), 0) << daemon.output();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(networkDump(lab.client()), before);
}

}  // namespace
}  // namespace pelorin::daemon_program_test
