/*
 * Switches a link's IPv6 through kernel setting files and carries its addresses and routes across
 * the time it is off. A caller takes ipv6SetUp while IPv6 is still on, switches with setIPv6, and
 * once it is on again hands the kept set-up to putBackIPv6SetUp. That compares it with a fresh
 * listing from `ip`, adds missing addresses before missing routes, and gives one logged result per
 * item. Lifetimes are measured against the injected clock, so they shrink by the time spent
 * switched off.
 */
#include "platform-linux/network/linux_network_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/text_trimming.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

constexpr double kReapplyTimeLimit = 5.0;
constexpr double kIPRunTimeLimit = 5.0;
// nmcli's exit statuses when NetworkManager does not manage the device and
// when it does not run.
constexpr int kNotManaged = 6;
constexpr int kNetworkManagerNotRunning = 8;
// How long an address's duplicate address detection is awaited, and how
// often its state is read meanwhile.
constexpr Seconds kSettleLimit{5.0};
constexpr Seconds kSettleStep{0.1};

// What the run that adds an address made of it: put back, there already (it
// came back meanwhile), or not put back, in ip's own words.
void takeOutcome(IPv6PutBack& result, const CommandResult& added) {
  // `result` must arrive with the outcome putBack, which a zero status leaves as it is. The words
  // decide the rest, because ip ends with status 2 for "File exists" and for "Permission denied"
  // alike.
  if (added.status == 0) return;
  if (added.combinedOutput().find("File exists") != std::string::npos) {
    result.outcome = IPv6PutBack::Outcome::cameBack;
    return;
  }
  result.outcome = IPv6PutBack::Outcome::failed;
  result.reason = added.shownOutput();
}

}  // namespace

std::optional<std::string> ProcSysctl::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  // An empty file sets failbit on `text` only, so it reads as an empty string and not as none.
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  // The kernel ends a value with a newline; untrimmed, "0\n" would match neither "0" nor "1" in
  // the callers' comparisons.
  return std::string(trimText(text.str(), Trim::whitespace));
}

bool ProcSysctl::write(const std::string& path, const std::string& value) {
  // O_CLOEXEC keeps the descriptor out of commands that another thread may start meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, value.data(), value.size());
  ::close(fd);
  // A short write is a failure and is not continued: a kernel setting file takes each write as a
  // value of its own.
  return written >= 0 && static_cast<std::size_t>(written) == value.size();
}

// An empty `pause` becomes a real sleep, so awaitSettled can call pause_ untested. `log` and
// `clock` get no such replacement and must be callable.
LinuxNetworkSettings::LinuxNetworkSettings(LinuxInterfaceClassifier classifier,
                                           std::shared_ptr<SysctlAccessing> sysctl,
                                           std::string procRoot,
                                           std::shared_ptr<CommandRunning> commands,
                                           LinuxTools tools, Log log, Clock clock, Pause pause)
    : classifier_(std::move(classifier)),
      sysctl_(std::move(sysctl)),
      procRoot_(std::move(procRoot)),
      commands_(std::move(commands)),
      tools_(std::move(tools)),
      log_(std::move(log)),
      clock_(std::move(clock)),
      pause_(pause ? std::move(pause)
                   : Pause([](Seconds time) { std::this_thread::sleep_for(time); })) {}

std::vector<NetworkServiceInfo> LinuxNetworkSettings::services() {
  std::vector<NetworkServiceInfo> services;
  for (const auto& name : classifier_.physicalInterfaces())
    services.push_back({name, name, true, true});
  return services;
}

// With procRoot_ "/conf", eth0's default path is "/conf/eth0/disable_ipv6". The name goes in
// unchecked, so each caller first passes it through isAcceptableName; ".." would lead out of the
// interface's directory.
std::string LinuxNetworkSettings::switchPath(const std::string& interface,
                                             const std::string& name) const {
  return procRoot_ + "/" + interface + "/" + name;
}

std::optional<IPv6Setting> LinuxNetworkSettings::ipv6Setting(const std::string& service) {
  if (!LinuxInterfaceClassifier::isAcceptableName(service)) return std::nullopt;
  const auto value = sysctl_->read(switchPath(service));
  if (!value) return std::nullopt;
  return *value == "0" ? IPv6Setting::automatic() : IPv6Setting::off();
}

// Only the kind `off` writes 1; a link-local setting writes 0 just as automatic does, since the
// switch knows two states.
bool LinuxNetworkSettings::setIPv6(const std::string& service, const IPv6Setting& setting) {
  if (!LinuxInterfaceClassifier::isAcceptableName(service)) return false;
  const std::string path = switchPath(service);
  // Read before the write replaces it. An unreadable switch does not equal "1", so it leads to no
  // reapply.
  const bool wasOff = sysctl_->read(path) == "1";
  const bool turnOff = setting.kind == IPv6Setting::Kind::off;
  if (!sysctl_->write(path, turnOff ? "1\n" : "0\n")) return false;
  // Only a change from 1 to 0 needs the reapply: writing 0 over 0 has made the kernel drop
  // nothing. Its failure is logged and does not turn the result to false.
  if (!turnOff && wasOff) reapply(service);
  return true;
}

