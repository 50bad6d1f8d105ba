/*
 * Checks how the kernel WireGuard driver starts, configures, ends and cleans up its interface,
 * mostly without touching a real one. The fixture hands the driver a scripted command runner, a
 * temporary run directory and sysfs tree, and an interface index the test sets. Tests queue
 * command answers first, then call the driver, then compare the commands, the log lines and the
 * reported exit status. The last test instead runs the real programs in a network namespace, and
 * is skipped where the kernel has WireGuard.
 */
#include "platform-linux/wireguard/kernel_wireguard_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/dispatch/asio_work_queue.h"
#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/namespace_worker.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/process/launch_recorder.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::kernel_wireguard_driver_test {
namespace {

using namespace std::chrono_literals;

// A WireGuard key is 32 bytes in base64, which makes 44 characters. The configure test relies on
// this pair being accepted, and on the private key being recognisable in an error text.
const std::string kPrivate = "wIEKXQl10X9Pi2ui4WeCBLD46XTE+By6gpiumZG4pmo=";
const std::string kPublic = "11g4glk5HawYBnziBBUfts2D0YfC1n2XgIBMBdf0P0s=";
const UUID kSession = *UUID::parse("C0FFEE00-0000-4000-8000-000000000002");

// Everything a test may change is a shared pointer, so the driver and the test see the same
// object. A test that replaces `commands` or `recorder` must do so before calling parts() or
// start(), because those copy the pointers.
struct KernelDriverTest : ::testing::Test {
  LanguageScope language{AppLanguage::ru};
  testlab::TempDirectory temp;
  std::shared_ptr<testlab::FakeCommandRunner> commands =
      std::make_shared<testlab::FakeCommandRunner>();
  std::shared_ptr<LocalFileStore> files = std::make_shared<LocalFileStore>();
  // One worker thread means the driver's liveness checks do not run in parallel with each other,
  // though they still run beside the test's own thread.
  std::shared_ptr<AsioWorkQueue> queue = std::make_shared<AsioWorkQueue>(
      AsioWorkQueue::Options{.label = "kernel-wg-test", .workerThreads = 1});
  // The interface's index as the shim shows it; none when it is not there.
  std::shared_ptr<std::atomic<std::int64_t>> index = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<testlab::LaunchRecorder> recorder = testlab::LaunchRecorder::make();

  // A destructor's body runs before the members are destroyed, so the queue is shut down while the
  // recorder and the temporary directory still exist.
  ~KernelDriverTest() override { queue->shutdown(Seconds(1)); }

  KernelWireGuardDriver::Parts parts() {
    KernelWireGuardDriver::Parts parts;
    parts.commands = commands;
    parts.files = files;
    parts.paths = EnginePaths::linuxDefaults();
    parts.paths.runDirectory = temp.file("run");
    parts.tools = {"/lab/ip", "/lab/wg", "/lab/modprobe"};
    parts.sysfsRoot = temp.file("sys");
    // The lambda holds its own reference to the atomic, so a value stored after the driver is made
    // shows up at its next read. Zero stands for an absent interface.
    parts.linkIndexReader = [index = index](const std::string&) -> std::optional<std::int64_t> {
      const std::int64_t value = index->load();
      if (value == 0) return std::nullopt;
      return value;
    };
    // The /lab paths need not exist on disk, so the executable test has to be answered here or
    // start would stop at the missing tools.
    parts.isExecutable = [](const std::string&) { return true; };
    // Far shorter than the default of 1.0, so that a vanished interface is noticed well within the
    // two seconds a test waits.
    parts.pollInterval = 0.05;
    parts.queue = queue;
    return parts;
  }

  std::shared_ptr<WireGuardTunnel> start(std::shared_ptr<KernelWireGuardDriver> driver) {
    return driver->start(kSession, recorder->lineHandler(), recorder->exitHandler());
  }

