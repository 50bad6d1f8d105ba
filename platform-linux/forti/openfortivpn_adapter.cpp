/*
 * Turns one command line into a plan for running the installed openfortivpn, and builds the file
 * texts that plan may call for. The help text is first reduced to capabilities; translate then
 * passes an option through, or records in the plan what has to be done in its place. A plan with
 * pin set is served by the hosts and name switch builders, one with pppOption by the pppd options
 * builder. Apart from the file reader, these functions work only on their arguments and share no
 * state.
 */
#include "platform-linux/forti/openfortivpn_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/config/config_text.h"
#include "core/forti/forti_gateway_host.h"
#include "core/net/ipv4_address.h"

namespace pelorin::OpenFortiVPNAdapter {

namespace {

// The character after the name must end it, so a longer option that merely starts the same way,
// such as "--gateway-ip6=", does not count as "--gateway-ip".
bool adapterOffers(std::string_view help, std::string_view option) {
  for (std::string_view follower : {"=", " ", "]"}) {
    if (help.find(std::string(option) + std::string(follower)) != std::string_view::npos)
      return true;
  }
  return false;
}

// Whether a hosts line names the host among its names (the fields after
// the address, before any "#").
bool hostsLineNames(std::string_view line, const std::string& loweredHost) {
  const std::size_t comment = line.find('#');
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  std::size_t field = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) {
      // Field 0 is the address and is never compared. Only the line is lowercased here, so the
      // caller must pass the host already in lower case.
      if (field > 0 && asciiLowercased(line.substr(start, at - start)) == loweredHost) return true;
      ++field;
    }
  }
  return false;
}

// The database name ends at a blank or a colon, so "hosts:" and "hosts :" both match while
// "hostsx:" does not.
bool isHostsSwitchLine(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::size_t end = at;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != ':') ++end;
  return line.substr(at, end - at) == "hosts";
}

template <typename Keep>
std::string keptLines(std::string_view text, Keep keep) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (keep(line)) {
      kept.append(line);
      // Even a last line that had no newline gets one, so callers can append a new line straight
      // after the result.
      kept.push_back('\n');
    }
    start = end + 1;
  }
  return kept;
}

}  // namespace

Capabilities capabilitiesFromHelp(std::string_view help) {
  return Capabilities{adapterOffers(help, "--gateway-ip"),
                      adapterOffers(help, "--pppd-accept-remote")};
}

std::variant<Plan, BadArgument> translate(const std::vector<std::string>& arguments,
                                          Capabilities capabilities) {
  constexpr std::string_view kGateway = "--gateway-ip=";
  constexpr std::string_view kAcceptRemote = "--pppd-accept-remote=";
  Plan plan;
  // Exactly the daemon's form: the host last, right after the one "--".
  if (arguments.size() < 2 || arguments[arguments.size() - 2] != "--") return BadArgument{"host"};
  // Stops before the closing "--" and the host; adding to i rather than subtracting from the size
  // keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i + 2 < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") return BadArgument{argument};
    if (argument.rfind(kGateway, 0) == 0) {
      auto address = IPv4Address::parse(std::string_view(argument).substr(kGateway.size()));
      if (!address) return BadArgument{argument};
      plan.gatewayAddress = address->description();
      if (capabilities.gatewayIP) plan.targetArguments.push_back(argument);
    } else if (argument.rfind(kAcceptRemote, 0) == 0) {
      const std::string value = argument.substr(kAcceptRemote.size());
      if (value != "0" && value != "1") return BadArgument{argument};
      // Without the option in openfortivpn, "1" becomes a pppd options line and "0" is dropped.
      if (capabilities.acceptRemote) {
        plan.targetArguments.push_back(argument);
      } else if (value == "1") {
        plan.pppOption = true;
      }
    } else {
      plan.targetArguments.push_back(argument);
    }
  }
  const std::string& last = arguments.back();
  const std::size_t colon = last.rfind(':');
  const std::string host = colon == std::string::npos ? last : last.substr(0, colon);
  // A host that differs from its own command line form is refused, not rewritten.
  auto form = FortiGatewayHost::commandLineForm(host);
  if (!form || *form != host) return BadArgument{"host"};
  plan.host = host;
  plan.targetArguments.push_back("--");
  plan.targetArguments.push_back(last);
  plan.pin = !capabilities.gatewayIP && !plan.gatewayAddress.empty() && !IPv4Address::parse(host);
  return plan;
}

std::string pinnedHosts(const std::optional<std::string>& systemHosts, const std::string& host,
                        const std::string& address) {
  std::string text = address + "\t" + host + "\n127.0.0.1\tlocalhost\n";
  if (systemHosts) {
    const std::string lowered = asciiLowercased(host);
    // A matching line is dropped whole, along with any other names on it, so the host keeps only
    // the pinned address.
    text += keptLines(*systemHosts,
                      [&lowered](std::string_view line) { return !hostsLineNames(line, lowered); });
  }
  return text;
}

std::string pinnedNameSwitch(const std::optional<std::string>& systemSwitch) {
  std::string text;
  if (systemSwitch)
    text = keptLines(*systemSwitch, [](std::string_view line) { return !isHostsSwitchLine(line); });
  return text + "hosts:\tfiles\n";
}

std::string optionsWithAcceptRemote(const std::string& systemOptions) {
  std::string text = systemOptions;
  // Without this newline the option would be glued onto an unfinished last line.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return text + "ipcp-accept-remote\n";
}

std::optional<std::string> readTextFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  bool cut = false;
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > limit) {
      cut = true;
      break;
    }
  }
  ::close(fd);
  if (cut) {
    text.resize(limit);
    const std::size_t lastLine = text.rfind('\n');
    // With limit 10, "abcd\nefghijk" is first cut to "abcd\nefghi", then to "abcd\n". If no
    // newline lies within the limit the result is empty text, not nullopt.
    text.resize(lastLine == std::string::npos ? 0 : lastLine + 1);
  }
  return text;
}

}  // namespace pelorin::OpenFortiVPNAdapter
