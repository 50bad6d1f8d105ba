// The pelorin-daemon and pelorinctl programs as a user and systemd meet
// them: exit codes, usage, the notices, the socket's life, refused peers.
// The service runs in a network namespace of the test's own, with every
// path under a temporary root.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_descriptor.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/protocol/build_version.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"
#include "core/socket/sockets.h"
#include "testlab/daemon/service_process.h"
#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/readable_program_copy.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/throwaway_users.h"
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
  EXPECT_EQ(version.output, std::string(kBuildVersion) + "\n");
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
  EXPECT_NE(daemon->output().find("запущен, версия " + std::string(kBuildVersion) +
                                  ", протокол 3, сокет " + socketPath() + ", группа не меняется"),
            std::string::npos)
      << daemon->output();

  const testlab::ProgramResult status =
      testlab::runProgram({kCtl, "--socket", socketPath(), "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(status.output.starts_with("служба " + std::string(kBuildVersion) + "\nсеть: "))
      << status.output;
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

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string lowercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The lines of a text that hold `start`, from there on.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const std::size_t at = line.find(start);
    if (at != std::string::npos) lines.push_back(line.substr(at));
  }
  return lines;
}

// Runs `work` in a child that takes the user's ids and groups; the child's
// exit status is what the work returns, and 0 is success.
void runAs(const std::string& user, const std::function<int()>& work) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A service that closes the connection makes a write fail, not kill.
    ::signal(SIGPIPE, SIG_IGN);
    const passwd* account = ::getpwnam(user.c_str());
    if (!account || ::initgroups(user.c_str(), account->pw_gid) != 0 ||
        ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0)
      ::_exit(100);
    ::_exit(work());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A connection to the socket, or -1.
