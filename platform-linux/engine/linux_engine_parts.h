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
#include "platform-linux/process/pppd_inspector.h"
#include "platform-linux/resolved/resolved_dns.h"

namespace pelorin {

// What the daemon's Linux assembly hands back: the members of the engine
// environment, and the Linux objects the daemon's runtime drives itself.
// It holds exactly the parts that exist; the route manager, the WireGuard
// driver, the openfortivpn backend, the DNS forwarder and the exit-sharing
// NAT are plugged into `environment` by their own assembly steps before
// EngineEnvironment::make checks that nothing is missing.
struct LinuxEngineParts {
  EngineEnvironment::Members environment;
  ResolvedDNS resolved;
  std::shared_ptr<LinuxNetworkProbe> network;
  std::shared_ptr<LinuxNetworkSettings> settings;
  std::shared_ptr<LinuxPowerNetworkEvents> power;  // started by the runtime after the engine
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
};

// Builds one of each Linux network object over one command runner and one
// log: the network probe, the systemd-resolved pair with its state file,
// the network settings (with the exit DNS scoping) and the power events;
// also the core's file store, socket connector and process launcher.
LinuxEngineParts makeEngineParts(const LinuxEngineInputs& inputs);

// Whether the installed pppd takes a remote address setting (2.5.0 and
// later); none when its version could not be read.
std::optional<bool> pppdAcceptsRemote(const std::optional<PPPDVersion>& version);

}  // namespace pelorin
