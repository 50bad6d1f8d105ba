/*
 * Finds the physical network by running `ip`, `busctl` and `nmcli` side by side and letting
 * InterfaceInventory::choosePhysical decide over their parsed answers. A look takes lock_, reuses
 * or rereads the `ip` readings, tells the caller early what routing alone shows, then adds the
 * servers. What one look leaves behind (the last network, kept readings, cached servers and
 * failure counts) steers the next, so those fields are touched under lock_ alone. Pings are run
 * and parsed here too, socket work is passed to system_, and routing tables are searched for full
 * tunnels of other programs.
 */
#include "platform-linux/network/linux_network_probe.h"

#include <algorithm>
#include <cmath>

#include "core/base/text_trimming.h"
#include "core/tooloutput/ping_output.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

// Limits in seconds after which a command is given up. Those for busctl and ping lie above the
// timeouts passed to the programs themselves (2 seconds each), so that normally the program ends
// first and its own output is there to read.
constexpr double kIPTimeLimit = 5.0;
constexpr double kBusctlTimeLimit = 3.0;
constexpr double kNMTimeLimit = 3.0;
constexpr double kPingTimeLimit = 5.0;
constexpr double kPingGrace = 3.0;
// Failures in a row that are still bridged: the first and second return the last network, the
// third returns none.
constexpr int kKeptIPFailures = 2;
// Counted in the same way for resolved: the third failure in a row drops the cached servers.
constexpr int kKeptDNSFailures = 2;

// Keeps the order of first appearance, since the order of servers is one of preference. The linear
// search is enough for lists this short.
void appendUnique(std::vector<IPv4Address>& list, IPv4Address address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

// The two halves together cover the whole IPv4 space and, being longer than /0, win over the
// default route without replacing it. VPN clients use this pair, so it has to count as a full
// tunnel.
bool isHalfDefault(const IPv4Network& destination) {
  return destination.prefixLength() == 1 &&
         (destination.address() == IPv4Address::fromOctets(0, 0, 0, 0) ||
          destination.address() == IPv4Address::fromOctets(128, 0, 0, 0));
}

}  // namespace

// system_ is built from the member commands_, as the parameter has been moved from by then; this
// relies on commands_ being declared before system_. The lookup handed to system_ finds no
// physical network, because that choice is made in this class.
LinuxNetworkProbe::LinuxNetworkProbe(std::shared_ptr<CommandRunning> commands, LinuxTools tools,
                                     LinuxInterfaceClassifier classifier, Log log,
                                     std::vector<ExternalIP::Endpoint> echoServices)
    : commands_(std::move(commands)),
      tools_(std::move(tools)),
      classifier_(std::move(classifier)),
      log_(std::move(log)),
      system_(
          commands_, [] { return std::optional<PhysicalNetwork>(); }, std::move(echoServices)) {}

// Same path with a callback that does nothing, so both entry points share the lock, the caches and
// the failure counts.
std::optional<PhysicalNetwork> LinuxNetworkProbe::physicalNetwork() {
  return physicalNetworkRoutingFirst([](const PhysicalNetwork&) {});
}

