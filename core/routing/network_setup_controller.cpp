/*
 * Builds command lines for networksetup and scutil, hands them to the shared command runner and
 * turns the printed text into values. Getters pass the output to a parser, while setters build one
 * argument list and look only at the exit status. The parsers are static and keep no state, so
 * they work on plain text without a controller. Lines that do not fit the expected form are
 * skipped, so an error message or empty output ends in a default value and not in a failure.
 */
#include "core/routing/network_setup_controller.h"

#include <charconv>
#include <map>
#include <optional>

#include "core/base/text_trimming.h"
#include "core/tooloutput/network_setup_output.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

constexpr const char* kEmptyListWord = "Empty";

// The views point into the text behind output, which must outlive the result; the parsers copy
// what they keep into strings.
std::vector<std::string_view> trimmedToolLines(std::string_view output) {
  std::vector<std::string_view> result;
  for (std::string_view line : ToolText::lines(output))
    result.push_back(trimText(line, Trim::blanks));
  return result;
}

// Changes A to Z only, whatever the locale; other bytes pass through.
std::string lowerCased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

}  // namespace

NetworkSetupController::NetworkSetupController(std::shared_ptr<CommandRunning> commands)
    : commands_(std::move(commands)) {}

CommandResult NetworkSetupController::networksetup(std::vector<std::string> arguments) {
  return commands_->run(kNetworkTool, arguments, kNetworkToolLimit);
}

