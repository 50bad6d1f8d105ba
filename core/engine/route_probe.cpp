// "Проверить маршрут": where the kernel sends, right now, the packets that
// matter for one connection, and whether that is where they must go.

#include <algorithm>
#include <cmath>

#include "core/base/text_trimming.h"
#include "core/engine/internal/internal_session.h"
#include "core/engine/tunnel_engine.h"
#include "core/routing/route_planner.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

using Verdict = RouteProbeReport::Verdict;

// One line to look up: physical (past every tunnel) or into a tunnel (none
// while that tunnel is down), with its expected text and its detail.
struct ProbeTarget {
  std::string label;
  // None when no address could be found; the line is then skipped, with `note` as the reason.
  std::optional<IPv4Address> address;
  bool physicalLine = true;
  // Looked at when `physicalLine` is false. None there means the tunnel is down, which gives a
  // warning and not a problem.
  std::optional<std::string> tunnel;
  std::string tunnelText;  // expected text of a tunnel line without its tunnel
  std::optional<std::string> note;
  // Added after the verdict's own note, so it explains the expectation whatever the lookup says.
  std::optional<std::string> detail;
};

}  // namespace

// Works in two passes: first it lists the addresses worth asking about and where each must go,
// then it asks the kernel about each and compares. It is not a pure read: it refreshes
// `state_.foreignFullTunnel`, appends a watchdog record and publishes. An id that is neither a
// profile nor an exit gives a report without lines.
RouteProbeReport TunnelEngine::routeProbe(const UUID& id) {
  RoutingTable table = environment_.routes->routingTable();
  state_.foreignFullTunnel = environment_.network->foreignVPNRoutes(table, ownTunnelInterfaces());
  // Kept for the verdicts below, where it tells a packet caught by one of our tunnels from one
  // taken by a foreign VPN.
  const std::set<std::string> own = ownTunnelInterfaces();
  std::vector<ProbeTarget> targets;
  std::vector<RouteProbeReport::Line> lines;

  // Asks the routes the reconciler has installed, not the settings: an address on the direct list
  // whose route is not in place yet still counts as going through the exit.
  auto directlyRouted = [&](IPv4Address address) {
    for (const auto& [spec, purpose] : routes_.reconciler().installed) {
      if ((purpose.kind() == RoutePurpose::Kind::direct ||
           purpose.kind() == RoutePurpose::Kind::directDNS) &&
          spec.destination.contains(address))
        return true;
    }
    return false;
  };
  const std::string pastExit =
      tr("адрес в списке «прямо в интернет» или DNS физической сети: идёт мимо выхода");
  // An exit whose routes are not active counts as down here, even if its interface exists. Its
  // lines then warn of a missing tunnel instead of reporting a wrong route.
  const std::optional<std::string> exitTunnel =
      exits_->current() && exits_->current()->routesActive() ? exits_->current()->utun()
                                                             : std::nullopt;

  if (const InternalProfile* profile = state_.configuration.profile(id)) {
    // The running session, when there is one: its gateway address, its
    // tunnel while its routes stand, its DNS server and its domains'
    // addresses.
    const InternalSession* session = internals_->find(id);
    const std::optional<std::string> tunnel =
        session && session->routesActive() ? session->tunnelInterface() : std::nullopt;
    ProbeTarget gateway{tr("Шлюз FortiGate"), std::nullopt, true, std::nullopt, "", {}, {}};
    const std::string host(trimText(profile->host, Trim::whitespace));
    // The address the session really uses comes first, since a name may resolve differently now.
    // Next comes a host written as an address, and the DNS lookup is made when both give nothing.
    if (session && session->serverAddress) gateway.address = session->serverAddress;
    if (!gateway.address) gateway.address = IPv4Address::parse(host);
    if (!gateway.address) {
      auto [address, failure] = directs_.resolveViaPhysicalDNS(host);
      gateway.address = address;
      if (!address) gateway.note = tr("имя %@ не разрешилось через DNS физической сети", host);
    }
    if (profile->viaExit) {
      gateway.physicalLine = false;
      // There are two layers of optional: no answer at all, or an answer without an interface.
      // Both end as no tunnel, so the line warns that it is down.
      const std::optional<std::optional<std::string>> viaExit =
          internalHost_.exitInterfaceForGateway(false);
      gateway.tunnel = viaExit ? *viaExit : std::nullopt;
      gateway.tunnelText = tr("интерфейс выхода");
    }
    targets.push_back(gateway);

    const std::vector<IPv4Network> networks = profile->networks();
    ProbeTarget address{tr("Адрес профиля"), std::nullopt, false, tunnel,
                        tr("ppp туннеля"),   {},           {}};
    const std::vector<IPv4Address> resolved =
        session ? session->resolvedDomainAddresses() : std::vector<IPv4Address>{};
    if (!networks.empty()) {
      const IPv4Network& first = networks.front();
      address.address =
          first.prefixLength() == 32 ? first.address() : IPv4Address{first.address().value + 1};
    } else if (!resolved.empty()) {
      address.label = tr("Адрес домена");
      // The lowest address, so the same set gives the same line in whatever order the names
      // resolved.
      address.address = *std::min_element(resolved.begin(), resolved.end());
    } else {
      address.note = tr("в профиле нет адресов");
    }
    targets.push_back(address);

    ProbeTarget dns{
        trIn("title", "DNS профиля"), std::nullopt, false, tunnel, tr("ppp туннеля"), {}, {}};
    // With a session this is the server it really uses; without one, just what the profile names
    // by hand.
    dns.address = session ? session->effectiveDNSServer()
                          : IPv4Address::parse(trimText(profile->dnsServer, Trim::whitespace));
    // Two different reasons for no server: a profile without valid domains needs none, while one
    // with domains lacks it.
    if (!dns.address) {
      dns.note = profile->validDomains().empty() ? tr("доменов нет, DNS не нужен")
                                                 : tr("шлюз не прислал DNS, укажите его вручную");
    } else {
      const IPv4Address server = *dns.address;
      const bool inProfile = std::any_of(networks.begin(), networks.end(),
                                         [&](const IPv4Network& n) { return n.contains(server); });
      // Into the tunnel exactly when the planner routes it there.
      if (!RoutePlanner::isOffLink(server, state_.physical) && !inProfile) {
        dns.detail = tr("публичный или локальный адрес: маршрут в туннель не ставится");
        dns.tunnel.reset();
        if (server.isPublic() && exitTunnel && !directlyRouted(server)) {
          dns.tunnel = exitTunnel;
          dns.tunnelText = tr("интерфейс выхода");
        } else {
          dns.physicalLine = true;
        }
      }
    }
    targets.push_back(dns);
  } else if (const ExitProfile* exitProfile = state_.configuration.exit(id)) {
    // The probed exit need not be the current one. For another exit the tunnel stays none and the
    // system DNS line is left out.
    const bool ours = exits_->current() && exits_->current()->id == id;
    ProbeTarget server{tr("Сервер WireGuard"), std::nullopt, true, std::nullopt, "", {}, {}};
    server.address =
        ours && exits_->current()->endpoint ? exits_->current()->endpoint : std::nullopt;
    const std::string host(trimText(exitProfile->endpointHost, Trim::whitespace));
    if (!server.address) server.address = IPv4Address::parse(host);
    // Reached when there is neither a session endpoint nor a host written as an address. A failed
    // lookup leaves the address empty, and the line is skipped with this note.
    if (!server.address) {
      auto [address, failure] = directs_.resolveViaPhysicalDNS(host);
      server.address = address;
      if (!address) server.note = tr("имя %@ не разрешилось через DNS физической сети", host);
    }
    targets.push_back(server);
    const std::optional<std::string> tunnel = ours ? exitTunnel : std::nullopt;
    auto exitLine = [&](std::string label, IPv4Address address) {
      ProbeTarget line{std::move(label), address, false, tunnel, tr("интерфейс выхода"), {}, {}};
      if (directlyRouted(address)) {
        line.physicalLine = true;
        line.detail = pastExit;
      }
      return line;
    };
    targets.push_back(exitLine(tr("Интернет (1.1.1.1)"), IPv4Address::fromOctets(1, 1, 1, 1)));
    const std::vector<IPv4Address> dnsServers = exitProfile->dnsServerAddresses();
    if (!dnsServers.empty()) targets.push_back(exitLine(tr("DNS выхода"), dnsServers.front()));
    // This line comes from DNS checks and not from a route lookup, so it gets its verdict here and
    // waits in `lines` past the lookup loop.
    if (ours && exits_->current()->dnsMode) {
      RouteProbeReport::Line system;
      system.label = tr("DNS системы");
      if (!dnsServers.empty()) system.address = dnsServers.front();
      system.expected = tr("ретранслятор");
      const std::string via =
          exits_->current()->utun().value_or(environment_.wireGuard->interfaceName());
      const std::string shown = dnsServers.empty() ? "?" : dnsServers.front().description();
      // The order narrows down the fault: direct mode does not use the relay, so nothing is
      // tested; then the relay itself must answer; then the exit's DNS behind it. A silent relay
      // is a problem, a silent server behind it a warning.
      if (exits_->current()->dnsMode == ExitDNSMode::direct) {
        system.verdict = Verdict::warning;
        system.note = tr("ретранслятор не используется");
      } else if (!environment_.dns->selfTest(2.0)) {
        system.verdict = Verdict::problem;
        system.note = tr("ретранслятор не отвечает на 127.0.0.1:53");
      } else if (std::optional<double> seconds = environment_.dns->probeListener(3.0)) {
        system.verdict = Verdict::ok;
        // Seconds become whole milliseconds, rounded to nearest: 0.0424 shows as 42.
        system.note = tr("127.0.0.1 → %@ через %@, ответ за %@ мс", shown, via,
                         std::to_string(std::llround(*seconds * 1000)));
      } else {
        system.verdict = Verdict::warning;
        system.note = tr("DNS выхода %@ не отвечает через %@", shown, via);
      }
      lines.push_back(system);
    }
    // The first valid entry stands for the whole direct list.
    const std::vector<IPv4Network> direct = validSubnets(state_.configuration.directList.addresses);
    if (!direct.empty())
      targets.push_back(
          {tr("Прямо в интернет"), direct.front().address(), true, std::nullopt, "", {}, {}});
  }

  std::vector<RouteProbeReport::Line> routeLines;
  for (const ProbeTarget& target : targets) {
    RouteProbeReport::Line line;
    line.label = target.label;
    line.address = target.address;
    // The interface's real name when it is known, otherwise a general description of it.
    line.expected =
        target.physicalLine
            ? (state_.physical ? state_.physical->interface : tr("физический интерфейс"))
            : target.tunnel.value_or(target.tunnelText);
    // Handled before the lookup, which needs an address. `detail` is not added on this path.
    if (!target.address) {
      line.verdict = Verdict::skipped;
      line.note = target.note.value_or(tr("адрес неизвестен"));
      routeLines.push_back(line);
      continue;
    }
    std::optional<RouteLookup> lookup = environment_.routes->lookup(*target.address);
    // A reject route may come without an interface and is still an answer, so it passes on to the
    // verdicts.
    if (!lookup || (!lookup->interface && !lookup->isReject)) {
      line.verdict = Verdict::problem;
      line.note = tr("ip route get не ответил");
      routeLines.push_back(line);
      continue;
    }
    line.interface = lookup->interface;
    line.gateway = lookup->gateway;
    const std::string through = lookup->interface.value_or("?");
    if (target.physicalLine) {
      // Tested first: a reject without an interface would otherwise be named "?" and fall through
      // to the foreign VPN verdict.
      if (lookup->isReject) {
        line.verdict = Verdict::problem;
        line.note = tr("reject: пакет не уйдёт");
      } else if (environment_.network->isPhysicalInterface(through)) {
        line.verdict = Verdict::ok;
        line.note = tr("через физический интерфейс %@", through);
      } else if (own.count(through) != 0) {
        line.verdict = Verdict::problem;
        line.note = tr("уходит в наш туннель %@, а должен мимо", through);
      } else {
        line.verdict = Verdict::problem;
        line.note = tr("уходит в %@: чужой VPN забирает этот трафик", through);
      }
    } else if (!target.tunnel) {
      // A warning whichever way the packet goes, but the note differs: a reject route holds it
      // back, any other lets it out through the named interface.
      line.verdict = Verdict::warning;
      line.note = lookup->isReject ? tr("туннель не подключён, чёрная дыра: пакет не уйдёт мимо")
                                   : tr("туннель не подключён: пакет уйдёт в %@", through);
    } else if (!lookup->isReject && through == *target.tunnel) {
      line.verdict = Verdict::ok;
      line.note = tr("в туннель %@", *target.tunnel);
    } else {
      line.verdict = Verdict::problem;
      line.note =
          tr("уходит в %@, а не в %@", lookup->isReject ? "reject" : through, *target.tunnel);
    }
    if (target.detail) line.note += ". " + *target.detail;
    routeLines.push_back(line);
  }
  // The system DNS line stands before the direct line, after the others.
  std::vector<RouteProbeReport::Line> ordered = routeLines;
  for (const RouteProbeReport::Line& line : lines) {
    // Without a direct line the search gives the end, and the system DNS line goes last.
    auto at = std::find_if(ordered.begin(), ordered.end(), [&](const RouteProbeReport::Line& l) {
      return l.label == tr("Прямо в интернет");
    });
    ordered.insert(at, line);
  }

  RouteProbeReport report;
  report.profileID = id;
  report.lines = std::move(ordered);
  report.physical = state_.physical;
  for (const KernelRoute& route : state_.foreignFullTunnel)
    report.foreignFullTunnel.push_back(route.label + " → " + route.interface);
  report.summary = RouteProbeReport::summarize(report.lines, report.foreignFullTunnel);
  WatchdogRecord record;
  record.time = environment_.clock();
  // Warnings and skipped lines do not spoil the record: two ok lines and a warning still give
  // true, one problem gives false.
  record.ok =
      std::none_of(report.lines.begin(), report.lines.end(),
                   [](const RouteProbeReport::Line& l) { return l.verdict == Verdict::problem; });
  record.profileID = id;
  record.profileName = state_.configuration.displayName(id).value_or("—");
  record.check = tr("Проверить маршрут");
  record.result = report.summary;
  record.action = tr("ничего");
  logs_->appendWatchdog(record);
  // Last, once the foreign routes are in the state and the record is in the log.
  publisher_.publish();
  return report;
}

}  // namespace pelorin
