#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform-linux/network/system_programs.h"

namespace pelorin {

// The full paths of the outside programs the Linux platform runs, chosen
// once at start among the install locations of their table
// (system_programs.h). A value: the daemon
// builds one and copies it into every object that runs programs.
struct LinuxTools {
  std::string ip = systemProgramPath("ip");
  std::string busctl = systemProgramPath("busctl");
  std::string resolvectl = systemProgramPath("resolvectl");
  std::optional<std::string> nmcli;  // none: NetworkManager is not asked
  std::string ping = systemProgramPath("ping");
  std::string wg = systemProgramPath("wg");
  std::string modprobe = systemProgramPath("modprobe");
  std::string pppd = systemProgramPath("pppd");
  std::string ss = systemProgramPath("ss");

  // Every path picked from its candidates in `root` (the file system root,
  // "" for the real one; tests give a directory). A tool found nowhere
  // keeps its first candidate, so it fails only when it is run; nmcli is
  // the one tool that can be absent.
  static LinuxTools defaults(const std::string& root = "");

  // The first candidate that is an executable regular file under `root`,
  // else `fallback`.
  static std::string pick(const std::vector<std::string>& candidates, const std::string& fallback,
                          const std::string& root = "");

  friend bool operator==(const LinuxTools&, const LinuxTools&) = default;
};

// Tells physical network interfaces (wired, Wi-Fi, mobile broadband
// hardware) from virtual ones by reading sysfs under `root` at every call.
// Names in `extraPhysical` always count as physical: in a network
// namespace, where no interface has hardware behind it, the daemon's
// "--assume-physical" names a veth.
struct LinuxInterfaceClassifier {
  std::string root = "/sys/class/net";
  std::set<std::string> extraPhysical;

  // Non-empty, at most 15 bytes, no "/", neither "." nor "..": the only
  // names from which a sysfs path is ever built.
  static bool isAcceptableName(const std::string& name);

  bool isPhysical(const std::string& name) const;
  // The physical interfaces among the entries of `root`, sorted.
  std::vector<std::string> physicalInterfaces() const;
  // The link type number of `<root>/<name>/type` (1 Ethernet-like, 65534
  // without a hardware header); none when unreadable or not a number.
  std::optional<long long> interfaceType(const std::string& name) const;
  // The DEVTYPE= value of `<root>/<name>/uevent` ("wlan", "wwan"), or none.
  std::optional<std::string> deviceType(const std::string& name) const;
  // "Wi-Fi", "WWAN" or "Ethernet".
  std::string kindName(const std::string& name) const;

  friend bool operator==(const LinuxInterfaceClassifier&,
                         const LinuxInterfaceClassifier&) = default;
};

}  // namespace pelorin
