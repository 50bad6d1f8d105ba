/*
 * Wires the daemon's Linux objects together from one set of inputs. The command runner, file
 * store, socket connector and interface classifier come first, because the later objects are built
 * over them. The finished objects then go both into the returned parts and into the engine's
 * environment as the same shared pointers, so the daemon and the engine act on one instance. On
 * the way the WireGuard driver is chosen from the caller's wish and, in automatic mode, from what
 * the kernel's module folders say.
 */
#include "platform-linux/engine/linux_engine_parts.h"

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/backends/wireguard/wireguard_go_driver.h"
#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/routing/ss_connection_reset.h"
#include "core/socket/unix_socket_connector.h"
#include "core/store/local_file_store.h"
#include "platform-linux/network/netlink_change_watcher.h"
#include "platform-linux/network/netlink_link_setting.h"
#include "platform-linux/process/linux_preflight_launcher.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "platform-linux/wireguard/kernel_wireguard_driver.h"

namespace pelorin {

namespace {

// A line of modules.builtin or modules.dep that names the wireguard module
// ("kernel/drivers/net/wireguard/wireguard.ko[.xz]", before any ':').
bool namesWireGuardModule(std::string_view line) {
  // Drops a modules.dep line's dependencies: "x/y.ko: z/wireguard.ko" is judged as "x/y.ko".
  // Without a colon, find gives npos and the whole line stays.
  line = line.substr(0, line.find(':'));
  const std::size_t slash = line.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? line : line.substr(slash + 1);
  // The dot after ".ko" lets in "wireguard.ko.xz"; matching from the start of the file name keeps
  // out "notwireguard.ko".
  return file == "wireguard.ko" || file.starts_with("wireguard.ko.");
}

// A list that cannot be opened yields no lines, so an absent file answers false instead of
// throwing.
bool listNamesWireGuard(const std::filesystem::path& list) {
  std::ifstream input(list);
  std::string line;
  while (std::getline(input, line)) {
    if (namesWireGuardModule(line)) return true;
  }
  return false;
}

std::shared_ptr<WireGuardDriving> makeWireGuardDriver(
    const LinuxEngineInputs& inputs, const std::shared_ptr<CommandRunning>& commands,
    const std::shared_ptr<FileStoring>& files, const std::shared_ptr<SocketConnecting>& sockets) {
  // The module folders are read only for the automatic choice. An explicit kernel choice is taken
  // even when the module is not found.
  const bool kernel =
      inputs.wireGuard == WireGuardChoice::kernel ||
      (inputs.wireGuard == WireGuardChoice::automatic &&
       kernelHasWireGuard(inputs.sysModuleRoot, inputs.moduleRoot, inputs.kernelRelease));
  if (kernel) {
    KernelWireGuardDriver::Parts parts;
    parts.commands = commands;
    parts.files = files;
    parts.paths = inputs.paths;
    parts.tools = {.ip = inputs.tools.ip, .wg = inputs.tools.wg, .modprobe = inputs.tools.modprobe};
    parts.sysfsRoot = inputs.sysfsRoot;
    return KernelWireGuardDriver::make(std::move(parts));
  }
  WireGuardGoDriver::Parts parts;
  // wireguard-go needs no PPP: never the preflight launcher.
  parts.processes = std::make_shared<PosixProcessLauncher>();
  parts.files = files;
  parts.commands = commands;
  parts.sockets = sockets;
  parts.links = std::make_shared<NetlinkLinkSetting>();
  // Copied whole before the socket folder is replaced below; in the other order this assignment
  // would undo the replacement.
  parts.paths = inputs.paths;
  // wireguard-go and wg have their socket folder built in: a moved root
  // does not move it.
  parts.paths.wireGuardSocketDirectory = EnginePaths::linuxDefaults().wireGuardSocketDirectory;
  parts.tools = {.wireguardGo = inputs.wireGuardGo, .wg = inputs.tools.wg, .ip = inputs.tools.ip};
  parts.sysfsRoot = inputs.sysfsRoot;
  return WireGuardGoDriver::make(std::move(parts));
}

}  // namespace

LinuxEngineParts makeEngineParts(const LinuxEngineInputs& inputs) {
  // Calling an empty std::function throws, so an absent log becomes one that does nothing and the
  // objects below can be handed a callable one.
  const auto log = inputs.log ? inputs.log : [](const std::string&) {};
  auto commands = std::make_shared<PosixCommandRunner>();
  auto files = std::make_shared<LocalFileStore>(LocalFileStore::LinkReads::refused);
  auto sockets = std::make_shared<UnixSocketConnector>();
  // The lambdas below capture this by value, since they outlive this function's locals.
  const LinuxInterfaceClassifier classifier{inputs.sysfsRoot, inputs.assumePhysical};

  LinuxEngineParts parts;
  // The callback below holds its change mark by shared pointer, so repeated calls, and copies of
  // the callback, ask the same mark.
  auto probe = std::make_shared<LinuxNetworkProbe>(commands, inputs.tools, classifier, log);
  // Between kernel announcements the monitor's looks reuse what `ip` said.
  probe->keepReadingsWhileUnchanged(
      [mark = std::make_shared<NetlinkChangeMark>()] { return mark->changedSinceLastLook(); });
  parts.network = probe;
  parts.resolved = ResolvedDNSManager::make(
      commands, inputs.tools, files, inputs.paths.dnsStateFile(),
      [classifier] { return classifier.physicalInterfaces(); }, log, inputs.resolvConf);
  parts.settings = std::make_shared<LinuxNetworkSettings>(
      classifier, std::make_shared<ProcSysctl>(), inputs.procRoot, commands, inputs.tools, log);
  parts.power = std::make_shared<LinuxPowerNetworkEvents>(log);
  parts.routes = std::make_shared<LinuxRouteManager>(
      commands, inputs.tools,
      [classifier](const std::string& name) { return classifier.isPhysical(name); }, log, now,
      LinuxRouteManager::defaultBatchDirectory(), std::make_shared<NetlinkRouteAsking>(),
      std::make_shared<NetlinkRouteListing>(), std::make_shared<NetlinkExitBlocking>());
  parts.pppd = std::make_shared<PPPDInspector>(commands, inputs.tools.pppd);
  parts.wireGuard = makeWireGuardDriver(inputs, commands, files, sockets);

  LinuxPreflightLauncher::Settings preflight;
  preflight.modprobe = inputs.tools.modprobe;
  preflight.pppd = inputs.tools.pppd;
  preflight.pppDevice = inputs.pppDevice;
  preflight.log = log;

  // The bin folder without its trailing "/": the leftover inspector
  // compares program folders exactly, and the program path reads clean.
  EnginePaths programs = inputs.paths;
  // Works on a copy, so environment.paths keeps the slash. One slash goes: "/a/bin/" becomes
  // "/a/bin". An empty folder name does not end with "/", so pop_back is not reached for it.
  if (programs.binDirectory.ends_with('/')) programs.binDirectory.pop_back();

  EngineEnvironment::Members& environment = parts.environment;
  environment.network = parts.network;
  environment.processes = std::make_shared<LinuxPreflightLauncher>(
      std::make_shared<PosixProcessLauncher>(), commands, std::move(preflight));
  environment.files = files;
  environment.commands = commands;
  environment.sockets = sockets;
  environment.settings = parts.settings;
  environment.paths = inputs.paths;
  environment.processInspector = std::make_shared<LinuxProcessInspector>(
      inputs.processRoot, programs.binDirectory, LinuxProcessInspector::SignalSender{},
      std::vector<std::string>{inputs.wireGuardGo});
  environment.power = parts.power;
  // The lambda shares ownership of the inspector and asks it when the backend calls, not during
  // assembly.
  environment.forti = std::make_shared<OpenFortiVPNBackend>(
      programs.openfortivpnExecutable(), inputs.caFile,
      [pppd = parts.pppd] { return pppd->needsAcceptRemote(); }, true);
  environment.dnsManager = parts.resolved;
  environment.wireGuard = parts.wireGuard;
  environment.routes = parts.routes;
  environment.exitSharingNAT = std::make_shared<NoExitSharingNAT>();
  environment.connectionReset = std::make_shared<SSConnectionReset>(commands, inputs.tools.ss);
  environment.texts = PlatformTexts::current();
  environment.makeMask = WireGuardMaskRelay::factory();
  return parts;
}

bool kernelHasWireGuard(const std::string& sysModuleRoot, const std::string& moduleRoot,
                        std::string release) {
  std::error_code error;
  // With the error code, a failed lookup counts as not loaded instead of throwing, and the module
  // lists are still tried.
  if (std::filesystem::exists(std::filesystem::path(sysModuleRoot) / "wireguard", error))
    return true;
  if (release.empty()) {
    struct utsname names {};
    if (::uname(&names) != 0) return false;
    release = names.release;
  }
  // The release must be a single folder name under moduleRoot: ".." would step out of it, and a
  // leading "/" would make the path join discard the root.
  if (release.empty() || release.find('/') != std::string::npos || release == "..") return false;
  const std::filesystem::path folder = std::filesystem::path(moduleRoot) / release;
  // Both lists are needed: modules.builtin names what is compiled into the kernel, modules.dep
  // what is installed as loadable files. The second is read only when the first has no match.
  return listNamesWireGuard(folder / "modules.builtin") ||
         listNamesWireGuard(folder / "modules.dep");
}

}  // namespace pelorin
