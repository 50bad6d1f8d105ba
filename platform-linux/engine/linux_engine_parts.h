#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/engine/engine_environment.h"
#include "platform-linux/network/linux_network_probe.h"
#include "platform-linux/network/linux_network_settings.h"
#include "platform-linux/network/linux_tools.h"
#include "platform-linux/network/netlink_change_watcher.h"
#include "platform-linux/network/system_programs.h"
#include "platform-linux/process/linux_process_inspector.h"
#include "platform-linux/process/pppd_inspector.h"
#include "platform-linux/resolved/resolved_dns_manager.h"
#include "platform-linux/routes/linux_route_manager.h"

namespace pelorin {

// Which WireGuard runs the exit: the kernel's when this machine has the
// module (loaded, built in, or installed for the running kernel), else
// wireguard-go; or one of them whatever the machine has.
enum class WireGuardChoice { automatic, userSpace, kernel };

// What the daemon's Linux assembly hands back: the members of the engine
// environment, and the Linux objects the daemon's runtime drives itself.
// It holds exactly the parts that exist; the DNS forwarder is plugged into
// `environment` by its own assembly step before EngineEnvironment::make
// checks that
// nothing is missing.
struct LinuxEngineParts {
  EngineEnvironment::Members environment;
  std::shared_ptr<ResolvedDNSManager> resolved;
  std::shared_ptr<LinuxNetworkProbe> network;
  std::shared_ptr<LinuxNetworkSettings> settings;
  // Also the engine's `routes`; the daemon calls its previous-run work itself.
  std::shared_ptr<LinuxRouteManager> routes;
  std::shared_ptr<LinuxPowerNetworkEvents> power;  // started by the runtime after the engine
  std::shared_ptr<PPPDInspector> pppd;
  // The environment's `wireGuard`; the runtime removes its leftovers at
  // start, in cleanup mode and at stop.
  std::shared_ptr<WireGuardDriving> wireGuard;
};

// The inputs of the assembly: the daemon takes the tools once from
// LinuxTools::defaults() and the names of its "--assume-physical" option.
struct LinuxEngineInputs {
  LinuxTools tools = LinuxTools::defaults();
  // Interfaces that count as physical whatever sysfs says: in a network
  // namespace, where nothing has hardware behind it, the veth that stands
  // for the computer's network.
  std::set<std::string> assumePhysical;
  std::string sysfsRoot = "/sys/class/net";
  EnginePaths paths;
  std::function<void(const std::string&)> log;
  std::string procRoot = "/proc/sys/net/ipv6/conf";
  std::string resolvConf = "/etc/resolv.conf";
  // The process file system the leftover inspector reads.
  std::string processRoot = "/proc";
  // The certificates the gateway's certificate is checked against.
  std::string caFile = "/etc/ssl/certs/ca-certificates.crt";
  // The kernel's PPP device, which every launch of the engine needs.
  std::string pppDevice = "/dev/ppp";
  WireGuardChoice wireGuard = WireGuardChoice::automatic;
  std::string wireGuardGo = systemProgramPath("wireguard-go");
  // Where the kernel tells its modules: loaded ones, and the lists of those
  // built in or installed for the running release.
  std::string sysModuleRoot = "/sys/module";
  std::string moduleRoot = "/lib/modules";
  std::string kernelRelease;  // empty: the running kernel's
};

// Builds one of each Linux object over one command runner and one log: the
// network probe, the systemd-resolved pair with its state file, the network
// settings (with the exit DNS scoping), the power events, the route manager
// over `ip`, the connection reset over `ss` and the exit sharing that
// shares nothing (there is none on Linux); the engine's launcher (the PPP
// preflight over the POSIX launcher), the leftover inspector, the pppd
// inspector and the openfortivpn backend that asks it, the exit's WireGuard
// driver (wireguard-go always over the plain POSIX launcher, and its
// control sockets where wireguard-go puts them, even under a moved root)
// and the masking relay maker; also the core's file store and socket
// connector. Starts nothing and runs no command.
LinuxEngineParts makeEngineParts(const LinuxEngineInputs& inputs);

// Whether the kernel has WireGuard: the module is loaded or built in, or
// installed for `release` (the running kernel's when empty). Reads files
// only; runs nothing.
bool kernelHasWireGuard(const std::string& sysModuleRoot, const std::string& moduleRoot,
                        std::string release = "");

}  // namespace pelorin