int connectTo(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -1;
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

bool sendAll(int descriptor, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t written =
        ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (written <= 0) return false;
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

// What the service sends until it closes the connection.
std::string readToTheEnd(int descriptor) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// The next line the service sends, with its line feed; what came before
// the connection ended when it ends first.
std::string readLine(int descriptor) {
  std::string line;
  char byte = 0;
  while (!line.ends_with('\n') && ::read(descriptor, &byte, 1) == 1) line.push_back(byte);
  return line;
}

// Connects `count` times to the socket as the user, one connection after
// the other, each read to its refusal; runs in a child that takes the
// user's ids.
void connectAgainAndAgain(const std::string& socketPath, const std::string& user, int count) {
  runAs(user, [&] {
    for (int index = 0; index < count; ++index) {
      const int descriptor = connectTo(socketPath);
      if (descriptor < 0) return 4;
      readToTheEnd(descriptor);
      ::close(descriptor);
    }
    return 0;
  });
}

// One request as the user on a connection of its own; succeeds when it is
// answered `ok`.
void requestAs(const std::string& socketPath, const std::string& user,
               const HelperRequest& request) {
  const std::string line = R"({"id":1,"v":1,"request":)" + HelperCoding::encode(request) + "}\n";
  runAs(user, [&] {
    const int descriptor = connectTo(socketPath);
    if (descriptor < 0 || !sendAll(descriptor, line)) return 4;
    const std::string answer = readLine(descriptor);
    ::close(descriptor);
    return answer == "{\"id\":1,\"response\":{\"ok\":{}},\"v\":1}\n" ? 0 : 5;
  });
}

// The count a service's log line says was left out before it, 0 for none.
std::int64_t leftOutBefore(const std::string& line) {
  const std::string note = "(пропущено таких же строк: ";
  const std::size_t at = line.find(note);
  return at == std::string::npos ? 0 : std::stoll(line.substr(at + note.size()));
}

// Two members of the service's group and a user outside it meet the
// service on its socket. Alice's settings, then a take-over by Bob: by
// secrets alone, and by his own configuration. Each leaves Bob nothing of
// hers, and each is written to the service's log once; Carol's loop of
// refused connections writes at most one line a second.
TEST_F(ServiceFixture, ATakeOverLeavesTheNewOwnerNothingOfThePreviousOne) {
  PELORIN_REQUIRE_TOOL("useradd");
  testlab::ThrowawayUsers users;
  const std::uint32_t aliceUID = testlab::ThrowawayUsers::uidOf(users.alice);
  const std::uint32_t bobUID = testlab::ThrowawayUsers::uidOf(users.bob);
  auto daemon = startDaemon("daemon.log", {"--group", users.group});
  ASSERT_EQ(notify->next(), "READY=1\nSTATUS=работает") << daemon->output();
  // pelorinctl from a copy the members may read (a checkout in /root is
  // out of their reach).
  const testlab::ReadableProgramCopy ctlCopy(kCtl);
  const auto ctl = [&](const std::string& user, const std::vector<std::string>& arguments,
                       std::optional<HelperRequest> input = std::nullopt) {
    std::vector<std::string> argv = ctlCopy.command();
    argv.insert(argv.end(), {"--socket", socketPath()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (input) {
      // The request on standard input, from a file the user may read.
      const std::string path = root.file("request-" + user + ".json");
      std::ofstream(path) << HelperCoding::encode(*input);
      ::chmod(path.c_str(), 0644);
      argv.insert(argv.begin(), {"sh", "-c", "\"$@\" < \"" + path + "\"", "sh"});
    }
    return testlab::runProgram(testlab::ThrowawayUsers::as(user, argv));
  };

  InternalProfile office = InternalProfile::makeNew();
  office.name = "Шлюз Алисы";
  office.host = "198.51.100.7";
  office.username = "alice";
  office.addresses = {"10.44.0.0/16"};
  office.domains = {"corp.test"};
  ExitProfile exit = ExitProfile::makeNew();
  exit.name = "Выход Алисы";
  exit.endpointHost = "203.0.113.9";
  exit.serverPublicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
  exit.tunnelAddress = "10.77.0.2/32";
  PelorinConfiguration alices;
  alices.profiles = {office};
  alices.exits = {exit};
  alices.directList.domains = {"direct.alice.test"};
  SecretsBundle alicesSecrets;
  alicesSecrets.internals[office.id].password = "alice-secret-7";
  alicesSecrets.exits[exit.id].privateKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string officeID = lowercased(office.id.text()), exitID = lowercased(exit.id.text());
  const std::vector<std::string> hers = {
      office.id.text(), exit.id.text(), officeID,          exitID,     office.name,
      exit.name,        office.host,    exit.endpointHost, "10.44.0.", "10.77.0.2",
      "corp.test",      "direct.alice", "alice-secret"};

  InternalProfile bobsOffice = InternalProfile::makeNew();
  bobsOffice.name = "Шлюз Боба";
  bobsOffice.host = "198.51.100.8";
  bobsOffice.username = "bob";
  bobsOffice.addresses = {"10.55.0.0/16"};
  PelorinConfiguration bobs;
  bobs.profiles = {bobsOffice};

  const std::string takeOverLine = "службой теперь владеет uid " + std::to_string(bobUID) +
                                   " (владел uid " + std::to_string(aliceUID) + ")";
  const std::vector<std::pair<const char*, HelperRequest>> takeOvers = {
      {"secrets alone", HelperRequest{HelperRequest::UpdateSecrets{{}}}},
      {"his configuration", HelperRequest{HelperRequest::ApplyConfiguration{bobs}}},
  };
  for (std::size_t round = 0; round < takeOvers.size(); ++round) {
    const auto& [name, takeOver] = takeOvers[round];
    SCOPED_TRACE(name);
    ASSERT_TRUE(ctl(users.alice, {"request", "-"},
                    HelperRequest{HelperRequest::ReplaceAll{alices, alicesSecrets}})
                    .ok());
    ASSERT_TRUE(ctl(users.alice, {"enable", office.id.text()}).ok());
    ASSERT_TRUE(ctl(users.alice, {"enable", exit.id.text()}).ok());
    const std::string alicesView = ctl(users.alice, {"snapshot"}).output;
    EXPECT_TRUE(contains(alicesView, office.id.text()) || contains(alicesView, officeID))
        << alicesView;
    ASSERT_TRUE(ctl(users.alice, {"disable", office.id.text()}).ok());
    ASSERT_TRUE(ctl(users.alice, {"disable", exit.id.text()}).ok());

    const testlab::ProgramResult took = ctl(users.bob, {"request", "-"}, takeOver);
    ASSERT_TRUE(took.ok()) << took.output;
    for (const std::vector<std::string>& view : std::vector<std::vector<std::string>>{
             {"snapshot"}, {"status"}, {"probe", office.id.text()}, {"probe", exit.id.text()}}) {
      const testlab::ProgramResult seen = ctl(users.bob, view);
      EXPECT_TRUE(seen.ok()) << view[0] << ": " << seen.output;
      // A probe's report names the id asked about, and nothing else of hers.
      std::string text = seen.output;
      if (view.size() > 1) {
        for (const std::string& asked : {view[1], lowercased(view[1])}) {
          for (std::size_t at; (at = text.find(asked)) != std::string::npos;)
            text.erase(at, asked.size());
        }
      }
      for (const std::string& named : hers)
        EXPECT_FALSE(contains(text, named)) << view[0] << ": " << named << "\n" << seen.output;
    }
    // Her connections cannot be switched on.
    for (const UUID& id : {office.id, exit.id}) {
      const testlab::ProgramResult enabled = ctl(users.bob, {"enable", id.text()});
      EXPECT_EQ(enabled.status, 1) << enabled.output;
      EXPECT_TRUE(contains(enabled.output, "Подключение не найдено")) << enabled.output;
    }
    EXPECT_EQ(linesStartingWith(daemon->output(), takeOverLine).size(), round + 1)
        << daemon->output();
  }

  // A user outside the group that connects again and again.
  ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
  const auto began = std::chrono::steady_clock::now();
  connectAgainAndAgain(socketPath(), users.carol, 300);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::vector<std::string> refused = linesStartingWith(
      daemon->output(),
      "соединение отклонено: uid " + std::to_string(testlab::ThrowawayUsers::uidOf(users.carol)));
  EXPECT_GE(refused.size(), 1u);
  EXPECT_LE(static_cast<double>(refused.size()), seconds + 1)
      << refused.size() << " in " << seconds;

  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0) << daemon->output();
}

// Members that take the service over from each other, six times in a row
// as fast as they can: six lines in the service's log. A member's stream
// of over-long lines, connection after connection: each refused, and the
// lines that say so at most one a second, with the count of those left out.
TEST_F(ServiceFixture, EveryTakeOverIsLoggedAndOverLongLinesOnceASecond) {
  PELORIN_REQUIRE_TOOL("useradd");
  testlab::ThrowawayUsers users;
  const std::uint32_t aliceUID = testlab::ThrowawayUsers::uidOf(users.alice);
  const std::uint32_t bobUID = testlab::ThrowawayUsers::uidOf(users.bob);
  auto daemon = startDaemon("daemon.log", {"--group", users.group});
  ASSERT_EQ(notify->next(), "READY=1\nSTATUS=работает") << daemon->output();

  const HelperRequest claim{HelperRequest::UpdateSecrets{{}}};
  ASSERT_NO_FATAL_FAILURE(requestAs(socketPath(), users.alice, claim));
  std::vector<std::string> expected;
  for (int round = 0; round < 6; ++round) {
    const bool bobs = round % 2 == 0;
    ASSERT_NO_FATAL_FAILURE(requestAs(socketPath(), bobs ? users.bob : users.alice, claim));
    expected.push_back("службой теперь владеет uid " + std::to_string(bobs ? bobUID : aliceUID) +
                       " (владел uid " + std::to_string(bobs ? aliceUID : bobUID) +
                       "): всё о подключениях прежнего владельца сброшено");
  }
  EXPECT_EQ(linesStartingWith(daemon->output(), "службой теперь владеет"), expected)
      << daemon->output();

  // Three over-long lines a connection (the service closes it after the
  // third), five connections, then one more line a second later. Each line
  // is answered before the next goes.
  const std::string overLong = std::string(8388608 + 1, 'x') + "\n";
  const auto sendOverLongLines = [&](int connections, int linesEach) {
    runAs(users.bob, [&] {
      for (int index = 0; index < connections; ++index) {
        const int descriptor = connectTo(socketPath());
        if (descriptor < 0) return 4;
        for (int line = 0; line < linesEach; ++line) {
          if (!sendAll(descriptor, overLong)) return 5;
          if (!contains(readLine(descriptor), "\"frameTooLarge\"")) return 6;
        }
        ::close(descriptor);
      }
      return 0;
    });
  };
  const auto began = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(sendOverLongLines(5, 3));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::this_thread::sleep_for(1100ms);  // the next line is a second after every other
  ASSERT_NO_FATAL_FAILURE(sendOverLongLines(1, 1));
  const std::string refusal = "строка длиннее 8388608 байт от uid " + std::to_string(bobUID) + ",";
  std::vector<std::string> logged;
  std::int64_t told = 0;
  testlab::waitUntil([&] {
    logged = linesStartingWith(daemon->output(), refusal);
    told = 0;
    for (const std::string& line : logged) told += 1 + leftOutBefore(line);
    return told >= 16;
  });
  EXPECT_EQ(told, 16) << daemon->output();
  EXPECT_LE(static_cast<double>(logged.size()), seconds + 2) << logged.size() << " in " << seconds;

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
  EXPECT_NE(daemon.output().find("запущен, версия " + std::string(kBuildVersion) +
                                 ", протокол 3, сокет " + socket + ", группа pelorin"),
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
  EXPECT_EQ(status.output, "служба " + std::string(kBuildVersion) +
                               "\nсеть: client0 192.0.2.2, шлюз 192.0.2.1\nподключений нет\n");

  daemon.signal(SIGTERM);
  EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=останавливается");
  EXPECT_EQ(daemon.wait(), 0) << daemon.output();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(networkDump(lab.client()), before);
}

}  // namespace
}  // namespace pelorin::daemon_program_test
