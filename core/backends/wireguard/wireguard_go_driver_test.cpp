#include "core/backends/wireguard/wireguard_go_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/backends/wireguard/wireguard_key_file.h"
#include "core/crypto/wireguard_key.h"
#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/engine/fake_platform_services.h"
#include "testlab/engine/scripted_processes.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::wireguard_go_driver_test {
namespace {

const std::string kPrivate = "wIEKXQl10X9Pi2ui4WeCBLD46XTE+By6gpiumZG4pmo=";
const std::string kPublic = "11g4glk5HawYBnziBBUfts2D0YfC1n2XgIBMBdf0P0s=";
const std::string kPreshared = "lE8BxreBMRyGjzwBx0qBRwqmqFA4XI22qplGWYhaADI=";
// The first eight characters name the key file, so this session gives wg-0A1B2C3D.conf in the run
// directory's wg folder.
const UUID kSession = *UUID::parse("0A1B2C3D-0000-4000-8000-000000000001");

// Returns a fresh value on each call, so a test can spoil one key in its copy without touching
// what the others use.
WireGuardPeerConfig peer() {
  return {kPrivate, kPublic, kPreshared,  IPv4Address::fromOctets(203, 0, 113, 5),
          51820,    25,      std::nullopt};
}

// A child that runs until told otherwise.
class StandInProcess final : public ManagedProcess {
 public:
  // A fixed number that the launch test finds again through the tunnel, which shows that the
  // tunnel holds the process the launcher returned.
  std::int32_t processIdentifier() const override { return 4242; }
  bool isRunning() const override { return running; }
  void terminate() override { running = false; }
  void kill() override { running = false; }
  // Public so that a test can end the process from outside, as if it had exited by itself.
  bool running = true;
};

class RecordingLauncher final : public ProcessLaunching {
 public:
  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler onLine,
                                         ExitHandler) override {
    requests.push_back(request);
    // Kept so that a test can call it later and play the output of the running program line by
    // line.
    lines = std::move(onLine);
    return process;
  }
  std::vector<LaunchRequest> requests;
  OutputLineHandler lines;
  // One object serves every launch, so clearing its running flag is seen at once by a tunnel that
  // was started earlier.
  std::shared_ptr<StandInProcess> process = std::make_shared<StandInProcess>();
};

struct DriverTest : ::testing::Test {
  // The expected messages are the Russian texts, so the language is fixed here for as long as the
  // fixture lives.
  LanguageScope language{AppLanguage::ru};
  testlab::TempDirectory temp;
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::shared_ptr<testlab::FakeCommandRunner> commands =
      std::make_shared<testlab::FakeCommandRunner>();
  // A real store, so folder modes and leftover files are checked on the disk and not in a fake's
  // memory.
  std::shared_ptr<LocalFileStore> files = std::make_shared<LocalFileStore>();
  // Takes no connection, which is why tests that keep this part see the driver fall back to
  // running wg.
  std::shared_ptr<testlab::FakeSocketConnector> sockets =
      std::make_shared<testlab::FakeSocketConnector>();
  std::vector<std::string> lines;

  // Builds a complete set that passes the start's checks. The set is new on each call but shares
  // the fixture's launcher, runner and connector, so their records add up over several starts in
  // one test.
  WireGuardGoDriver::Parts parts() {
    WireGuardGoDriver::Parts parts;
    parts.processes = launcher;
    parts.files = files;
    parts.commands = commands;
    parts.sockets = sockets;
    parts.paths = EnginePaths::linuxDefaults();
    parts.paths.runDirectory = temp.file("run");
    parts.tools = {"/lab/wireguard-go", "/lab/wg", "/lab/ip"};
    // The /lab paths exist nowhere, so the check for the programs has to be answered here.
    parts.isExecutable = [](const std::string&) { return true; };
    // A path that exists on Linux, enough for the start's check of the tun device without needing
    // a real one.
    parts.tunDevice = "/dev/null";
    // An interface counts as present when this folder holds an entry with its name. Nothing is
    // created here, so by default there is no leftover.
    parts.sysfsRoot = temp.file("sys");
    return parts;
  }

  // The line handler captures the fixture and appends to its lines, so a tunnel must not be used
  // after the test body's fixture is gone. Exit codes are ignored.
  std::shared_ptr<WireGuardTunnel> start(WireGuardGoDriver::Parts given) {
    return WireGuardGoDriver::make(std::move(given))
        ->start(
            kSession, [this](const std::string& line) { lines.push_back(line); },
            [](std::int32_t) {});
  }