void LinuxNetworkSettings::reapply(const std::string& interface) {
  if (!commands_ || !tools_.nmcli) return;
  // Statuses tell the cases apart except for a device that is not activated, which is known by
  // nmcli's words and logged like an unmanaged one.
  const CommandResult result =
      commands_->run(*tools_.nmcli, {"device", "reapply", interface}, kReapplyTimeLimit);
  // What NetworkManager does not put back, the service does
  // (putBackIPv6SetUp), and its lines say so.
  if (result.status == 0) {
    log_("IPv6 " + interface + ": NetworkManager переприменил настройки устройства");
  } else if (result.status == kNotManaged ||
             result.combinedOutput().find("Device is not activated") != std::string::npos) {
    log_("IPv6 " + interface + ": NetworkManager не управляет устройством");
  } else if (result.status == kNetworkManagerNotRunning) {
    log_("IPv6 " + interface + ": NetworkManager не запущен");
  } else {
    log_("IPv6 " + interface +
         ": NetworkManager не переприменил настройки: " + result.shownOutput());
  }
}

std::optional<LinuxNetworkSettings::Listing> LinuxNetworkSettings::list(
    const std::string& interface, TimePoint time) {
  if (!commands_) return std::nullopt;
  // The answers are taken in the order of the requests: addresses first, routes second.
  const std::vector<CommandResult> results = commands_->runSideBySide(
      {{tools_.ip, LinuxIPv6SetUp::addressListing(interface), kIPRunTimeLimit},
       {tools_.ip, LinuxIPv6SetUp::routeListing(interface), kIPRunTimeLimit}});
  // Half a listing is none at all; otherwise a failed route run would look like a link without
  // routes.
  if (results.size() != 2 || results[0].status != 0 || results[1].status != 0) return std::nullopt;
  auto addresses = LinuxIPv6SetUp::parseAddresses(results[0].output, time);
  auto routes = LinuxIPv6SetUp::parseRoutes(results[1].output, time);
  if (!addresses || !routes) return std::nullopt;
  return Listing{std::move(*addresses), std::move(*routes)};
}

std::optional<IPv6LinkSetUp> LinuxNetworkSettings::ipv6SetUp(const std::string& service) {
  if (!LinuxInterfaceClassifier::isAcceptableName(service)) return std::nullopt;
  const std::optional<Listing> listing = list(service, clock_());
  // A failed listing leaves a log line, while an unacceptable name above gives none silently.
  if (!listing) {
    log_("IPv6 " + service + ": адреса и маршруты не прочитаны");
    return std::nullopt;
  }
  const bool autoconfigures =
      LinuxIPv6SetUp::autoconfigures(sysctl_->read(switchPath(service, "accept_ra")),
                                     sysctl_->read(switchPath(service, "autoconf")),
                                     sysctl_->read(switchPath(service, "forwarding")));
  return LinuxIPv6SetUp::noted(listing->addresses, listing->routes, autoconfigures);
}

std::vector<IPv6PutBack> LinuxNetworkSettings::putBackIPv6SetUp(const std::string& service,
                                                                const IPv6LinkSetUp& setUp) {
  using Outcome = IPv6PutBack::Outcome;
  using Item = IPv6PutBack::Item;
  // Results keep a fixed order: kept addresses, advertised addresses, routes without a gateway,
  // routes with one. Addresses go first because a route may name one of them as its source.
  std::vector<IPv6PutBack> results;
  if (!LinuxInterfaceClassifier::isAcceptableName(service) || !commands_) return results;
  // What cannot be listed counts as missing: adding what is there says so.
  const Listing present = list(service, clock_()).value_or(Listing{});
  for (const IPv6KeptAddress& address : setUp.addresses)
    results.push_back(putBackAddress(service, address, present));
  // Advertised addresses are only looked for, not added: one that is not listed yet is reported as
  // awaited.
  for (const IPv6KeptAddress& given : setUp.fromRouterAdvertisements) {
    const bool back = std::any_of(
        present.addresses.begin(), present.addresses.end(),
        [&](const ListedIPv6Address& listed) { return listed.address.isSameAddress(given); });
    results.push_back(
        {back ? Outcome::cameBack : Outcome::awaited, Item::address, given.description(), {}});
  }
  // Routes through the link first: a gateway must be reachable on it.
  std::vector<IPv6KeptRoute> routes = setUp.routes;
  // The partition is stable, so routes within each group keep the order in which they were noted.
  std::stable_partition(routes.begin(), routes.end(),
                        [](const IPv6KeptRoute& route) { return !route.gateway; });
  for (const IPv6KeptRoute& route : routes)
    results.push_back(putBackRoute(service, route, present));
  for (const IPv6PutBack& result : results) log_(result.line(service));
  return results;
}