std::optional<PhysicalNetwork> LinuxNetworkProbe::physicalNetworkRoutingFirst(
    const std::function<void(const PhysicalNetwork&)>& early) {
  // Held until the look is over, callback included. `early` must therefore not call back into
  // physicalNetwork or keepReadingsWhileUnchanged: the mutex is not recursive.
  std::lock_guard hold(lock_);
  // The readings do not depend on one another, so they run side by side;
  // so does NetworkManager's answer for the interface whose servers came
  // from it last time, which is most often the one chosen again. That
  // answer is the slowest, so it is awaited only once the readings have
  // named the network.
  // Addresses and routes the kernel announced no change to since they were
  // read are what `ip` would print again.
  const bool changed = !kernelChanged_ || kernelChanged_();
  // The change question is asked once and before reading, so a change that arrives while `ip` runs
  // is reported at the next look. Dropping the old readings now also means that a failed read
  // leaves nothing kept and the next look reads again.
  if (changed) {
    keptLinks_.reset();
    keptRoutes_.reset();
  }
  const bool kept = keptLinks_ && keptRoutes_;
  const CommandRunning::Command busctl{
      tools_.busctl,
      {"--json=short", "--timeout=2", "get-property", "org.freedesktop.resolve1",
       "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager", "DNS"},
      kBusctlTimeLimit};
  std::vector<CommandRunning::Command> readings;
  // The order is relied on below: addresses at 0, routes at 1, then busctl.
  if (!kept) {
    readings.push_back({tools_.ip, {"-j", "-4", "addr", "show"}, kIPTimeLimit});
    readings.push_back(
        {tools_.ip, {"-4", "-j", "-N", "-d", "route", "show", "table", "main"}, kIPTimeLimit});
  }
  readings.push_back(busctl);
  // Both the index of busctl's answer and the number of `ip` commands before it: 2 when `ip` is
  // read, 0 when its readings are kept.
  const std::size_t dnsAt = readings.size() - 1;
  std::optional<std::string> guessed;
  // `readings` stays without the nmcli command, so its size is the index of nmcli's answer: 3
  // after a full read, 1 with kept readings.
  std::vector<CommandRunning::Command> all = readings;
  if (tools_.nmcli && dnsFromNetworkManager_ && lastNetwork_) {
    guessed = lastNetwork_->interface;
    all.push_back(nmDNSCommand(*guessed));
  }
  std::optional<std::vector<IPAddressLink>> links = keptLinks_;
  std::optional<std::vector<IPRouteEntry>> routeList = keptRoutes_;
  // The interface, its address and its router come from ip's readings
  // alone: they are told as soon as those are in (at once when they are
  // kept), while resolved and NetworkManager are still asked for the
  // servers. Told early unless the router itself has to come from
  // NetworkManager.
  const auto tellEarly = [&] {
    // Either reading may have failed or not parsed; the choice needs both.
    if (!links || !routeList) return;
    bool routerAsked = false;
    std::optional<PhysicalNetwork> routing = InterfaceInventory::choosePhysical(
        *links, *routeList, std::nullopt, classifier_,
        [&](const std::string&) {
          routerAsked = true;
          return std::optional<IPv4Address>();
        },
        [](const std::string&) { return std::vector<IPv4Address>{}; });
    if (routing && !routerAsked) early(*routing);
  };
  // With kept readings there are no `ip` commands to wait for, so the network is told before a
  // single command starts.
  if (dnsAt == 0) tellEarly();
  const std::vector<CommandResult> results =
      commands_->runSideBySideWithLead(all, dnsAt, [&](const std::vector<CommandResult>& first) {
        // Exit status 0 is not enough: output that does not parse leaves the optional empty and
        // counts as a failed reading too.
        if (first[0].status == 0) links = IPAddressLink::parseList(first[0].output);
        if (first[1].status == 0) routeList = IPRouteEntry::parseList(first[1].output);
        tellEarly();
      });
  std::optional<ResolvedDNSData> dns;
  // resolved's answer is looked at only beside good `ip` readings, so a look that fails on `ip`
  // changes neither the cached servers nor their failure count.
  if (links && routeList) dns = resolvedDNS(results[dnsAt]);
  if (links && routeList) {
    // Without a change callback nothing could tell when kept readings have aged, so none are kept.
    if (kernelChanged_) {
      keptLinks_ = links;
      keptRoutes_ = routeList;
    }
    failures_ = 0;
    // Set when choosePhysical asks for NetworkManager's servers, which is what makes the next look
    // send that question along with the readings.
    bool fromNetworkManager = false;
    lastNetwork_ = InterfaceInventory::choosePhysical(
        *links, *routeList, dns, classifier_,
        [this](const std::string& device) { return nmGateway(device); },
        [&](const std::string& device) {
          fromNetworkManager = true;
          // The answer fetched in advance belongs to the previous interface. If eth0 was guessed
          // and eth1 is chosen, it is ignored and nmcli runs once more for eth1. A failed advance
          // answer counts as no servers and is not asked again.
          if (guessed && device == *guessed) {
            const CommandResult& answer = results[readings.size()];
            return answer.status == 0 ? parseNMValues(answer.output) : std::vector<IPv4Address>{};
          }
          return nmDNS(device);
        });
    dnsFromNetworkManager_ = fromNetworkManager;
    return lastNetwork_;
  }
  // Reached only after a fresh read: kept readings would have filled both optionals. So results 0
  // and 1 in the log line are those of `ip`.
  ++failures_;
  log_("ip не отдал адреса или маршруты (сбой " + std::to_string(failures_) +
       "): " + results[0].shownOutput() + " " + results[1].shownOutput());
  if (failures_ <= kKeptIPFailures) return lastNetwork_;
  return std::nullopt;
}