  // Turns both outcomes into a string, so one comparison covers a refusal and a success
  // ("started"). An exception of another type is not caught and fails the test.
  std::string startError(WireGuardGoDriver::Parts given) {
    try {
      start(std::move(given));
    } catch (const WireGuardStartError& error) {
      return error.description();
    }
    return "started";
  }
};

TEST_F(DriverTest, IdentityOfTheUserSpaceDriver) {
  auto driver = WireGuardGoDriver::make(parts());
  EXPECT_EQ(driver->backendName(), "wireguard-go");
  EXPECT_EQ(driver->interfaceName(), "pelorin-wg");
  EXPECT_FALSE(driver->inKernel());
  // No interface entry exists under the sysfs root, so there is nothing to delete and nothing to
  // report.
  EXPECT_TRUE(driver->removeLeftovers().empty());
  EXPECT_EQ(driver->socketPath(), "/var/run/wireguard/pelorin-wg.sock");
}

// Each row takes away one requirement and leaves the rest in place, so the message must name
// exactly that one and, for a program, the package that brings it.
TEST_F(DriverTest, StartRefusesWithoutItsProgramsOrTun) {
  struct Case {
    std::string missing;
    std::string text;
  };
  const Case cases[] = {
      {"/lab/wireguard-go", "не найден /lab/wireguard-go: установите пакет wireguard-go"},
      {"/lab/wg", "не найден /lab/wg: установите пакет wireguard-tools"},
      {"/lab/ip", "не найден /lab/ip: установите пакет iproute2"},
      {"tun", "нет " + temp.file("no-tun") + ": в ядре нет устройства tun"},
  };
  for (const Case& c : cases) {
    WireGuardGoDriver::Parts given = parts();
    // For the "tun" row no path equals the word, so all programs are found and only the device
    // check can fail.
    given.isExecutable = [missing = c.missing](const std::string& path) { return path != missing; };
    if (c.missing == "tun") given.tunDevice = temp.file("no-tun");
    EXPECT_EQ(startError(given), c.text);
  }
  // The launcher is shared by all the rows, so this one check shows that each refusal came before
  // a launch.
  EXPECT_TRUE(launcher->requests.empty());
  // The inner scope switches the language until the test ends; the message must follow the
  // language at the time of the failure.
  LanguageScope english(AppLanguage::en);
  WireGuardGoDriver::Parts given = parts();
  given.isExecutable = [](const std::string& path) { return path != "/lab/wireguard-go"; };
  EXPECT_EQ(startError(given), "/lab/wireguard-go not found: install the wireguard-go package");
}

TEST_F(DriverTest, StartLaunchesWireGuardGoInTheForegroundWithoutSecrets) {
  auto tunnel = start(parts());
  ASSERT_EQ(launcher->requests.size(), 1u);
  const LaunchRequest& request = launcher->requests[0];
  EXPECT_EQ(request.executable, "/lab/wireguard-go");
  // Whole lists are compared, here and for the environment, so any extra argument or variable
  // fails the test, a key among them.
  EXPECT_EQ(request.arguments, (std::vector<std::string>{"-f", "pelorin-wg"}));
  EXPECT_EQ(request.environment,
            (EnvironmentVariables{{"WG_PROCESS_FOREGROUND", "1"}, {"LOG_LEVEL", "verbose"}}));
  EXPECT_FALSE(request.standardInput);
  EXPECT_FALSE(request.stopsOnInputClose);
  EXPECT_EQ(tunnel->process()->processIdentifier(), 4242);
  // Lines pass through the filter.
  launcher->lines("DEBUG: (pelorin-wg) 2026/12/17 05:55:34 Routine: event worker - started");
  launcher->lines("DEBUG: (pelorin-wg) 2026/12/17 05:55:35 UAPI: Updating private key");
  // The routine line is dropped altogether, while the second keeps its level and interface name
  // and loses only the time stamp between them and the text.
  EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG: (pelorin-wg) UAPI: Updating private key"}));
}

// The launcher's own words must reach the caller unchanged, with nothing put before or after them.
TEST_F(DriverTest, LaunchFailureIsTheStartError) {
  WireGuardGoDriver::Parts given = parts();
  auto refusing = std::make_shared<testlab::ScriptedProcessLauncher>();
  refusing->failNext("no such program: /lab/wireguard-go");
  given.processes = refusing;
  EXPECT_EQ(startError(given), "no such program: /lab/wireguard-go");
}

