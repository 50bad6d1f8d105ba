#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The pure part of the openfortivpn adapter, the program installed as the
// product's openfortivpn: it takes the daemon's command line and runs the
// system's openfortivpn with an equivalent one. Options the installed
// openfortivpn lacks are carried out another way: the gateway address by
// pinning the host name in a private mount namespace (a private hosts file
// and a name switch that reads only files), pppd's accept-remote option by a
// line in that namespace's copy of pppd's options.
namespace pelorin::OpenFortiVPNAdapter {

// What the installed openfortivpn offers, read from its --help text.
struct Capabilities {
  bool gatewayIP = false;
  bool acceptRemote = false;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

Capabilities capabilitiesFromHelp(std::string_view help);

// How to run the installed openfortivpn for one command line.
struct Plan {
  std::vector<std::string> targetArguments;  // without the program name
  std::string host;                          // the checked gateway host
  std::string gatewayAddress;                // dotted IPv4; empty when none was given
  bool pin = false;                          // pin `host` to `gatewayAddress`
  bool pppOption = false;                    // add "ipcp-accept-remote" to pppd's options

  friend bool operator==(const Plan&, const Plan&) = default;
};

// The argument that cannot be taken: a malformed --gateway-ip or
// --pppd-accept-remote value (shown whole), a "--" anywhere but right
// before the host, or "host" for a command line that does not end in "--"
// and the host, or whose host is neither a dotted IPv4 address nor a valid
// domain name (or one the C library reads as a number, such as
// "0x7f000001").
struct BadArgument {
  std::string shown;

  friend bool operator==(const BadArgument&, const BadArgument&) = default;
};

std::variant<Plan, BadArgument> translate(const std::vector<std::string>& arguments,
                                          Capabilities capabilities);

// The pinned hosts file: the address and host, localhost, then every line
// of the system's file (when it could be read) that does not name the host
// (names compared without regard to ASCII case).
std::string pinnedHosts(const std::optional<std::string>& systemHosts, const std::string& host,
                        const std::string& address);

// The system's name switch without its "hosts" lines, ending with
// "hosts:\tfiles" (only that line when the system file could not be read).
std::string pinnedNameSwitch(const std::optional<std::string>& systemSwitch);

// pppd's options with the line "ipcp-accept-remote" added at the end.
std::string optionsWithAcceptRemote(const std::string& systemOptions);

// The text of a file, at most `limit` bytes cut back to whole lines; none
// when it cannot be read.
std::optional<std::string> readTextFile(const std::string& path, std::size_t limit);

}  // namespace pelorin::OpenFortiVPNAdapter
