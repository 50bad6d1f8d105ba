#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// Every outside program that the service, the agent and the window run, in
// one table: its name, how the Debian package relates to the package that
// holds it, that package, and the paths where it is looked for (first the
// usual one). The code takes the paths from here; the package's test reads
// this table too and checks each program's package against the package's
// Depends and Recommends, so keep one entry a line, in exactly this form.
struct SystemProgram {
  enum class Need {
    depends,     // always run: a dependency of the package
    recommends,  // without it one feature cannot work, and the window says so
    optional,    // asked only when it is installed
  };
  std::string_view name;
  Need need;
  std::string_view debianPackage;
  std::string_view paths;  // separated by spaces
};

inline constexpr SystemProgram kSystemPrograms[] = {
    // clang-format off
    {"ip", SystemProgram::Need::depends, "iproute2", "/usr/sbin/ip /usr/bin/ip /sbin/ip /bin/ip"},
    {"ss", SystemProgram::Need::depends, "iproute2", "/usr/bin/ss /bin/ss /usr/sbin/ss /sbin/ss"},
    {"wg", SystemProgram::Need::depends, "wireguard-tools", "/usr/bin/wg /usr/sbin/wg /bin/wg"},
    {"wireguard-go", SystemProgram::Need::depends, "wireguard-go", "/usr/bin/wireguard-go"},
    {"modprobe", SystemProgram::Need::depends, "kmod", "/usr/sbin/modprobe /sbin/modprobe /usr/bin/modprobe"},
    {"pppd", SystemProgram::Need::depends, "ppp", "/usr/sbin/pppd /sbin/pppd /usr/bin/pppd"},
    {"openfortivpn", SystemProgram::Need::depends, "openfortivpn", "/usr/bin/openfortivpn"},
    {"ping", SystemProgram::Need::depends, "iputils-ping", "/usr/bin/ping /bin/ping /sbin/ping"},
    {"busctl", SystemProgram::Need::depends, "systemd", "/usr/bin/busctl /bin/busctl"},
    {"wall", SystemProgram::Need::depends, "bsdutils", "/usr/bin/wall /bin/wall"},
    {"resolvectl", SystemProgram::Need::recommends, "systemd-resolved", "/usr/bin/resolvectl /bin/resolvectl"},
    {"nmcli", SystemProgram::Need::optional, "network-manager", "/usr/bin/nmcli /bin/nmcli"},
    {"ssh", SystemProgram::Need::depends, "openssh-client", "/usr/bin/ssh /bin/ssh /usr/local/bin/ssh"},
    {"secret-tool", SystemProgram::Need::depends, "libsecret-tools", "/usr/bin/secret-tool"},
    {"xdg-open", SystemProgram::Need::depends, "xdg-utils", "/usr/bin/xdg-open"},
    {"gsettings", SystemProgram::Need::depends, "libglib2.0-bin", "/usr/bin/gsettings /bin/gsettings"},
    // clang-format on
};

// Whether the table names the program `name`: a program run by its name on
// the PATH says so with a static_assert.
constexpr bool isSystemProgram(std::string_view name) {
  for (const SystemProgram& program : kSystemPrograms) {
    if (program.name == name) return true;
  }
  return false;
}

// The paths of the program `name` of the table, in order; empty for a name
// the table lacks.
inline std::vector<std::string> systemProgramPaths(std::string_view name) {
  std::vector<std::string> paths;
  for (const SystemProgram& program : kSystemPrograms) {
    if (program.name != name) continue;
    std::string_view rest = program.paths;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      paths.emplace_back(rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return paths;
}

// The usual path of the program `name` (its first in the table).
inline std::string systemProgramPath(std::string_view name) {
  std::vector<std::string> paths = systemProgramPaths(name);
  return paths.empty() ? std::string() : paths.front();
}

}  // namespace pelorin