TEST_F(DriverTest, StartRemovesStaleKeyFilesAndALeftoverInterface) {
  files->createDirectory(temp.file("run/wg"), 0700);
  testlab::writeWholeFile(temp.file("run/wg/wg-DEADBEEF.conf"), "PrivateKey = x\n");
  // Lies in the same folder but is not named like a key file, so the cleanup must leave it alone.
  testlab::writeWholeFile(temp.file("run/wg/keep.txt"), "");
  // This entry is what makes the driver believe that the interface is still there.
  files->createDirectory(temp.file("sys/pelorin-wg"), 0755);
  start(parts());
  EXPECT_EQ(testlab::directoryEntries(temp.file("run/wg")), (std::vector<std::string>{"keep.txt"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Пелорин: интерфейс pelorin-wg остался от прошлого запуска, удаляется"}));
  // Exactly one command: the delete of the interface. The stale key file goes through the file
  // store and needs no program.
  ASSERT_EQ(commands->calls().size(), 1u);
  EXPECT_EQ(commands->calls()[0].arguments,
            (std::vector<std::string>{"link", "del", "dev", "pelorin-wg"}));
}

// A wireguard-go that outlived a killed service holds the interface; the
// cleanup and the next start delete it, which ends that process.
TEST_F(DriverTest, RemovingLeftoversDeletesALeftoverInterface) {
  auto driver = WireGuardGoDriver::make(parts());
  files->createDirectory(temp.file("sys/pelorin-wg"), 0755);
  EXPECT_EQ(driver->removeLeftovers(),
            (std::vector<std::string>{
                "Пелорин: интерфейс pelorin-wg остался от прошлого запуска, удаляется"}));
  ASSERT_EQ(commands->calls().size(), 1u);
  EXPECT_EQ(commands->calls()[0].arguments,
            (std::vector<std::string>{"link", "del", "dev", "pelorin-wg"}));
  // The fake run did not remove the folder, so the second call finds the interface again. This
  // time ip fails, and its error follows the announcement as a second line.
  commands->answer({2, "", "RTNETLINK answers: Operation not permitted"});
  EXPECT_EQ(driver->removeLeftovers(),
            (std::vector<std::string>{
                "Пелорин: интерфейс pelorin-wg остался от прошлого запуска, удаляется",
                "интерфейс pelorin-wg занят и не удаляется: RTNETLINK answers: Operation not "
                "permitted"}));
}

// The interface name must be free before wireguard-go is launched, so a failed delete ends the
// start with ip's own error.
TEST_F(DriverTest, LeftoverInterfaceThatStaysRefusesTheStart) {
  files->createDirectory(temp.file("sys/pelorin-wg"), 0755);
  commands->answer({2, "", "RTNETLINK answers: Operation not permitted"});
  EXPECT_EQ(
      startError(parts()),
      "интерфейс pelorin-wg занят и не удаляется: RTNETLINK answers: Operation not permitted");
  // Here the delete also fails, but because the device has gone in the meantime. That is the
  // wanted state, so the start goes on.
  commands->answer({1, "", "Cannot find device \"pelorin-wg\""});
  EXPECT_EQ(startError(parts()), "started");
}

// The connector takes no connection, so configure goes through wg and its key file.
TEST_F(DriverTest, ConfigureWritesTheKeyFileOnlyForWgAndAlwaysRemovesIt) {
  auto tunnel = start(parts());
  EXPECT_EQ(tunnel->configure(peer(), "pelorin-wg"), std::nullopt);
  // Taken from the end of the record, so runs made during the start would not shift it.
  const auto call = commands->calls().back();
  EXPECT_EQ(call.executable, "/lab/wg");
  EXPECT_EQ(call.arguments, (std::vector<std::string>{"setconf", "pelorin-wg",
                                                      temp.file("run/wg/wg-0A1B2C3D.conf")}));
  EXPECT_EQ(call.timeLimitSeconds, 10);
  // The folder itself stays after the run; only the key file in it is gone.
  EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());
  EXPECT_EQ(testlab::fileMode(temp.file("run/wg")), 0700u);

  WireGuardPeerConfig bad = peer();
  bad.privateKey = "short";
  // The count must stay the same after a key of the wrong form, which shows that the keys are
  // checked before wg is run.
  const std::size_t before = commands->calls().size();
  EXPECT_EQ(tunnel->configure(bad, "pelorin-wg"),
            (TunnelFailure{"ключи выхода неверные", "ключи выхода неверные"}));
  EXPECT_EQ(commands->calls().size(), before);
}

// wg can repeat a key in its error output, so configure has to mask it before the text gets into a
// failure. The rows cover the private key in base64 and the preshared key in hex, since either
// form may be quoted.
TEST_F(DriverTest, ConfigureFailuresKeepKeysHidden) {
  auto tunnel = start(parts());
  const std::string noAnswer = "UAPI wireguard-go не ответил";
  struct Case {
    CommandResult result;
    TunnelFailure failure;
  };
  // Status -2 is reported as the time limit and -1 as a program that was not found. The two
  // interface errors give a short first text and add wg's words only to the second; the other rows
  // have the same text twice. With no output at all the status is named, so 3 becomes "код 3".
  const Case cases[] = {
      {{-2, "", ""}, {"wg setconf не ответил за 10 с", "wg setconf не ответил за 10 с"}},
      {{-1, "", "no such file"},
       {"wg не найден: установите пакет wireguard-tools",
        "wg не найден: установите пакет wireguard-tools"}},
      {{1, "", "Unable to modify interface: Protocol not supported"},
       {noAnswer,
        noAnswer + " (wg setconf pelorin-wg: Unable to modify interface: Protocol not supported)"}},
      {{1, "", "Unable to modify interface: No such device"},
       {noAnswer,
        noAnswer + " (wg setconf pelorin-wg: Unable to modify interface: No such device)"}},
      {{1, "", "Key is not the correct length or format: `" + kPrivate + "'"},
       {"wg setconf pelorin-wg: Key is not the correct length or format: `***'",
        "wg setconf pelorin-wg: Key is not the correct length or format: `***'"}},
      {{1, *WireGuardKey::hex(kPreshared), ""},
       {"wg setconf pelorin-wg: ***", "wg setconf pelorin-wg: ***"}},
      {{3, "", ""}, {"wg setconf pelorin-wg: код 3", "wg setconf pelorin-wg: код 3"}},
  };
  // All rows use the same tunnel, so a failed configure must not hinder the next one, and no row
  // may leave its key file behind.
  for (const Case& c : cases) {
    commands->answer(c.result);
    EXPECT_EQ(tunnel->configure(peer(), "pelorin-wg"), c.failure) << c.result.errorOutput;
    EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());
  }
}

TEST_F(DriverTest, ARealWgThatQuotesTheKeysHasThemHidden) {
  WireGuardGoDriver::Parts given = parts();
  // A real runner starts a real script, so the masking is checked on output that came through a
  // process and not on a prepared result.
  given.commands = std::make_shared<PosixCommandRunner>();
  // Resolved against the working directory, so the test has to be run from the folder that holds
  // wireguard/testdata.
  given.tools.wg = std::filesystem::absolute("wireguard/testdata/fake_wg_echoing_keys.sh").string();
  auto tunnel = start(given);
  const auto failure = tunnel->configure(peer(), "pelorin-wg");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->detail,
            "wg setconf pelorin-wg: ***\nKey is not the correct length or format: `***'");
  // Both texts must be masked, since the log could otherwise still show what the detail hides.
  EXPECT_EQ(failure->log, failure->detail);
  EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());
}

