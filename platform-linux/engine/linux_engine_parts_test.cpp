/*
 * Checks the assembled Linux parts from outside, through the environment the engine would receive.
 * Most inputs come from one helper that points the assembly at a temporary folder, and each test
 * then changes the few fields it is about before calling makeEngineParts. The first tests look at
 * object identity, the openfortivpn request, the PPP preflight, the WireGuard choice and the DNS
 * state file, with scripts and fake tools in place of system ones. The two lab tests at the end
 * need root and run the same parts inside network namespaces.
 */
#include "platform-linux/engine/linux_engine_parts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/backends/wireguard/wireguard_go_driver.h"
#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/forti/openfortivpn_backend.h"
#include "platform-linux/process/linux_launch_error.h"
#include "platform-linux/process/linux_preflight_launcher.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "platform-linux/wireguard/kernel_wireguard_driver.h"
#include "testlab/fake_system_tool.h"
#include "testlab/forti/forti_run_recorder.h"
#include "testlab/namespace_worker.h"
#include "testlab/private_devices.h"
#include "testlab/process/launch_recorder.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::linux_engine_parts_test {
namespace {

// A script that stands for a program: it prints `output` and exits 0.
std::string writeScript(const testlab::TempDirectory& root, const std::string& name,
                        const std::string& output) {
  const std::string path = root.file(name);
  // The output sits between single quotes in the script, so it must not contain one itself.
  testlab::writeWholeFile(path, "#!/bin/sh\necho '" + output + "'\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Inputs that read and run nothing of this machine's: an empty module
// folder (no kernel WireGuard), a pppd that answers 2.4.9, an empty file
// where the PPP device would be.
LinuxEngineInputs inputsUnder(const testlab::TempDirectory& root,
                              const testlab::FakeSystemTool& resolvectl) {
  LinuxEngineInputs inputs;
  inputs.tools.resolvectl = resolvectl.path();
  inputs.tools.pppd = writeScript(root, "pppd", "pppd version 2.4.9");
  // Nothing is created at this path, so a preflight that turns to modprobe cannot load a PPP
  // module into the machine's kernel.
  inputs.tools.modprobe = root.file("no-modprobe");
  inputs.sysfsRoot = root.file("sys-class-net");
  inputs.assumePhysical = {"client0"};
  inputs.paths.supportDirectory = root.path().string();
  // The trailing slash matters: the assembly strips it for program paths, and the tests expect
  // exactly one slash before "openfortivpn". The folder itself is not created here.
  inputs.paths.binDirectory = root.file("lib/pelorin/");
  inputs.log = [](const std::string&) {};
  std::filesystem::create_directories(root.path() / "sys-module");
  // The release folder exists but holds no module lists, so the automatic choice ends at
  // wireguard-go until a test writes modules.builtin or modules.dep into it.
  std::filesystem::create_directories(root.path() / "lib-modules/6.1.0-test");
  inputs.sysModuleRoot = root.file("sys-module");
  inputs.moduleRoot = root.file("lib-modules");
  // A fixed release keeps uname out of it; left empty, the running kernel's name would be looked
  // up under the temporary root.
  inputs.kernelRelease = "6.1.0-test";
  inputs.pppDevice = root.file("ppp");
  testlab::writeWholeFile(inputs.pppDevice, "");
  return inputs;
}

InternalProfile gatewayProfile() {
  InternalProfile profile = InternalProfile::makeNew();
  profile.host = "gw.corp.test";
  profile.port = 10443;
  profile.username = "ok";
  return profile;
}

TEST(LinuxEngineParts, HoldsOneOfEachExistingPartAndNothingElse) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::TempDirectory root;
  testlab::FakeSystemTool resolvectl("resolvectl");
  const LinuxEngineParts parts = makeEngineParts(inputsUnder(root, resolvectl));
  const EngineEnvironment::Members& environment = parts.environment;
  // Comparing shared pointers compares addresses, so these lines prove that engine and daemon hold
  // the same object, not two equal ones.
  EXPECT_EQ(environment.network, parts.network);
  EXPECT_EQ(environment.settings, parts.settings);
  EXPECT_EQ(environment.power, parts.power);
  EXPECT_EQ(environment.dnsManager, parts.resolved);
  EXPECT_EQ(environment.wireGuard, parts.wireGuard);
  EXPECT_TRUE(parts.resolved->scopesExit())
      << "the one DNS manager scopes the exit's DNS, not the settings";
  EXPECT_TRUE(environment.files && environment.commands && environment.sockets);
  EXPECT_TRUE(std::dynamic_pointer_cast<LinuxPreflightLauncher>(environment.processes))
      << "every long-running child of the engine is checked for PPP first";
  EXPECT_TRUE(std::dynamic_pointer_cast<LinuxProcessInspector>(environment.processInspector));
  EXPECT_TRUE(std::dynamic_pointer_cast<OpenFortiVPNBackend>(environment.forti));
  // Asserted because the next line calls it, and calling an empty std::function would throw.
  ASSERT_TRUE(environment.makeMask);
  const auto relay = std::dynamic_pointer_cast<WireGuardMaskRelay>(environment.makeMask());
  ASSERT_TRUE(relay);
  EXPECT_TRUE(relay->rebindsOnRetry());
  EXPECT_EQ(environment.paths.supportDirectory, root.path().string());
  EXPECT_EQ(environment.routes, parts.routes);
  EXPECT_TRUE(environment.connectionReset);
  EXPECT_FALSE(parts.routes->protectionKept());
  // Linux shares no exit: the stand-in says so instead of claiming success.
  ASSERT_TRUE(environment.exitSharingNAT);
  EXPECT_TRUE(environment.exitSharingNAT->enable("pelorin-wg", 1380).has_value());
  EXPECT_TRUE(environment.exitSharingNAT->sharedInterfaces().empty());
  // What other parts of the daemon build is left empty, never faked.
  EXPECT_FALSE(environment.dns);
  // The members are complete but for the DNS forwarder, so the environment's own check must refuse
  // them.
  EXPECT_THROW(EngineEnvironment::make(environment), std::invalid_argument);
  // The probe and the settings read the one classifier: the assumed name.
  EXPECT_TRUE(parts.network->isPhysicalInterface("client0"));
  // The sysfs root given by the inputs was never created, so "client0" can count as physical only
  // through assumePhysical, and "eth9" has nothing to vouch for it.
  EXPECT_FALSE(parts.network->isPhysicalInterface("eth9"));
}

// The openfortivpn backend launches the product's program from the bin
// folder and asks the installed pppd whether it needs the accept-remote
// option.
TEST(LinuxEngineParts, OpenFortiVPNRunsFromTheBinFolderAndAsksPPPD) {
  PELORIN_REQUIRE_TOOL("python3");
  struct Case {
    std::string pppdOutput;
    std::optional<std::string> option;
  };
  // Three answers matter: 2.4.9 gives 0, 2.5.0 gives 1, and output without a version must leave
  // the option out instead of guessing a value.
  const std::vector<Case> cases{
      {"pppd version 2.4.9", "--pppd-accept-remote=0"},
      {"pppd version 2.5.0", "--pppd-accept-remote=1"},
      {"no version here", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pppdOutput);
    testlab::TempDirectory root;
    testlab::FakeSystemTool resolvectl("resolvectl");
    LinuxEngineInputs inputs = inputsUnder(root, resolvectl);
    // The address difference is the case's index, so the scripts are named pppd-0, pppd-1 and
    // pppd-2. It works only because the loop takes each case by reference.
    inputs.tools.pppd =
        writeScript(root, "pppd-" + std::to_string(&c - cases.data()), c.pppdOutput);
    const LinuxEngineParts parts = makeEngineParts(inputs);
    const LaunchRequest request = parts.environment.forti->launchRequest(
        gatewayProfile(), "secret", IPv4Address::fromOctets(203, 0, 113, 1));
    EXPECT_EQ(request.executable, root.file("lib/pelorin/openfortivpn"));
    // Collects every matching argument instead of stopping at the first, so an option passed twice
    // would fail the comparison too.
    std::vector<std::string> options;
    for (const std::string& argument : request.arguments) {
      if (argument.starts_with("--pppd-accept-remote")) options.push_back(argument);
    }
    EXPECT_EQ(options, c.option ? std::vector<std::string>{*c.option} : std::vector<std::string>{});
    // The expected answer is read off the option's last character: "--pppd-accept-remote=1" ends
    // in '1' and means true, "=0" means false, and no option means the inspector cannot tell.
    EXPECT_EQ(parts.pppd->needsAcceptRemote(),
              c.option ? std::optional(c.option->back() == '1') : std::nullopt);
  }
}

// The engine's launcher refuses without pppd and starts the child once
// pppd and the PPP device are there (an empty file stands for the device).
TEST(LinuxEngineParts, TheEnginesLauncherNeedsPPPDAndThePPPDevice) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::TempDirectory root;
  testlab::FakeSystemTool resolvectl("resolvectl");
  LinuxEngineInputs inputs = inputsUnder(root, resolvectl);
  LaunchRequest request;
  request.executable = "/bin/true";
  {
    // The unchanged inputs go first: they show that the launch works, so the refusals below come
    // from the one field each case changes.
    auto recorder = testlab::LaunchRecorder::make();
    const LinuxEngineParts parts = makeEngineParts(inputs);
    const auto child = parts.environment.processes->launch(request, recorder->lineHandler(),
                                                           recorder->exitHandler());
    ASSERT_TRUE(child);
    EXPECT_EQ(recorder->waitForExit(), 0);
  }
  struct Case {
    std::string what;
    std::function<void(LinuxEngineInputs&)> change;
    std::string text;
  };
  // The lambdas hold root by reference, which is fine while they are called inside this test. In
  // the second case modprobe does not exist either, so the missing device cannot be made to
  // appear.
  const std::vector<Case> cases{
      {"no pppd", [&](LinuxEngineInputs& in) { in.tools.pppd = root.file("no-pppd"); },
       "pppd не установлен: выполните sudo apt install ppp"},
      {"no device, no modprobe", [&](LinuxEngineInputs& in) { in.pppDevice = root.file("no-ppp"); },
       "в ядре нет PPP: нет " + root.file("no-ppp")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy; otherwise the missing pppd of the first case would also
    // decide the second.
    LinuxEngineInputs changed = inputs;
    c.change(changed);
    const LinuxEngineParts parts = makeEngineParts(changed);
    auto recorder = testlab::LaunchRecorder::make();
    try {
      parts.environment.processes->launch(request, recorder->lineHandler(),
                                          recorder->exitHandler());
      // Reached only if launch returns. An exception of another type is not caught here and fails
      // the test as well.
      ADD_FAILURE() << "launched";
    } catch (const LinuxLaunchError& error) {
      // Only the beginning is compared, so the message may go on after the expected text.
      EXPECT_TRUE(std::string(error.what()).starts_with(c.text)) << error.what();
    }
  }
}

// The kernel's WireGuard when the machine has it, else wireguard-go; the
// user-space driver never goes through the PPP preflight and keeps
// wireguard-go's own socket folder under a moved root.
TEST(LinuxEngineParts, PicksTheKernelsWireGuardOnlyWhereItExists) {
  PELORIN_REQUIRE_TOOL("python3");
  struct Case {
    std::string what;
    WireGuardChoice choice;
    std::string loaded;   // a folder made under the sysfs module root
    std::string builtin;  // modules.builtin of the release
    std::string dep;      // modules.dep of the release
    bool present;         // the machine has the module
    bool kernel;          // the kernel's driver is chosen
  };
  // The "similar name" case has a near miss for each place looked at: a folder wireguard_x, a file
  // wireguard_x.ko, a file notwireguard.ko, and a y.ko that merely depends on wireguard.ko. The
  // last two cases separate detection from choice: user space wins although the module is present,
  // and the kernel driver is taken although it is absent.
  const std::vector<Case> cases{
      {"nothing", WireGuardChoice::automatic, "", "", "", false, false},
      {"loaded", WireGuardChoice::automatic, "wireguard", "", "", true, true},
      {"built in", WireGuardChoice::automatic, "",
       "kernel/net/ipv4/udp_tunnel.ko\nkernel/drivers/net/wireguard/wireguard.ko\n", "", true,
       true},
      {"installed, compressed", WireGuardChoice::automatic, "", "",
       "kernel/drivers/net/wireguard/wireguard.ko.xz: kernel/net/ipv4/udp_tunnel.ko.xz\n", true,
       true},
      {"only a similar name", WireGuardChoice::automatic, "wireguard_x",
       "kernel/drivers/net/wireguard_x.ko\n",
       "kernel/x/notwireguard.ko:\nkernel/x/y.ko: kernel/drivers/net/wireguard/wireguard.ko\n",
       false, false},
      {"user space asked", WireGuardChoice::userSpace, "wireguard", "", "", true, false},
      {"kernel asked", WireGuardChoice::kernel, "", "", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root for each case, so folders and lists written for one cannot make the module
    // appear in the next.
    testlab::TempDirectory root;
    testlab::FakeSystemTool resolvectl("resolvectl");
    LinuxEngineInputs inputs = inputsUnder(root, resolvectl);
    inputs.wireGuard = c.choice;
    // Replaces all the paths set by inputsUnder with the product's defaults moved under the root.
    // That gives the socket folder check below something to tell apart: a run folder that moved
    // and a socket folder that must not.
    inputs.paths = EnginePaths::linuxDefaults().underRoot(root.path().string());
    inputs.tools.wg = "/opt/test/wg";
    if (!c.loaded.empty())
      std::filesystem::create_directories(root.path() / "sys-module" / c.loaded);
    const std::string release = root.file("lib-modules/6.1.0-test/");
    // An empty text means the file is not written at all, so these cases also cover lists that do
    // not exist.
    if (!c.builtin.empty()) testlab::writeWholeFile(release + "modules.builtin", c.builtin);
    if (!c.dep.empty()) testlab::writeWholeFile(release + "modules.dep", c.dep);
    EXPECT_EQ(kernelHasWireGuard(inputs.sysModuleRoot, inputs.moduleRoot, inputs.kernelRelease),
              c.present);

    const LinuxEngineParts parts = makeEngineParts(inputs);
    ASSERT_TRUE(parts.wireGuard);
    EXPECT_EQ(parts.wireGuard->inKernel(), c.kernel);
    EXPECT_EQ(parts.wireGuard->interfaceName(), "pelorin-wg");
    // The cast picks which set of checks applies; that it is the right driver for the case was
    // already checked through inKernel.
    if (const auto kernel = std::dynamic_pointer_cast<KernelWireGuardDriver>(parts.wireGuard)) {
      EXPECT_EQ(kernel->parts().tools.wg, "/opt/test/wg");
      EXPECT_EQ(kernel->parts().paths.runDirectory, inputs.paths.runDirectory);
    } else {
      const auto user = std::dynamic_pointer_cast<WireGuardGoDriver>(parts.wireGuard);
      ASSERT_TRUE(user);
      // The plain launcher is expected here, not the preflight one: a machine without pppd or a
      // PPP device must still be able to start wireguard-go.
      EXPECT_TRUE(std::dynamic_pointer_cast<PosixProcessLauncher>(user->parts().processes));
      // The absolute default, although inputs.paths was moved under the temporary root; the run
      // folder on the next line did move.
      EXPECT_EQ(user->parts().paths.wireGuardSocketDirectory, "/var/run/wireguard");
      EXPECT_EQ(user->parts().paths.runDirectory, inputs.paths.runDirectory);
      EXPECT_EQ(user->parts().tools.wg, "/opt/test/wg");
      EXPECT_EQ(user->parts().tools.wireguardGo, "/usr/bin/wireguard-go");
    }
  }
}

TEST(LinuxEngineParts, ExitDNSIsRecordedInTheEnginesStateFile) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::TempDirectory root;
  testlab::FakeSystemTool resolvectl("resolvectl");
  // Two links as resolved would report them: client0 carries the default route and a server, while
  // wg0 has no DNS yet and is the link the exit scope is meant for.
  resolvectl.setState(JSONValue::parse(R"({"links": [
      {"index": 2, "name": "client0", "dns": ["192.0.2.1"], "domains": [], "defaultRoute": true},
      {"index": 7, "name": "wg0", "dns": [], "domains": [], "defaultRoute": false}]})"));
  const std::vector<IPv4Address> servers = {IPv4Address::fromOctets(198, 51, 100, 53)};
  DNSPlan scoped;
  scoped.exitScope = DNSExitScope{servers, "wg0"};
  LinuxEngineInputs inputs = inputsUnder(root, resolvectl);
  {
    // Applications that ask other servers bypass resolved: nothing changes.
    testlab::writeWholeFile(root.file("resolv.conf"), "nameserver 192.0.2.1\n");
    // This file names a server directly instead of resolved's local stub, so a scope set in
    // resolved would not reach applications that follow it.
    inputs.resolvConf = root.file("resolv.conf");
    const LinuxEngineParts bypassed = makeEngineParts(inputs);
    EXPECT_TRUE(bypassed.resolved->exitScopeUnavailableReason().has_value());
    // A refused scope reports no exit lines and, as the next check shows, leaves no state file
    // that a later cleanup would act on.
    EXPECT_TRUE(bypassed.resolved->set(scoped, DNSSetOptions::exitScopeOnly()).exit.lines.empty());
    EXPECT_FALSE(testlab::fileExists(inputs.paths.dnsStateFile()));
  }
  testlab::writeWholeFile(root.file("resolv.conf"), "nameserver 127.0.0.53\noptions edns0\n");
  const LinuxEngineParts parts = makeEngineParts(inputs);
  EXPECT_EQ(parts.resolved->exitScopeUnavailableReason(), std::nullopt);
  EXPECT_FALSE(parts.resolved->set(scoped, DNSSetOptions::exitScopeOnly()).exit.lines.empty());
  // The state file must be readable and writable by its owner alone.
  EXPECT_EQ(testlab::fileMode(inputs.paths.dnsStateFile()), 0600u);
  EXPECT_TRUE(parts.resolved->exitScopeApplied());
  // An empty plan with the same options takes the scope back. It reports lines because there was
  // something to undo, and the state file has to disappear with it.
  EXPECT_FALSE(parts.resolved->set({}, DNSSetOptions::exitScopeOnly()).exit.lines.empty());
  EXPECT_FALSE(testlab::fileExists(inputs.paths.dnsStateFile()));
}

}  // namespace
}  // namespace pelorin::linux_engine_parts_test