// Readings made before the callback was set are not covered by its answers, so they are dropped
// and the next look reads `ip`.
void LinuxNetworkProbe::keepReadingsWhileUnchanged(std::function<bool()> changed) {
  std::lock_guard hold(lock_);
  kernelChanged_ = std::move(changed);
  keptLinks_.reset();
  keptRoutes_.reset();
}

std::optional<ResolvedDNSData> LinuxNetworkProbe::resolvedDNS(const CommandResult& result) {
  if (result.status == 0) {
    // A well-formed answer without servers is a success as well: it resets the count and empties
    // the cache, rather than bringing old servers back.
    if (auto data = parseResolvedDNS(result.output)) {
      dnsFailures_ = 0;
      dnsCache_ = data->perLink;
      // Key 0 is free for the global servers, because parseResolvedDNS files index 0 under
      // `global` and not under perLink.
      if (!data->global.empty()) dnsCache_[0] = data->global;
      return data;
    }
  }
  ++dnsFailures_;
  // Emptying the cache also keeps the message from repeating: a fourth failure finds nothing
  // cached and stays silent. With nullopt returned, the choice turns to NetworkManager.
  if (dnsFailures_ > kKeptDNSFailures && !dnsCache_.empty()) {
    log_("systemd-resolved не отвечает (сбой " + std::to_string(dnsFailures_) +
         "): DNS берётся у NetworkManager");
    dnsCache_.clear();
  }
  if (dnsCache_.empty()) return std::nullopt;
  ResolvedDNSData cached;
  for (const auto& [index, servers] : dnsCache_) {
    if (index == 0)
      cached.global = servers;
    else
      cached.perLink[index] = servers;
  }
  return cached;
}

std::optional<ResolvedDNSData> LinuxNetworkProbe::parseResolvedDNS(std::string_view output) {
  // Exceptions are switched off; text that is not JSON comes back as a discarded value.
  const JSONValue parsed = JSONValue::parse(output, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto data = parsed.find("data");
  if (data == parsed.end() || !data->is_array()) return std::nullopt;
  // Checked before a server is taken: one entry that is not an array means the property has
  // another shape, and the whole answer is refused. Arrays with unsuitable contents are merely
  // skipped below.
  for (const auto& element : *data) {
    if (!element.is_array()) return std::nullopt;
  }
  ResolvedDNSData result;
  for (const auto& element : *data) {
    // The size test comes first, since the indexing after it needs three elements. Family 2 is
    // AF_INET; IPv6 servers come as family 10 with sixteen bytes and are passed over.
    if (element.size() != 3 || !element[0].is_number_integer() || !element[1].is_number_integer() ||
        element[1].get<std::int64_t>() != 2 || !element[2].is_array() || element[2].size() != 4)
      continue;
    std::uint32_t value = 0;
    bool valid = true;
    for (const auto& byte : element[2]) {
      if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 ||
          byte.get<std::int64_t>() > 255) {
        valid = false;
        break;
      }
      // Bytes arrive in network order, so each shifts the earlier ones up: 192, 168, 1, 1 becomes
      // 0xC0A80101. The range check above keeps a byte from spilling into its neighbour.
      value = (value << 8) | static_cast<std::uint32_t>(byte.get<std::int64_t>());
    }
    if (!valid) continue;
    const IPv4Address address{value};
    const std::int64_t index = element[0].get<std::int64_t>();
    // Index 0 means servers set for no particular link. perLink gets a key only along with a valid
    // address, so it holds no empty lists.
    if (index == 0)
      appendUnique(result.global, address);
    else
      appendUnique(result.perLink[index], address);
  }
  return result;
}

std::vector<IPv4Address> LinuxNetworkProbe::parseNMValues(std::string_view output) {
  std::vector<IPv4Address> addresses;
  for (std::string_view line : ToolText::split(output, '\n')) {
    for (std::string_view piece : ToolText::split(line, '|')) {
      // Pieces that are no IPv4 address, such as IPv6 servers or blanks, are dropped. Duplicates
      // stay, unlike in parseResolvedDNS.
      if (auto address = IPv4Address::parse(trimText(piece, Trim::spacesAndTabs)))
        addresses.push_back(*address);
    }
  }
  return addresses;
}