TEST_F(DriverTest, KeyFileThatCannotBeWrittenIsAFailure) {
  // A plain file in place of the run directory makes it impossible to create run/wg. The start
  // still succeeds, and the failure comes only when configure needs the folder.
  testlab::writeWholeFile(temp.file("run"), "a file where the folder should be");
  auto tunnel = start(parts());
  const auto failure = tunnel->configure(peer(), "pelorin-wg");
  ASSERT_TRUE(failure);
  // Only the beginning is compared, because the rest is the text of the error that the file store
  // raised.
  EXPECT_TRUE(failure->detail.starts_with("не удалось записать файл ключей: ")) << failure->detail;
  EXPECT_EQ(failure->detail.find(kPrivate), std::string::npos);
}

// Records each run with the text of the batch file it was given, read
// while the run lasts (the file is gone after it).
class BatchReadingRunner final : public CommandRunning {
 public:
  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double limit) override {
    const auto batch = std::find(arguments.begin(), arguments.end(), "-batch");
    // A run without a batch file adds an empty string, so batches and the fake's calls keep the
    // same indexes. The second condition guards against "-batch" as the last argument, where there
    // is no path to read.
    batches.push_back(batch != arguments.end() && batch + 1 != arguments.end()
                          ? testlab::readWholeFile(*(batch + 1))
                          : "");
    return fake.run(executable, arguments, limit);
  }
  testlab::FakeCommandRunner fake;
  std::vector<std::string> batches;
};