namespace pelorin::linux_engine_parts_test {
namespace {

TEST(LinuxEnginePartsLab, TheAssumedPhysicalVethIsTheClientsNetwork) {
  PELORIN_REQUIRE_TOOL("python3");
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  testlab::RoutedLab lab;
  testlab::TempDirectory root;
  testlab::FakeSystemTool resolvectl("resolvectl");
  testlab::FakeSystemTool nmcli("nmcli");
  // This address must be the router's client-side address of the lab, since the last check
  // compares the DNS servers found with that constant.
  nmcli.setState({{"devices", {{"client0", {{"IP4.DNS", {"192.0.2.1"}}}}}}});
  LinuxEngineInputs inputs = inputsUnder(root, resolvectl);
  inputs.tools.busctl = "/bin/false";  // no systemd-resolved here: DNS from NetworkManager
  inputs.tools.nmcli = nmcli.path();
  inputs.sysfsRoot = "/sys/class/net";
  const LinuxEngineParts parts = makeEngineParts(inputs);
  std::optional<PhysicalNetwork> network;
  // The probe must look from inside the client's namespace; called directly, it would describe the
  // network of the machine running the test.
  lab.client().run([&] { network = parts.environment.network->physicalNetwork(); });
  // Asserted because the lines below dereference the optional.
  ASSERT_TRUE(network);
  EXPECT_EQ(network->interface, "client0");
  EXPECT_EQ(network->address, testlab::RoutedLab::clientAddress);
  EXPECT_EQ(network->router, testlab::RoutedLab::routerClientAddress);
  EXPECT_EQ(network->dnsServers, std::vector<IPv4Address>{testlab::RoutedLab::routerClientAddress});
}

// The engine's launcher as the daemon gets it, with the real pppd and the
// default device path: in a mount namespace whose /dev holds an empty file
// "ppp" (this kernel has no PPP), the openfortivpn the backend names (the
// fake, installed in the bin folder) starts and its tunnel answers ping.
TEST(LinuxEnginePartsLab, AnEmptyFileAtTheDevicePathLetsOpenFortiVPNStart) {
  PELORIN_REQUIRE_TOOL("python3");
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("pppd");
  testlab::TempDirectory root;
  testlab::FakeSystemTool resolvectl("resolvectl");
  LinuxEngineInputs inputs = inputsUnder(root, resolvectl);
  // Puts back the real program and device path in place of the script and the file from
  // inputsUnder, so the preflight judges what the daemon would meet.
  inputs.tools.pppd = "/usr/sbin/pppd";
  inputs.pppDevice = "/dev/ppp";
  // inputsUnder only names the bin folder, and copy_file does not create missing parents.
  std::filesystem::create_directories(root.path() / "lib/pelorin");
  const std::string program = root.file("lib/pelorin/openfortivpn");
  std::filesystem::copy_file(PELORIN_FAKE_OPENFORTIVPN, program);
  ::chmod(program.c_str(), 0755);
  const LinuxEngineParts parts = makeEngineParts(inputs);

  // Declared before the worker that uses it, so it is destroyed after the worker.
  testlab::NetworkNamespace space;
  testlab::NamespaceWorker worker(space);
  const LaunchRequest request = parts.environment.forti->launchRequest(
      gatewayProfile(), "secret", IPv4Address::fromOctets(203, 0, 113, 1));
  EXPECT_EQ(request.executable, program);
  // The recorder reads the child's output through the backend's own parser, which is how the
  // tunnelUp event awaited below is recognised.
  auto run =
      std::make_shared<testlab::FortiRunRecorder>(parts.environment.forti->makeOutputParser());
  std::shared_ptr<ManagedProcess> process;
  // Without the device the launch is refused before anything starts.
  EXPECT_THROW(worker.call([&] {
    return parts.environment.processes->launch(request, run->lineHandler(), run->exitHandler());
  }),
               LinuxLaunchError);
  // The private /dev is entered inside the worker, just before the launch, so the child inherits
  // it. It has to follow the refused launch above, which depends on the device being absent.
  process = worker.call([&] {
    testlab::enterPrivateDevices({"ppp"});
    return parts.environment.processes->launch(request, run->lineHandler(), run->exitHandler());
  });
  ASSERT_TRUE(process);
  EXPECT_FALSE(testlab::fileExists("/dev/ppp")) << "nothing is made in the machine's /dev";
  // The ping must wait for this event, because ppp0 cannot be used before the tunnel is up. On a
  // timeout the recorded output is printed to show how far the child got.
  ASSERT_TRUE(run->waitForEvent(FortiLogEvent::Kind::tunnelUp, 10))
      << ::testing::PrintToString(run->lines());
  // Runs in the worker's namespace, where ppp0 lives. "-I ppp0" ties the single request to the
  // tunnel, so an answer over another interface cannot pass for success.
  EXPECT_TRUE(worker.exec({"ping", "-c", "1", "-W", "2", "-I", "ppp0", "169.254.2.1"}).ok());
  process->terminate();
  // Terminating must end in an orderly exit with code 0, not in a death by signal.
  EXPECT_EQ(run->waitForExit(10), 0);
}

}  // namespace
}  // namespace pelorin::linux_engine_parts_test