  // Returns the refusal's text, or "started" when nothing was thrown, so an unexpected success
  // shows up as a readable mismatch. Other exception types pass through and fail the test. The
  // parts are taken by value, so a caller can use its own again.
  std::string startError(KernelWireGuardDriver::Parts given) {
    try {
      start(KernelWireGuardDriver::make(std::move(given)));
    } catch (const WireGuardStartError& error) {
      return error.description();
    }
    return "started";
  }

  // Puts the program in front of its arguments, so one comparison covers which commands ran, with
  // what arguments and in what order.
  std::vector<std::vector<std::string>> commandLines() const {
    std::vector<std::vector<std::string>> lines;
    for (const auto& call : commands->calls()) {
      std::vector<std::string> line{call.executable};
      line.insert(line.end(), call.arguments.begin(), call.arguments.end());
      lines.push_back(line);
    }
    return lines;
  }
};

// The name and link type are the defaults of Parts, which parts() leaves alone.
const std::vector<std::string> kCreate{"/lab/ip", "link", "add", "pelorin-wg", "type", "wireguard"};
const std::vector<std::string> kDelete{"/lab/ip", "link", "del", "dev", "pelorin-wg"};
const std::vector<std::string> kModprobe{"/lab/modprobe", "wireguard"};

TEST_F(KernelDriverTest, Identity) {
  auto driver = KernelWireGuardDriver::make(parts());
  EXPECT_EQ(driver->backendName(), "WireGuard");
  EXPECT_EQ(driver->interfaceName(), "pelorin-wg");
  EXPECT_TRUE(driver->inKernel());
}

TEST_F(KernelDriverTest, StartFailures) {
  struct Case {
    const char* what;
    std::vector<CommandResult> answers;
    std::string error;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> lines;
  };
  // The %@ marks where the reason goes; withReason keeps the text before it, adds the reason and
  // skips the marker's two characters.
  const std::string noModule =
      "в ядре нет модуля wireguard (%@). Нужно ядро Linux 5.6 и новее с WireGuard";
  const auto withReason = [&](const std::string& reason) {
    return noModule.substr(0, noModule.find("%@")) + reason +
           noModule.substr(noModule.find("%@") + 2);
  };
  // The index stays 0, so no case begins with a leftover. An unknown or unsupported type leads to
  // one modprobe and one more try, even when modprobe failed; an existing interface leads to one
  // delete and one more try. A second failure is final. With no error text the exit code is shown,
  // as in "код 3". In the last case `ip link add` succeeds but no index can be read, so the driver
  // deletes the link before refusing.
  const Case cases[] = {
      {"unknown type, modprobe fails",
       {{2, "", "Error: Unknown device type."},
        {1, "", "modprobe: FATAL: Module wireguard not found"},
        {2, "", "Error: Unknown device type."}},
       withReason("modprobe wireguard: modprobe: FATAL: Module wireguard not found"),
       {kCreate, kModprobe, kCreate},
       {"Пелорин: modprobe wireguard: modprobe: FATAL: Module wireguard not found"}},
      {"modprobe missing",
       {{2, "", "Error: Unknown device type."},
        {-1, "", "no such file"},
        {2, "", "Error: Unknown device type."}},
       withReason("modprobe не найден"),
       {kCreate, kModprobe, kCreate},
       {"Пелорин: modprobe wireguard: no such file"}},
      {"modprobe succeeds silently, still no type",
       {{2, "", "Error: Operation not supported"},
        {0, "", ""},
        {2, "", "Error: Operation not supported"}},
       withReason("modprobe wireguard: код 0"),
       {kCreate, kModprobe, kCreate},
       {"Пелорин: modprobe wireguard: загружен"}},
      {"no capability",
       {{2, "", "RTNETLINK answers: Operation not permitted"}},
       "нет прав на создание интерфейса: у службы нет CAP_NET_ADMIN (RTNETLINK answers: Operation "
       "not permitted)",
       {kCreate},
       {}},
      {"exists twice",
       {{2, "", "RTNETLINK answers: File exists"}, {}, {2, "", "RTNETLINK answers: File exists"}},
       "ip link add pelorin-wg type wireguard: RTNETLINK answers: File exists",
       {kCreate, kDelete, kCreate},
       {}},
      {"other failure without text",
       {{3, "", ""}},
       "ip link add pelorin-wg type wireguard: код 3",
       {kCreate},
       {}},
      {"made, but no index",
       {{0, "", ""}},
       "интерфейс pelorin-wg не появился",
       {kCreate, kDelete},
       {}},
  };
  for (const Case& c : cases) {
    // A fresh runner and recorder for each case keep earlier calls, lines and unused answers out
    // of the comparison.
    commands = std::make_shared<testlab::FakeCommandRunner>();
    recorder = testlab::LaunchRecorder::make();
    for (const CommandResult& answer : c.answers) commands->answer(answer);
    EXPECT_EQ(startError(parts()), c.error) << c.what;
    EXPECT_EQ(commandLines(), c.commands) << c.what;
    EXPECT_EQ(recorder->lines(), c.lines) << c.what;
  }
}

TEST_F(KernelDriverTest, MissingToolsAndABusyLeftover) {
  KernelWireGuardDriver::Parts given = parts();
  given.isExecutable = [](const std::string& path) { return path != "/lab/ip"; };
  EXPECT_EQ(startError(given), "не найден /lab/ip: установите пакет iproute2");
  given.isExecutable = [](const std::string& path) { return path != "/lab/wg"; };
  EXPECT_EQ(startError(given), "не найден /lab/wg: установите пакет wireguard-tools");
  // Both refusals came before any command was run, so a missing tool leaves the system unchanged.
  EXPECT_TRUE(commands->calls().empty());

  // A non-zero index before creation means a leftover interface, which start must delete first.
  // Here the delete is refused, and start gives up instead of creating.
  index->store(7);
  commands->answer({2, "", "RTNETLINK answers: Device or resource busy"});
  EXPECT_EQ(
      startError(parts()),
      "интерфейс pelorin-wg занят и не удаляется: RTNETLINK answers: Device or resource busy");
  EXPECT_EQ(recorder->lines(),
            std::vector<std::string>{
                "Пелорин: интерфейс pelorin-wg остался от прошлого запуска, удаляется"});
  // Overrides the fixture's Russian until the test ends. The index is still 7, yet the answer is
  // about `wg`, which shows that the tools are checked before the leftover.
  LanguageScope english(AppLanguage::en);
  given.isExecutable = [](const std::string& path) { return path != "/lab/wg"; };
  EXPECT_EQ(startError(given), "/lab/wg not found: install the wireguard-tools package");
}

// Ends a running handle in four ways, then pokes it again: whichever end comes first fixes the
// status, and later calls must add no second report.
TEST_F(KernelDriverTest, HandleReportsItsEndOnce) {
  struct Case {
    const char* what;
    std::function<void(WireGuardTunnel&)> end;
    std::int32_t status;
  };
  const Case cases[] = {
      {"terminate", [](WireGuardTunnel& t) { t.process()->terminate(); }, 0},
      {"kill", [](WireGuardTunnel& t) { t.process()->kill(); }, 9},
      {"interface gone", [this](WireGuardTunnel&) { index->store(0); }, 1},
      {"interface made again", [this](WireGuardTunnel&) { index->store(12); }, 1},
  };
  for (const Case& c : cases) {
    recorder = testlab::LaunchRecorder::make();
    commands = std::make_shared<testlab::FakeCommandRunner>();
    // No interface before `ip link add`, index 11 after it.
    KernelWireGuardDriver::Parts given = parts();
    // The first read finds nothing, so start sees no leftover; later reads follow `index`. The
    // flag sits behind a shared pointer because copying a std::function copies its captures, and
    // each copy would otherwise have its own first read.
    given.linkIndexReader = [index = index, made = std::make_shared<bool>(false)](
                                const std::string&) -> std::optional<std::int64_t> {
      if (!*made) {
        *made = true;
        return std::nullopt;
      }
      if (index->load() == 0) return std::nullopt;
      return index->load();
    };
    // The handle remembers 11. Storing 12 later therefore counts as its interface being gone,
    // although the name still exists.
    index->store(11);
    std::shared_ptr<WireGuardTunnel> tunnel;
    tunnel = start(KernelWireGuardDriver::make(given));
    // No process stands behind the handle, so its identifier is 0.
    EXPECT_EQ(tunnel->process()->processIdentifier(), 0);
    EXPECT_EQ(tunnel->interfaceName(), "pelorin-wg") << c.what;
    EXPECT_TRUE(tunnel->process()->isRunning());
    c.end(*tunnel);
    EXPECT_EQ(recorder->waitForExit(2s), c.status) << c.what;
    tunnel->process()->terminate();
    tunnel->process()->kill();
    // Three poll intervals of 50 ms, time enough for a wrong second report to arrive.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(recorder->exits(), std::vector<std::int32_t>{c.status}) << c.what;
    EXPECT_FALSE(tunnel->process()->isRunning());
    EXPECT_FALSE(tunnel->interfaceName());
  }
}

TEST_F(KernelDriverTest, ConfigureHidesKeysAndNamesAVanishedInterface) {
  // The index reads 5 both before and after creation, so start first deletes a leftover and then
  // finds the new interface. That is why two answers are queued.
  index->store(5);
  commands->answer({});  // the leftover's delete
  commands->answer({});  // create
  auto tunnel = start(KernelWireGuardDriver::make(parts()));
  WireGuardPeerConfig peer{kPrivate, kPublic, std::nullopt, IPv4Address::fromOctets(203, 0, 113, 9),
                           51820,    25,      std::nullopt};
  struct Case {
    CommandResult result;
    std::string text;
  };
  // The index stays 5 throughout, so the vanished interface is recognised from wg's message alone.
  // The third case has wg echo the private key, which must come out as ***. A result of -2 is
  // reported as a timeout.
  const Case cases[] = {
      {{0, "", ""}, ""},
      {{1, "", "Unable to modify interface: No such device"},
       "интерфейс pelorin-wg пропал: wg setconf: Unable to modify interface: No such device"},
      {{1, "", "Key is not the correct length or format: `" + kPrivate + "'"},
       "wg setconf pelorin-wg: Key is not the correct length or format: `***'"},
      {{-2, "", ""}, "wg setconf не ответил за 10 с"},
  };
  for (const Case& c : cases) {
    commands->answer(c.result);
    const auto failure = tunnel->configure(peer, "pelorin-wg");
    if (c.text.empty()) {
      EXPECT_FALSE(failure);
    } else {
      EXPECT_EQ(failure, (TunnelFailure{c.text, c.text}));
    }
    // The key file must be gone after success, failure and timeout alike.
    EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());
  }
  const std::size_t before = commands->calls().size();
  // Without its first character the key no longer decodes to 32 bytes. The driver must refuse it
  // before running `wg`, so the call count stays the same.
  peer.privateKey = kPrivate.substr(1);
  EXPECT_EQ(tunnel->configure(peer, "pelorin-wg"),
            (TunnelFailure{"ключи выхода неверные", "ключи выхода неверные"}));
  EXPECT_EQ(commands->calls().size(), before);
  tunnel->process()->terminate();
}