TEST_F(DriverTest, AddressMtuAndUpRunInOrderAndStopAtTheFirstFailure) {
  auto runner = std::make_shared<BatchReadingRunner>();
  WireGuardGoDriver::Parts given = parts();
  given.commands = runner;
  auto tunnel = start(given);
  // Counts are taken relative to this point, so commands run by the start do not matter.
  const std::size_t before = runner->fake.calls().size();
  // Address, then MTU and up, in one run of ip.
  EXPECT_EQ(tunnel->setAddress(IPv4Address::fromOctets(10, 66, 66, 2), 32, 1420, "pelorin-wg"),
            std::nullopt);
  auto calls = runner->fake.calls();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls[before].executable, "/lab/ip");
  ASSERT_EQ(calls[before].arguments.size(), 3u);
  EXPECT_EQ(calls[before].arguments[1], "-batch");
  EXPECT_EQ(runner->batches[before],
            "addr replace 10.66.66.2/32 dev pelorin-wg\nlink set dev pelorin-wg mtu 1420 up\n");
  EXPECT_EQ(calls[before].arguments[0], "-4");
  EXPECT_EQ(calls[before].timeLimitSeconds, 10);
  EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());

  // A failed batch: the steps again one by one, in order, up to the first
  // that fails, which names itself.
  runner->fake.answer({1, "", "Command failed /run/wg/link.batch:2"});
  // The queued answers are used in order: the batch fails, the address step succeeds and the link
  // step fails. That makes three more runs after the first, hence before + 4 below.
  runner->fake.answer({});
  runner->fake.answer({2, "", "Error: mtu greater than device maximum."});
  EXPECT_EQ(tunnel->setAddress(IPv4Address::fromOctets(10, 66, 66, 2), 32, 99999, "pelorin-wg"),
            (TunnelFailure{
                "ip link set dev pelorin-wg mtu 99999 up: Error: mtu greater than device maximum.",
                "ip link set dev pelorin-wg mtu 99999 up: Error: mtu greater than device "
                "maximum."}));
  calls = runner->fake.calls();
  ASSERT_EQ(calls.size(), before + 4);
  EXPECT_EQ(
      calls[before + 2].arguments,
      (std::vector<std::string>{"-4", "addr", "replace", "10.66.66.2/32", "dev", "pelorin-wg"}));
  EXPECT_EQ(calls[before + 3].arguments,
            (std::vector<std::string>{"link", "set", "dev", "pelorin-wg", "mtu", "99999", "up"}));
  // Now the address step itself fails, so the link step must not be tried: two more runs, from 4
  // to 6.
  runner->fake.answer({1, "", ""});
  runner->fake.answer({2, "", "Cannot find device \"pelorin-wg\""});
  EXPECT_EQ(
      tunnel->setAddress(IPv4Address::fromOctets(10, 66, 66, 2), 32, 1420, "pelorin-wg"),
      (TunnelFailure{
          "ip -4 addr replace 10.66.66.2/32 dev pelorin-wg: Cannot find device \"pelorin-wg\"",
          "ip -4 addr replace 10.66.66.2/32 dev pelorin-wg: Cannot find device "
          "\"pelorin-wg\""}));
  EXPECT_EQ(runner->fake.calls().size(), before + 6);
  EXPECT_TRUE(testlab::directoryEntries(temp.file("run/wg")).empty());
  // An ip that does not end in time is not waited for a second time.
  runner->fake.answer({-2, "", ""});
  // The failure is named after the address step although only the batch was run, and the status
  // stands in for the missing output. One more run brings the count to 7.
  EXPECT_EQ(tunnel->setAddress(IPv4Address::fromOctets(10, 66, 66, 2), 32, 1420, "pelorin-wg"),
            (TunnelFailure{"ip -4 addr replace 10.66.66.2/32 dev pelorin-wg: код -2",
                           "ip -4 addr replace 10.66.66.2/32 dev pelorin-wg: код -2"}));
  EXPECT_EQ(runner->fake.calls().size(), before + 7);
  runner->fake.answer({1, "", ""});
  // Changing the link alone sets the MTU without "up" and needs no batch, so a single queued
  // answer is enough.
  EXPECT_EQ(tunnel->setLink(1280, "pelorin-wg")->detail,
            "ip link set dev pelorin-wg mtu 1280: код 1");
}

