/*
 * Answers networksetup and scutil command lines from settings held in memory, so code that runs
 * those tools can be tested without changing the machine's network. run() takes the lock, tells
 * the tools apart by path and hands networksetup's arguments to answer(), which finds the service
 * named in the second argument and reads or changes its entry. A get command therefore shows what
 * an earlier set command stored. answer() takes no lock itself and relies on run() holding it.
 */
#include "testlab/routing/fake_networksetup.h"

#include <stdexcept>

namespace pelorin::testlab {

namespace {

CommandResult networksetupError() {
  // The message sits in the field that carries normal output in other answers, so a caller has to
  // go by the status 4, not by whether there is text.
  return CommandResult{4, "** Error: The parameters were not valid.\n", ""};
}

std::string proxyOutput(bool enabled) {
  // Only the first line follows the setting. A proxy that is switched off still reports a server
  // and port, so a parser must read "Enabled" before using them.
  return std::string("Enabled: ") + (enabled ? "Yes" : "No") +
         "\nServer: proxy.example\nPort: 3128\nAuthenticated Proxy Enabled: 0\n";
}

std::string listOrNone(const std::vector<std::string>& values, const std::string& none) {
  if (values.empty()) return none;
  std::string text;
  for (const std::string& value : values) text += value + "\n";
  return text;
}

std::vector<std::string> valuesAfter(const std::vector<std::string>& arguments) {
  // Needs at least the option and the service name, which answer() checks first.
  // {"-setdnsservers", "Wi-Fi", "Empty"} leaves the one value "Empty" and so gives an empty list;
  // beside other values the word is kept as a value.
  std::vector<std::string> values(arguments.begin() + 2, arguments.end());
  if (values.size() == 1 && values[0] == "Empty") values.clear();
  return values;
}

}  // namespace

FakeNetworkSetup::Service& FakeNetworkSetup::service(const std::string& name) {
  for (Service& service : services) {
    // The reference points into the vector, so adding or removing services can leave it dangling.
    if (service.name == name) return service;
  }
  throw std::out_of_range("no service " + name);
}

std::vector<std::string> FakeNetworkSetup::sets() const {
  std::lock_guard guard(lock_);
  return sets_;
}

CommandResult FakeNetworkSetup::run(const std::string& executable,
                                    const std::vector<std::string>& arguments, double) {
  std::lock_guard guard(lock_);
  if (executable == "/usr/sbin/scutil" && arguments == std::vector<std::string>{"--proxy"}) {
    return CommandResult{
        0,
        std::string("<dictionary> {\n  ExceptionsList : <array> {\n    0 : *.local\n  }\n"
                    "  FTPPassive : 1\n  HTTPEnable : ") +
            (scutilHTTP ? "1" : "0") + "\n  HTTPSEnable : 0\n  ProxyAutoConfigEnable : 1\n}\n",
        ""};
  }
  if (executable != "/usr/sbin/networksetup" || arguments.empty())
    return CommandResult{-1, "", "not found"};
  return answer(arguments);
}

CommandResult FakeNetworkSetup::answer(const std::vector<std::string>& arguments) {
  const std::string& option = arguments[0];
  if (option == "-listnetworkserviceorder") {
    std::string text = "An asterisk (*) denotes that a network service is disabled.\n";
    int index = 1;
    for (const Service& service : services) {
      // Only enabled services use up a number: enabled, disabled, enabled are listed as (1), (*),
      // (2).
      text += service.enabled ? "(" + std::to_string(index++) + ") " : "(*) ";
      text += service.name + "\n(Hardware Port: " + service.name + ", Device: " + service.device +
              ")\n\n";
    }
    return CommandResult{0, text, ""};
  }
  if (arguments.size() < 2) return networksetupError();
  Service* found = nullptr;
  for (Service& service : services) {
    if (service.name == arguments[1]) found = &service;
  }
  // Returned before the recording below, so a set command for an unknown service does not appear
  // in sets().
  if (!found) return CommandResult{4, arguments[1] + " is not a recognized network service.\n", ""};
  Service& service = *found;
  if (option.starts_with("-set")) {
    std::string line;
    for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    // Recorded before the failure check, so sets() also shows attempts that were refused. A
    // refused one returns before any setting changes.
    sets_.push_back(line);
    if (failingSets.contains(service.name)) return networksetupError();
  }
  if (option == "-getdnsservers") {
    return CommandResult{
        0, listOrNone(service.dns, "There aren't any DNS Servers set on " + service.name + ".\n"),
        ""};
  }
  if (option == "-setdnsservers") {
    service.dns = valuesAfter(arguments);
    return CommandResult{};
  }
  if (option == "-getinfo") {
    std::string text =
        "DHCP Configuration\nIP address: 192.168.1.23\nSubnet mask: 255.255.255.0\n"
        "Router: 192.168.1.1\nClient ID: \n";
    switch (service.ipv6.kind) {
      case IPv6Setting::Kind::automatic:
        text += "IPv6: Automatic\nIPv6 IP address: none\nIPv6 Router: none\n";
        break;
      case IPv6Setting::Kind::off:
        text += "IPv6: Off\n";
        break;
      case IPv6Setting::Kind::linkLocal:
        text += "IPv6: Link-local only\nIPv6 IP address: none\n";
        break;
      case IPv6Setting::Kind::manual:
        text += "IPv6: Manual\nIPv6 IP address: " + service.ipv6.address +
                "\nIPv6 Prefix Length: " + std::to_string(service.ipv6.prefixLength) +
                "\nIPv6 Router: " + service.ipv6.router.value_or("none") + "\n";
        break;
    }
    return CommandResult{0, text + "Wi-Fi ID: aa:bb:cc:dd:ee:ff\n", ""};
  }
  if (option == "-setv6automatic") service.ipv6 = IPv6Setting::automatic();
  if (option == "-setv6off") service.ipv6 = IPv6Setting::off();
  if (option == "-setv6LinkLocal") service.ipv6 = IPv6Setting::linkLocal();
  if (option == "-setv6manual" && arguments.size() == 5) {
    // An empty last argument means no router: "2001:db8::5", "64", "" stores prefix length 64 and
    // no router, which -getinfo then prints as "IPv6 Router: none". std::stoll throws if the
    // length does not start with a number.
    service.ipv6 =
        IPv6Setting::manual(arguments[2], std::stoll(arguments[3]),
                            arguments[4].empty() ? std::nullopt : std::optional(arguments[4]));
  }
  // Shared answer for the IPv6 options above, which change the setting and fall through to here;
  // it has to stay below them.
  if (option.starts_with("-setv6")) return CommandResult{};
  if (option == "-getwebproxy") return CommandResult{0, proxyOutput(service.web), ""};
  if (option == "-getsecurewebproxy") return CommandResult{0, proxyOutput(service.secureWeb), ""};
  if (option == "-getsocksfirewallproxy") return CommandResult{0, proxyOutput(service.socks), ""};
  if (option == "-getautoproxyurl") {
    return CommandResult{0,
                         std::string("URL: http://wpad.example/proxy.pac\nEnabled: ") +
                             (service.autoConfig ? "Yes" : "No") + "\n",
                         ""};
  }
  if (option == "-getproxybypassdomains") {
    return CommandResult{0,
                         listOrNone(service.bypass, "There aren't any bypass domains set on " +
                                                        service.name + ".\n"),
                         ""};
  }
  if (option == "-setproxybypassdomains") {
    service.bypass = valuesAfter(arguments);
    return CommandResult{};
  }
  return networksetupError();
}

}  // namespace pelorin::testlab