TEST_F(KernelDriverTest, RemovePreviousRunDeletesOnlyItsInterfacesAndKeyFiles) {
  // An interface is removed only if both its prefix and its type match: pelorin-x has the wrong
  // type and wg0 the wrong name.
  for (const auto& [name, type] :
       std::vector<std::pair<std::string, std::string>>{{"pelorin-wg", "wireguard"},
                                                        {"pelorin-x", "veth"},
                                                        {"wg0", "wireguard"},
                                                        {"pelorin-old", "wireguard"}}) {
    std::filesystem::create_directories(temp.file("sys/" + name));
    // The driver takes the link type from the DEVTYPE line of this file.
    testlab::writeWholeFile(temp.file("sys/" + name + "/uevent"),
                            "INTERFACE=" + name + "\nDEVTYPE=" + type + "\n");
  }
  std::filesystem::create_directories(temp.file("run/wg"));
  testlab::writeWholeFile(temp.file("run/wg/wg-0000AAAA.conf"), "x");
  testlab::writeWholeFile(temp.file("run/wg/wg-0000BBBB.conf"), "x");
  // Answers are used in call order, and the expected lines put pelorin-old before pelorin-wg, so
  // the refusal belongs to pelorin-old. It must not stop the second removal or the key file
  // cleanup.
  commands->answer({1, "", "RTNETLINK answers: Operation not permitted"});
  commands->answer({});
  auto driver = KernelWireGuardDriver::make(parts());
  EXPECT_EQ(
      driver->removeLeftovers(),
      (std::vector<std::string>{
          "не удалось убрать интерфейс pelorin-old: RTNETLINK answers: Operation not permitted",
          "убран интерфейс pelorin-wg прошлого запуска",
          "убраны файлы ключей прошлого запуска: 2"}));
  EXPECT_EQ(commands->calls().size(), 2u);
  EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());
}