// A kernel that takes or refuses the address and link, recording what it
// was asked.
class ScriptedLinks final : public KernelLinkSetting {
 public:
  bool setAddressAndLink(const std::string& interface, IPv4Address address, std::int64_t prefix,
                         std::int64_t mtu) override {
    asked.push_back(interface + " " + address.text() + "/" + std::to_string(prefix) + " mtu " +
                    std::to_string(mtu));
    return takes;
  }
  bool takes = true;
  std::vector<std::string> asked;
};

TEST_F(DriverTest, AddressMtuAndUpGoToTheKernelAndIPRunsOnlyWhenItRefuses) {
  auto runner = std::make_shared<BatchReadingRunner>();
  auto links = std::make_shared<ScriptedLinks>();
  WireGuardGoDriver::Parts given = parts();
  given.commands = runner;
  given.links = links;
  auto tunnel = start(given);
  const std::size_t before = runner->fake.calls().size();
  EXPECT_EQ(tunnel->setAddress(IPv4Address::fromOctets(10, 66, 66, 2), 32, 1420, "pelorin-wg"),
            std::nullopt);
  EXPECT_EQ(links->asked, (std::vector<std::string>{"pelorin-wg 10.66.66.2/32 mtu 1420"}));
  // When the kernel takes the settings, no command may be run at all.
  EXPECT_EQ(runner->fake.calls().size(), before);

  // Refused (or not asked at all): ip's batch, and its failure as ip tells it.
  links->takes = false;
  // Two answers for two runs: the batch, then the address step on its own, which gives the final
  // message.
  runner->fake.answer({1, "", "Command failed /run/wg/link.batch:1"});
  runner->fake.answer({2, "", "Cannot find device \"pelorin-wg\""});
  EXPECT_EQ(
      tunnel->setAddress(IPv4Address::fromOctets(10, 66, 66, 2), 32, 1420, "pelorin-wg"),
      (TunnelFailure{
          "ip -4 addr replace 10.66.66.2/32 dev pelorin-wg: Cannot find device \"pelorin-wg\"",
          "ip -4 addr replace 10.66.66.2/32 dev pelorin-wg: Cannot find device "
          "\"pelorin-wg\""}));
  // Once for each setAddress: the refusal is not retried before ip takes over.
  EXPECT_EQ(links->asked.size(), 2u);
  const auto calls = runner->fake.calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(runner->batches[before],
            "addr replace 10.66.66.2/32 dev pelorin-wg\nlink set dev pelorin-wg mtu 1420 up\n");
  // A later MTU change alone still runs ip.
  runner->fake.answer({});
  EXPECT_EQ(tunnel->setLink(1280, "pelorin-wg"), std::nullopt);
  EXPECT_EQ(runner->fake.calls().back().arguments,
            (std::vector<std::string>{"link", "set", "dev", "pelorin-wg", "mtu", "1280"}));
}

// With no socket connection the state comes from wg's dump. A failed run gives no state at all,
// not a state with an empty list of peers.
TEST_F(DriverTest, PeerStateReadsTheDumpOrNothing) {
  auto tunnel = start(parts());
  commands->answer({0, testlab::readWholeFile("wireguard/testdata/wg_dump_two_peers.txt"), ""});
  const auto state = tunnel->peerState("pelorin-wg");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->peers.size(), 2u);
  EXPECT_EQ(commands->calls().back().arguments,
            (std::vector<std::string>{"show", "pelorin-wg", "dump"}));
  EXPECT_EQ(commands->calls().back().timeLimitSeconds, 5);
  commands->answer({1, "", "Unable to access interface: Protocol not supported"});
  EXPECT_FALSE(tunnel->peerState("pelorin-wg"));
}