// Called from within a look while lock_ is held, so it must not take the lock itself; the same
// goes for nmDNS.
std::optional<IPv4Address> LinuxNetworkProbe::nmGateway(const std::string& device) {
  if (!tools_.nmcli) return std::nullopt;
  const CommandResult result =
      commands_->run(*tools_.nmcli, {"-g", "IP4.GATEWAY", "device", "show", device}, kNMTimeLimit);
  if (result.status != 0) return std::nullopt;
  const auto values = parseNMValues(result.output);
  if (values.empty()) return std::nullopt;
  return values.front();
}

// Shared by the advance question and nmDNS so that both ask the same. Callers check for nmcli
// first, and the fallback value is not meant to be run.
CommandRunning::Command LinuxNetworkProbe::nmDNSCommand(const std::string& device) const {
  return {tools_.nmcli.value_or(""), {"-g", "IP4.DNS", "device", "show", device}, kNMTimeLimit};
}

std::vector<IPv4Address> LinuxNetworkProbe::nmDNS(const std::string& device) {
  if (!tools_.nmcli) return {};
  const CommandRunning::Command command = nmDNSCommand(device);
  const CommandResult result =
      commands_->run(command.executable, command.arguments, command.timeLimitSeconds);
  if (result.status != 0) return {};
  return parseNMValues(result.output);
}

std::optional<std::vector<IPv4Address>> LinuxNetworkProbe::interfaceAddresses(
    const std::string& interface) {
  return system_.interfaceAddresses(interface);
}

std::optional<InterfaceTraffic> LinuxNetworkProbe::packetCounters(const std::string& interface) {
  return system_.packetCounters(interface);
}

DNSLookup LinuxNetworkProbe::queryDNS(const std::string& name, IPv4Address server,
                                      const std::string& interface, double timeLimitSeconds) {
  return system_.queryDNS(name, server, interface, timeLimitSeconds);
}

std::optional<double> LinuxNetworkProbe::ping(IPv4Address address,
                                              const std::optional<std::string>& interface) {
  // One echo request with numeric output and a wait of two seconds. The address has to come after
  // the options, so the interface is put in before it.
  std::vector<std::string> arguments{"-n", "-c", "1", "-W", "2"};
  if (interface) arguments.insert(arguments.end(), {"-I", *interface});
  arguments.push_back(address.description());
  // The exit status is not consulted: a reply counts when a round-trip time can be read from the
  // output.
  return PingOutput::milliseconds(commands_->run(tools_.ping, arguments, kPingTimeLimit).output);
}

bool LinuxNetworkProbe::pingWithLimit(IPv4Address address, int packetSize,
                                      const std::string& interface, double timeLimitSeconds) {
  const auto arguments =
      PingOutput::arguments(address, packetSize, interface, true, timeLimitSeconds);
  // The process gets three seconds beyond the limit passed to ping, so a limit of 2 gives it 5 and
  // it can finish and print by itself.
  const CommandResult result =
      commands_->run(tools_.ping, arguments, timeLimitSeconds + kPingGrace);
  return PingOutput::milliseconds(result.output).has_value();
}

bool LinuxNetworkProbe::tcpProbe(IPv4Address address, std::uint16_t port,
                                 const std::string& interface, double timeLimitSeconds) {
  return system_.tcpProbe(address, port, interface, timeLimitSeconds);
}

std::optional<IPv4Address> LinuxNetworkProbe::externalAddress(
    const std::string& interface, const std::vector<IPv4Address>& dnsServers) {
  return system_.externalAddress(interface, dnsServers);
}

bool LinuxNetworkProbe::isPhysicalInterface(const std::string& interface) {
  return classifier_.isPhysical(interface);
}

std::vector<KernelRoute> LinuxNetworkProbe::foreignVPNRoutes(
    const RoutingTable& table, const std::set<std::string>& ownInterfaces) {
  std::vector<KernelRoute> foreign;
  for (const auto& route : table.entries) {
    // Scoped routes do not carry general traffic, and reject routes carry none, so neither is a
    // tunnel to reckon with.
    if (route.isScoped || route.kind == KernelRoute::Kind::reject) continue;
    if (route.destination.prefixLength() != 0 && !isHalfDefault(route.destination)) continue;
    if (route.interface.empty() || route.interface == "lo") continue;
    // Table order is kept, and a tunnel made of two half-default routes yields two entries.
    if (classifier_.isPhysical(route.interface) || ownInterfaces.count(route.interface)) continue;
    foreign.push_back(route);
  }
  return foreign;
}

}  // namespace pelorin