IPv6PutBack LinuxNetworkSettings::putBackAddress(const std::string& interface,
                                                 const IPv6KeptAddress& address,
                                                 const Listing& present) {
  using Outcome = IPv6PutBack::Outcome;
  IPv6PutBack result{Outcome::putBack, IPv6PutBack::Item::address, address.description(), {}};
  const bool back = std::any_of(
      present.addresses.begin(), present.addresses.end(),
      [&](const ListedIPv6Address& listed) { return listed.address.isSameAddress(address); });
  if (back) {
    result.outcome = Outcome::cameBack;
    return result;
  }
  // The clock is read again here, so the lifetime is what is left at the moment of adding: valid
  // for 3600 s when listed, 600 s ago, gives 3000. None means it has run out.
  const std::optional<std::vector<std::string>> arguments =
      LinuxIPv6SetUp::addressAddition(interface, address, clock_());
  if (!arguments) {
    result.outcome = Outcome::expired;
    return result;
  }
  takeOutcome(result, commands_->run(tools_.ip, *arguments, kIPRunTimeLimit));
  return result;
}

IPv6PutBack LinuxNetworkSettings::putBackRoute(const std::string& interface,
                                               const IPv6KeptRoute& route, const Listing& present) {
  using Outcome = IPv6PutBack::Outcome;
  IPv6PutBack result{Outcome::putBack, IPv6PutBack::Item::route, route.description(), {}};
  const auto holds = [&](const Listing& listing) {
    return std::any_of(
        listing.routes.begin(), listing.routes.end(),
        [&](const ListedIPv6Route& listed) { return listed.route.isSameRoute(route); });
  };
  if (holds(present)) {
    result.outcome = Outcome::cameBack;
    return result;
  }
  // Runs ip once, or twice when the source address is still being tried. None means the route's
  // own lifetime has run out and nothing was run.
  const auto add = [&](bool besideAdvertised) -> std::optional<CommandResult> {
    const std::optional<std::vector<std::string>> arguments =
        LinuxIPv6SetUp::routeAddition(interface, route, clock_(), besideAdvertised);
    if (!arguments) return std::nullopt;
    CommandResult added = commands_->run(tools_.ip, *arguments, kIPRunTimeLimit);
    // A preferred source is refused while duplicate address detection
    // still tries the address just put back.
    if (added.status != 0 && route.source &&
        added.combinedOutput().find("Invalid source address") != std::string::npos) {
      // The second run follows whether the address settled or the wait ran out, and its result
      // stands.
      awaitSettled(interface, *route.source);
      added = commands_->run(tools_.ip, *arguments, kIPRunTimeLimit);
    }
    return added;
  };
  // A router advertisement's route in its place stood beside it before.
  const bool beside = LinuxIPv6SetUp::advertisedInTheWay(route, present.routes);
  // With `beside` true the route is appended, which the kernel accepts next to the advertised one
  // where a plain add is refused.
  std::optional<CommandResult> added = add(beside);
  // What came meanwhile: the route itself, or an advertisement's in its place.
  if (added && added->status != 0 &&
      added->combinedOutput().find("File exists") != std::string::npos) {
    // If this listing fails, the refusal stands and the route ends as failed with ip's words.
    if (const std::optional<Listing> now = list(interface, clock_())) {
      if (holds(*now)) {
        result.outcome = Outcome::cameBack;
        return result;
      }
      // `!beside` keeps an append that was already refused from being run again.
      if (!beside && LinuxIPv6SetUp::advertisedInTheWay(route, now->routes)) added = add(true);
    }
  }
  // Tested only now because the second `add` can also come back empty, if the route expired in
  // between.
  if (!added) {
    result.outcome = Outcome::expired;
  } else if (added->status != 0) {
    result.outcome = Outcome::failed;
    result.reason = added->shownOutput();
  }
  return result;
}

void LinuxNetworkSettings::awaitSettled(const std::string& interface, const std::string& source) {
  // Only the pauses count towards the limit, about 50 of them; the time the listings take comes on
  // top. A failed listing or an address not listed yet counts as unsettled.
  for (Seconds waited{0}; waited < kSettleLimit; waited += kSettleStep) {
    const std::optional<Listing> listing = list(interface, clock_());
    const bool settled =
        listing && std::any_of(listing->addresses.begin(), listing->addresses.end(),
                               [&](const ListedIPv6Address& listed) {
                                 return listed.address.address == source && !listed.tentative;
                               });
    if (settled) return;
    pause_(kSettleStep);
  }
}

std::string LinuxNetworkSettings::serviceName(const PhysicalNetwork& network) {
  return network.interface;
}

// Null means there is no proxy bypass to manage, so callers must test the pointer.
std::shared_ptr<ProxyBypassManaging> LinuxNetworkSettings::proxyBypass() {
  return nullptr;
}

bool LinuxNetworkSettings::isLinux() const {
  return true;
}

// Runs the work on the calling thread and returns when it is done.
void LinuxNetworkSettings::performWork(const std::function<void()>& work) {
  work();
}

}  // namespace pelorin