// A control socket that gives the lines it was given, then closes.
class ScriptedChannel final : public LineChannel {
 public:
  explicit ScriptedChannel(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool sendLine(std::string_view line) override {
    // The text is joined exactly as it was sent, with no line end added, so a test can compare
    // every byte, as with "get=1\n\n".
    sent += line;
    return true;
  }
  std::optional<std::string> readLine(double) override {
    // Running out of lines acts as the other side closing: the channel is marked closed and each
    // later read returns nothing. The wait time is ignored, so a short script never blocks a test.
    if (closed_ || next_ >= lines_.size()) {
      closed_ = true;
      return std::nullopt;
    }
    return lines_[next_++];
  }
  bool isClosed() const override { return closed_; }
  void close() override { closed_ = true; }
  std::string sent;

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

// Connects to the channel it holds (none: refuses), and counts.
class ChannelConnector final : public SocketConnecting {
 public:
  std::shared_ptr<LineChannel> connect(const std::string& path) override {
    // Recorded before the outcome is known, so an attempt that is refused counts as well.
    paths.push_back(path);
    // The same channel is returned each time, and once read to its end it stays closed. A test
    // therefore puts in a new one for each question.
    return channel;
  }
  std::shared_ptr<LineChannel> channel;
  std::vector<std::string> paths;
};

// The peers' state comes from the control socket without a run of wg; wg
// is asked only when the socket takes no connection.
TEST_F(DriverTest, PeerStateAsksTheControlSocketAndStartsNoProgram) {
  auto connector = std::make_shared<ChannelConnector>();
  WireGuardGoDriver::Parts given = parts();
  // The connector holds no channel yet, so the start finds nobody listening; the answers are set
  // only afterwards.
  given.sockets = connector;
  auto tunnel = start(given);
  const std::size_t runs = commands->calls().size();
  // An empty line ends an answer, so the text after it must have no effect on the result.
  const std::vector<std::string> answer{
      "private_key=e84a434e8025528aa827bf948ab185d24c759e875b0d99ac2c4321db3df85971",
      "listen_port=51820",
      "public_key=b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33",
      "endpoint=192.0.2.1:51820",
      "last_handshake_time_sec=1797081234",
      "tx_bytes=148",
      "rx_bytes=92",
      "errno=0",
      "",
      "never read"};
  auto channel = std::make_shared<ScriptedChannel>(answer);
  connector->channel = channel;
  const auto state = tunnel->peerState("pelorin-wg");
  ASSERT_TRUE(state);
  // The received count comes before the sent one, the reverse of the answer's order: 92 is
  // rx_bytes and 148 is tx_bytes.
  EXPECT_EQ(state->peers, (std::vector<WireGuardUAPI::PeerState>{
                              {fromSecondsSince1970(1797081234), 92, 148, "192.0.2.1:51820"}}));
  EXPECT_EQ(channel->sent, "get=1\n\n");
  EXPECT_TRUE(channel->isClosed());
  EXPECT_EQ(connector->paths.back(), "/var/run/wireguard/pelorin-wg.sock");
  EXPECT_EQ(commands->calls().size(), runs);
  // An answer cut short is no answer, and wg (reading the same socket) is
  // not asked on top of it.
  connector->channel = std::make_shared<ScriptedChannel>(
      std::vector<std::string>(answer.begin(), answer.begin() + 4));
  // The first four lines stop at the endpoint, before errno and the closing empty line, so the
  // peer read so far must not be reported.
  EXPECT_FALSE(tunnel->peerState("pelorin-wg"));
  EXPECT_EQ(commands->calls().size(), runs);
  // A socket that takes no connection: wg tells.
  connector->channel = nullptr;
  commands->answer({0, testlab::readWholeFile("wireguard/testdata/wg_dump_two_peers.txt"), ""});
  const auto dumped = tunnel->peerState("pelorin-wg");
  ASSERT_TRUE(dumped);
  EXPECT_EQ(dumped->peers.size(), 2u);
  EXPECT_EQ(commands->calls().size(), runs + 1);
}

// The peer goes to the control socket itself: no key file, no program; wg
// is run only when the socket takes no connection.
TEST_F(DriverTest, ConfigureTellsTheControlSocketAndStartsNoProgram) {
  auto connector = std::make_shared<ChannelConnector>();
  WireGuardGoDriver::Parts given = parts();
  given.sockets = connector;
  auto tunnel = start(given);
  const std::string rejected = "wireguard-go отклонил настройки (errno 22)";
  const std::string noAnswer = "UAPI wireguard-go не ответил";
  struct Case {
    std::vector<std::string> answer;
    std::optional<TunnelFailure> failure;
  };
  // The sign is dropped in the message, so errno=-22 is shown as 22. An answer with no lines and
  // one whose errno is no number both count as no answer.
  const Case cases[] = {
      {{"errno=0", "", "never read"}, std::nullopt},
      {{"errno=-22", ""}, TunnelFailure{rejected, rejected}},
      {{}, TunnelFailure{noAnswer, noAnswer}},
      {{"errno=zero", ""}, TunnelFailure{noAnswer, noAnswer}},
  };
  const std::size_t runs = commands->calls().size();
  for (const Case& c : cases) {
    auto channel = std::make_shared<ScriptedChannel>(c.answer);
    connector->channel = channel;
    EXPECT_EQ(tunnel->configure(peer(), "pelorin-wg"), c.failure)
        << (c.answer.empty() ? "" : c.answer[0]);
    // Built from an equal peer by the same function the configuration type offers, so this checks
    // that the whole text was sent once and unaltered, not how it is written.
    EXPECT_EQ(channel->sent, *WireGuardPeerConfig::uapiSetText(peer()));
    EXPECT_TRUE(channel->isClosed());
    EXPECT_EQ(connector->paths.back(), "/var/run/wireguard/pelorin-wg.sock");
  }
  EXPECT_EQ(commands->calls().size(), runs);
  // The folder is missing altogether: neither the start nor configure over the socket creates it,
  // only the way through wg does.
  EXPECT_FALSE(testlab::fileExists(temp.file("run/wg")));

  // Keys that are no keys reach neither the socket nor wg.
  WireGuardPeerConfig bad = peer();
  bad.presharedKey = "short";
  // Connection attempts are counted as well as runs, since the keys must be refused before either
  // way is tried.
  const std::size_t asked = connector->paths.size();
  EXPECT_EQ(tunnel->configure(bad, "pelorin-wg"),
            (TunnelFailure{"ключи выхода неверные", "ключи выхода неверные"}));
  EXPECT_EQ(connector->paths.size(), asked);
  EXPECT_EQ(commands->calls().size(), runs);

  // A socket that takes no connection: wg tells.
  connector->channel = nullptr;
  EXPECT_EQ(tunnel->configure(peer(), "pelorin-wg"), std::nullopt);
  ASSERT_EQ(commands->calls().size(), runs + 1);
  EXPECT_EQ(commands->calls().back().arguments[0], "setconf");
}

TEST_F(DriverTest, InterfaceNameOnlyWhileRunningAndOnceTheSocketAnswered) {
  auto tunnel = start(parts());
  EXPECT_FALSE(tunnel->interfaceName());  // the fake connector never connects
  EXPECT_EQ(sockets->calls(), 2);         // one at the start's leftover check, one now
  // The tunnel asks the process first, so the call after this must return without another
  // connection attempt and the count stays at 2.
  launcher->process->running = false;
  EXPECT_FALSE(tunnel->interfaceName());
  EXPECT_EQ(sockets->calls(), 2);
}

TEST(WireGuardGoOutput, FilterOnRecordedLines) {
  const std::vector<std::string> recorded =
      testlab::fileLines("wireguard/testdata/wireguard_go_verbose.txt");
  std::vector<std::string> shown;
  for (const std::string& line : recorded) {
    // An empty result means that the line is dropped; a kept line may come back shortened.
    if (auto kept = WireGuardGoOutput::filter(line)) shown.push_back(*kept);
  }
  // The DEBUG lines appear without a time stamp, while the INFO line keeps its own. Peers stay in
  // their shortened form, and text that does not fit the usual pattern is still shown.
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "DEBUG: (pelorin-wg) UAPI: Updating private key",
                "DEBUG: (pelorin-wg) peer(lE8B…aADI) - Sending handshake initiation",
                "DEBUG: (pelorin-wg) peer(lE8B…aADI) - Received handshake response",
                "ERROR: (pelorin-wg) Failed to create TUN device: operation not permitted",
                "INFO: (pelorin-wg) 2026/12/17 05:55:34 Starting wireguard-go version 0.0.20220316",
                "┌──────────────────────────────────────────────────────┐",
                "DEBUG: (pelorin-wg) not a time stamp here",
                "DEBUG: (odd) name) Device started",
            }));
}

}  // namespace
}  // namespace pelorin::wireguard_go_driver_test