// True for en followed by nothing but digits: en12 passes, a bare en is too short, enp1 stops at
// the p and bridge0 lacks the prefix.
bool NetworkSetupController::isPhysicalDevice(std::string_view device) {
  if (device.size() < 3 || !device.starts_with("en")) return false;
  for (char c : device.substr(2)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> NetworkSetupController::parseDNSServers(std::string_view output) {
  std::vector<std::string> servers;
  for (std::string_view line : trimmedToolLines(output)) {
    bool ipv4 = IPv4Address::parse(line).has_value();
    // IPv6 is told by its shape, a colon and no space, and is not parsed. The space test keeps out
    // message sentences, even one that contains a colon.
    bool ipv6 =
        line.find(':') != std::string_view::npos && line.find(' ') == std::string_view::npos;
    if (ipv4 || ipv6) servers.emplace_back(line);
  }
  return servers;
}

IPv6Setting NetworkSetupController::parseIPv6(std::string_view getinfo) {
  // A repeated key overwrites the earlier value, so the last line counts.
  std::map<std::string, std::string, std::less<>> values;
  for (std::string_view line : trimmedToolLines(getinfo)) {
    // Splitting at the first colon leaves the colons of an address alone: "IPv6 IP address:
    // fd00::5" gives the value fd00::5.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    values[std::string(trimText(line.substr(0, colon), Trim::blanks))] =
        std::string(trimText(line.substr(colon + 1), Trim::blanks));
  }
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  std::string mode = lowerCased(value("IPv6").value_or(""));
  if (mode.starts_with("off")) return IPv6Setting::off();
  if (mode.starts_with("link")) return IPv6Setting::linkLocal();
  // An unknown word or a missing IPv6 line, as after a failed run, counts as automatic.
  if (!mode.starts_with("manual")) return IPv6Setting::automatic();
  std::optional<std::string> address = value("IPv6 IP address");
  // The tool prints none for a value that is not set. Manual without an address has nothing to
  // configure, so it is reported as automatic.
  if (address == "none") address.reset();
  if (!address) return IPv6Setting::automatic();
  std::int64_t prefix = 64;
  if (auto text = value("IPv6 Prefix Length")) {
    std::string_view digits = *text;
    // from_chars does not accept a leading plus, so +56 loses it here and reads as 56.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t parsed = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // The whole text must be a number: "wide" fails at once, 56x stops before its end, and both
    // leave the prefix at 64.
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty())
      prefix = parsed;
  }
  std::optional<std::string> router = value("IPv6 Router");
  if (router == "none") router.reset();
  return IPv6Setting::manual(*address, prefix, router);
}

bool NetworkSetupController::parseSystemProxy(std::string_view scutilProxy) {
  std::map<std::string, bool, std::less<>> flags;
  for (std::string_view line : trimmedToolLines(scutilProxy)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // scutil prints a blank before the colon, as in "HTTPEnable : 1", so the key has to be trimmed
    // as well.
    std::string_view key = trimText(line.substr(0, colon), Trim::blanks);
    std::string_view rest = trimText(line.substr(colon + 1), Trim::blanks);
    if (key.empty() || rest.empty()) continue;
    // Only the exact text 1 means on, and a later line for the same key replaces the earlier one.
    flags[std::string(key)] = rest == "1";
  }
  auto flag = [&](std::string_view key) {
    auto found = flags.find(key);
    return found != flags.end() && found->second;
  };
  // A PAC file alone gives false, because its key is not among the three asked for.
  return flag("HTTPEnable") || flag("HTTPSEnable") || flag("SOCKSEnable");
}

std::vector<NetworkServiceInfo> NetworkSetupController::services() {
  std::vector<NetworkServiceInfo> result;
  for (const auto& service :
       NetworkSetupOutput::services(networksetup({"-listnetworkserviceorder"}).output)) {
    result.push_back(NetworkServiceInfo{service.name, service.device, service.enabled,
                                        isPhysicalDevice(service.device)});
  }
  return result;
}

std::vector<std::string> NetworkSetupController::dnsServers(const std::string& service) {
  return parseDNSServers(networksetup({"-getdnsservers", service}).output);
}

bool NetworkSetupController::setList(const char* option, const std::string& service,
                                     const std::vector<std::string>& values) {
  std::vector<std::string> arguments = {option, service};
  // networksetup clears a list when it gets this word in place of the values, so an empty list
  // still needs one argument.
  if (values.empty()) {
    arguments.emplace_back(kEmptyListWord);
  } else {
    arguments.insert(arguments.end(), values.begin(), values.end());
  }
  return networksetup(std::move(arguments)).status == 0;
}

bool NetworkSetupController::setDNSServers(const std::string& service,
                                           const std::vector<std::string>& servers) {
  return setList("-setdnsservers", service, servers);
}

IPv6Setting NetworkSetupController::ipv6Setting(const std::string& service) {
  return parseIPv6(networksetup({"-getinfo", service}).output);
}

bool NetworkSetupController::setIPv6(const std::string& service, const IPv6Setting& setting) {
  std::vector<std::string> arguments;
  // Each kind fills the arguments. A new kind needs its own case, or the tool would run with no
  // arguments at all.
  switch (setting.kind) {
    case IPv6Setting::Kind::automatic:
      arguments = {"-setv6automatic", service};
      break;
    case IPv6Setting::Kind::off:
      arguments = {"-setv6off", service};
      break;
    case IPv6Setting::Kind::linkLocal:
      arguments = {"-setv6LinkLocal", service};
      break;
    // The router argument is sent even when there is no router, as an empty string, so the command
    // has five arguments in both cases.
    case IPv6Setting::Kind::manual:
      arguments = {"-setv6manual", service, setting.address, std::to_string(setting.prefixLength),
                   setting.router.value_or("")};
      break;
  }
  return networksetup(std::move(arguments)).status == 0;
}

std::string NetworkSetupController::serviceName(const PhysicalNetwork& network) {
  return network.serviceName;
}

// shared_from_this needs a controller that is already owned by a shared_ptr; without an owner it
// throws std::bad_weak_ptr. The result shares that ownership and keeps the controller alive.
std::shared_ptr<ProxyBypassManaging> NetworkSetupController::proxyBypass() {
  return shared_from_this();
}

// Runs the tool four times, once for each kind of proxy, so the four answers are not one snapshot.
ProxyStatus NetworkSetupController::proxyStatus(const std::string& service) {
  ProxyStatus status;
  status.web = NetworkSetupOutput::isEnabled(networksetup({"-getwebproxy", service}).output);
  status.secureWeb =
      NetworkSetupOutput::isEnabled(networksetup({"-getsecurewebproxy", service}).output);
  status.socks =
      NetworkSetupOutput::isEnabled(networksetup({"-getsocksfirewallproxy", service}).output);
  status.autoConfig =
      NetworkSetupOutput::isEnabled(networksetup({"-getautoproxyurl", service}).output);
  return status;
}

std::vector<std::string> NetworkSetupController::bypassDomains(const std::string& service) {
  // parseDNSServers would not do here: it keeps only addresses and would drop an entry such as
  // *.local.
  return NetworkSetupOutput::dnsServers(networksetup({"-getproxybypassdomains", service}).output);
}

bool NetworkSetupController::setBypassDomains(const std::string& service,
                                              const std::vector<std::string>& domains) {
  return setList("-setproxybypassdomains", service, domains);
}

bool NetworkSetupController::systemProxy() {
  return parseSystemProxy(commands_->run(kProxyTool, {"--proxy"}, kProxyToolLimit).output);
}

}  // namespace pelorin