// On this machine the kernel has no WireGuard: the real ip and modprobe,
// inside a lab namespace, give the refusal with its exact wording.
TEST(KernelWireGuardLab, NoModuleGivesThePartsText) {
  // Creating a network namespace and links in it needs root.
  PELORIN_REQUIRE_ROOT();
  // Covers a module that is loaded as well as one that modprobe could still load; in either case
  // `ip link add` might succeed and there would be no refusal to check.
  if (std::filesystem::exists("/sys/module/wireguard") ||
      testlab::runProgram({"modinfo", "wireguard"}).ok()) {
    GTEST_SKIP() << "this kernel has WireGuard";
  }
  LanguageScope language(AppLanguage::ru);
  testlab::TempDirectory temp;
  testlab::NetworkNamespace space;
  testlab::NamespaceWorker worker(space);
  KernelWireGuardDriver::Parts parts;
  parts.commands = std::make_shared<PosixCommandRunner>();
  parts.files = std::make_shared<LocalFileStore>();
  parts.paths = EnginePaths::linuxDefaults();
  parts.paths.runDirectory = temp.file("run");
  // `ip` and `wg` must both be installed here, since a missing one is refused before the module is
  // ever tried.
  parts.tools = {"/usr/sbin/ip", "/usr/bin/wg", "/usr/sbin/modprobe"};
  auto driver = KernelWireGuardDriver::make(parts);
  auto recorder = testlab::LaunchRecorder::make();
  std::string refusal;
  // Starting inside the worker keeps `ip` in the lab namespace. The exception is caught there too,
  // and only its text is carried out.
  worker.call([&] {
    try {
      driver->start(kSession, recorder->lineHandler(), recorder->exitHandler());
    } catch (const WireGuardStartError& error) {
      refusal = error.description();
    }
  });
  // The real modprobe adds details of the running system after "not found", so only the start and
  // the end of the text are compared.
  if (::access("/usr/sbin/modprobe", X_OK) == 0) {
    EXPECT_TRUE(refusal.starts_with(
        "в ядре нет модуля wireguard (modprobe wireguard: modprobe: FATAL: Module "
        "wireguard not found"))
        << refusal;
    EXPECT_TRUE(refusal.ends_with("). Нужно ядро Linux 5.6 и новее с WireGuard")) << refusal;
  } else {
    EXPECT_EQ(refusal,
              "в ядре нет модуля wireguard (modprobe не найден). Нужно ядро Linux 5.6 и новее с "
              "WireGuard");
  }
  ASSERT_EQ(recorder->lines().size(), 1u);
  EXPECT_TRUE(recorder->lines()[0].starts_with("Пелорин: modprobe wireguard: "))
      << recorder->lines()[0];
  // A refused start is told by the exception alone; the exit handler is for handles that were
  // given out.
  EXPECT_TRUE(recorder->exits().empty());
}

}  // namespace
}  // namespace pelorin::kernel_wireguard_driver_test
