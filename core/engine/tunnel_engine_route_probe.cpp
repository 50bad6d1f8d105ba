// "Проверить маршрут": where the kernel sends, right now, the packets that
// matter for one connection, and whether that is where they must go.
//
// The probe runs its steps in order (`kRouteProbeSteps`), each filling its
// part of the report: the lines of an internal connection or of the exit,
// then the kernel's route of each line, the lines judged without a route,
// and the summary.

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
  std::optional<IPv4Address> address;
  bool physicalLine = true;
  std::optional<std::string> tunnel;
  std::string tunnelText;  // expected text of a tunnel line without its tunnel
  std::optional<std::string> note;
  std::optional<std::string> detail;
};

// What the probe reads: the engine's state as the probe found it, with the
// kernel's routing table just read.
struct ProbeSources {
  const UUID& id;
  const PelorinConfiguration& configuration;
  const std::optional<PhysicalNetwork>& physical;
  const EngineEnvironment& environment;
  // The running internal session of the connection, when there is one.
  const InternalSession* internal;
  // The exit's session, when there is one.
  const ExitSession* exit;
  // The exit's tunnel interface when it can carry a gateway.
  std::optional<std::optional<std::string>> gatewayExit;
  const std::unordered_map<RouteSpec, RoutePurpose>& installed;
  DirectDomains& directs;
  const std::set<std::string> own;
  const std::vector<KernelRoute>& foreignFullTunnel;
};

// What the steps fill.
struct ProbeDraft {
  // The lines to look up, in the report's order.
  std::vector<ProbeTarget> targets;
  // The lines judged without a route lookup (the system DNS).
  std::vector<RouteProbeReport::Line> judged;
  RouteProbeReport report;
};

// The address goes past the exit: a route of the direct list or of the
// physical network's DNS holds it.
bool probeDirectlyRouted(const ProbeSources& in, IPv4Address address) {
  for (const auto& [spec, purpose] : in.installed) {
    if ((purpose.kind() == RoutePurpose::Kind::direct ||
         purpose.kind() == RoutePurpose::Kind::directDNS) &&
        spec.destination.contains(address))
      return true;
  }
  return false;
}

// The exit's tunnel while its routes stand.
std::optional<std::string> probeExitTunnel(const ProbeSources& in) {
  return in.exit && in.exit->routesActive() ? in.exit->utun() : std::nullopt;
}

// The address of a server: `known` when given, else the host read as an
// address, else the host resolved through the physical network's DNS (a
// note says when it did not resolve).
void probeServerAddress(const ProbeSources& in, ProbeTarget& target,
                        std::optional<IPv4Address> known, const std::string& host) {
  target.address = known;
  if (!target.address) target.address = IPv4Address::parse(host);
  if (!target.address) {
    auto [address, failure] = in.directs.resolveViaPhysicalDNS(host);
    target.address = address;
    if (!address) target.note = tr("имя %@ не разрешилось через DNS физической сети", host);
  }
}

// The gateway: past every tunnel, or into the exit for a gateway reached
// through it.
ProbeTarget probeGatewayTarget(const ProbeSources& in, const InternalProfile& profile) {
  ProbeTarget gateway{tr("Шлюз FortiGate"), std::nullopt, true, std::nullopt, "", {}, {}};
  const std::string host(trimText(profile.host, Trim::whitespace));
  probeServerAddress(
      in, gateway,
      in.internal && in.internal->serverAddress ? in.internal->serverAddress : std::nullopt, host);
  if (profile.viaExit) {
    gateway.physicalLine = false;
    gateway.tunnel = in.gatewayExit ? *in.gatewayExit : std::nullopt;
    gateway.tunnelText = tr("интерфейс выхода");
  }
  return gateway;
}

// An address of the profile's networks, else its lowest domain address:
// into the session's tunnel.
ProbeTarget probeProfileAddressTarget(const ProbeSources& in, const InternalProfile& profile,
                                      const std::optional<std::string>& tunnel) {
  const std::vector<IPv4Network> networks = profile.networks();
  ProbeTarget address{tr("Адрес профиля"), std::nullopt, false, tunnel, tr("ppp туннеля"), {}, {}};
  const std::vector<IPv4Address> resolved =
      in.internal ? in.internal->resolvedDomainAddresses() : std::vector<IPv4Address>{};
  if (!networks.empty()) {
    const IPv4Network& first = networks.front();
    address.address =
        first.prefixLength() == 32 ? first.address() : IPv4Address{first.address().value + 1};
  } else if (!resolved.empty()) {
    address.label = tr("Адрес домена");
    address.address = *std::min_element(resolved.begin(), resolved.end());
  } else {
    address.note = tr("в профиле нет адресов");
  }
  return address;
}

// The profile's DNS server: into the tunnel exactly when the planner routes
// it there; a public one into the exit while the exit carries it.
ProbeTarget probeProfileDNSTarget(const ProbeSources& in, const InternalProfile& profile,
                                  const std::optional<std::string>& tunnel) {
  ProbeTarget dns{
      trIn("title", "DNS профиля"), std::nullopt, false, tunnel, tr("ppp туннеля"), {}, {}};
  dns.address = in.internal ? in.internal->effectiveDNSServer()
                            : IPv4Address::parse(trimText(profile.dnsServer, Trim::whitespace));
  if (!dns.address) {
    dns.note = profile.validDomains().empty() ? tr("доменов нет, DNS не нужен")
                                              : tr("шлюз не прислал DNS, укажите его вручную");
    return dns;
  }
  const IPv4Address server = *dns.address;
  const std::vector<IPv4Network> networks = profile.networks();
  const bool inProfile = std::any_of(networks.begin(), networks.end(),
                                     [&](const IPv4Network& n) { return n.contains(server); });
  if (!RoutePlanner::isOffLink(server, in.physical) && !inProfile) {
    dns.detail = tr("публичный или локальный адрес: маршрут в туннель не ставится");
    dns.tunnel.reset();
    const std::optional<std::string> exitTunnel = probeExitTunnel(in);
    if (server.isPublic() && exitTunnel && !probeDirectlyRouted(in, server)) {
      dns.tunnel = exitTunnel;
      dns.tunnelText = tr("интерфейс выхода");
    } else {
      dns.physicalLine = true;
    }
  }
  return dns;
}

// Step: an internal connection's lines, its gateway, an address of its
// profile and its DNS server, read from the running session when there is
// one (its tunnel counts while its routes stand).
void probeInternalLines(const ProbeSources& in, ProbeDraft& draft) {
  const InternalProfile* profile = in.configuration.profile(in.id);
  if (!profile) return;
  const std::optional<std::string> tunnel =
      in.internal && in.internal->routesActive() ? in.internal->tunnelInterface() : std::nullopt;
  draft.targets.push_back(probeGatewayTarget(in, *profile));
  draft.targets.push_back(probeProfileAddressTarget(in, *profile, tunnel));
  draft.targets.push_back(probeProfileDNSTarget(in, *profile, tunnel));
}

// A line into the exit, past it when the direct list routes it so.
ProbeTarget probeExitLine(const ProbeSources& in, std::string label, IPv4Address address,
                          const std::optional<std::string>& tunnel) {
  ProbeTarget line{std::move(label), address, false, tunnel, tr("интерфейс выхода"), {}, {}};
  if (probeDirectlyRouted(in, address)) {
    line.physicalLine = true;
    line.detail = tr("адрес в списке «прямо в интернет» или DNS физической сети: идёт мимо выхода");
  }
  return line;
}

// The system's DNS through the relay while the exit's DNS is set: whether
// the relay is in use, answers, and reaches the exit's DNS server.
RouteProbeReport::Line probeSystemDNSLine(const ProbeSources& in,
                                          const std::vector<IPv4Address>& dnsServers) {
  RouteProbeReport::Line system;
  system.label = tr("DNS системы");
  if (!dnsServers.empty()) system.address = dnsServers.front();
  system.expected = tr("ретранслятор");
  const std::string via = in.exit->utun().value_or(in.environment.wireGuard->interfaceName());
  const std::string shown = dnsServers.empty() ? "?" : dnsServers.front().description();
  if (in.exit->dnsMode == ExitDNSMode::direct) {
    system.verdict = Verdict::warning;
    system.note = tr("ретранслятор не используется");
  } else if (!in.environment.dns->selfTest(2.0)) {
    system.verdict = Verdict::problem;
    system.note = tr("ретранслятор не отвечает на 127.0.0.1:53");
  } else if (std::optional<double> seconds = in.environment.dns->probeListener(3.0)) {
    system.verdict = Verdict::ok;
    system.note = tr("127.0.0.1 → %@ через %@, ответ за %@ мс", shown, via,
                     std::to_string(std::llround(*seconds * 1000)));
  } else {
    system.verdict = Verdict::warning;
    system.note = tr("DNS выхода %@ не отвечает через %@", shown, via);
  }
  return system;
}

// Step: the exit's lines, its server, the internet, its DNS server, the
// system's DNS while the exit runs with its DNS, and an address of the
// direct list.
void probeExitLines(const ProbeSources& in, ProbeDraft& draft) {
  if (in.configuration.profile(in.id)) return;
  const ExitProfile* exitProfile = in.configuration.exit(in.id);
  if (!exitProfile) return;
  const bool ours = in.exit && in.exit->id == in.id;
  ProbeTarget server{tr("Сервер WireGuard"), std::nullopt, true, std::nullopt, "", {}, {}};
  probeServerAddress(in, server, ours && in.exit->endpoint ? in.exit->endpoint : std::nullopt,
                     std::string(trimText(exitProfile->endpointHost, Trim::whitespace)));
  draft.targets.push_back(server);
  const std::optional<std::string> tunnel = ours ? probeExitTunnel(in) : std::nullopt;
  draft.targets.push_back(
      probeExitLine(in, tr("Интернет (1.1.1.1)"), IPv4Address::fromOctets(1, 1, 1, 1), tunnel));
  const std::vector<IPv4Address> dnsServers = exitProfile->dnsServerAddresses();
  if (!dnsServers.empty())
    draft.targets.push_back(probeExitLine(in, tr("DNS выхода"), dnsServers.front(), tunnel));
  if (ours && in.exit->dnsMode) draft.judged.push_back(probeSystemDNSLine(in, dnsServers));
  const std::vector<IPv4Network> direct = validSubnets(in.configuration.directList.addresses);
  if (!direct.empty())
    draft.targets.push_back(
        {tr("Прямо в интернет"), direct.front().address(), true, std::nullopt, "", {}, {}});
}

// The verdict of a physical line on the kernel's route.
void probeJudgePhysical(const ProbeSources& in, const RouteLookup& lookup,
                        RouteProbeReport::Line& line) {
  const std::string through = lookup.interface.value_or("?");
  if (lookup.isReject) {
    line.verdict = Verdict::problem;
    line.note = tr("reject: пакет не уйдёт");
  } else if (in.environment.network->isPhysicalInterface(through)) {
    line.verdict = Verdict::ok;
    line.note = tr("через физический интерфейс %@", through);
  } else if (in.own.count(through) != 0) {
    line.verdict = Verdict::problem;
    line.note = tr("уходит в наш туннель %@, а должен мимо", through);
  } else {
    line.verdict = Verdict::problem;
    line.note = tr("уходит в %@: чужой VPN забирает этот трафик", through);
  }
}

// The verdict of a tunnel line on the kernel's route.
void probeJudgeTunnel(const ProbeTarget& target, const RouteLookup& lookup,
                      RouteProbeReport::Line& line) {
  const std::string through = lookup.interface.value_or("?");
  if (!target.tunnel) {
    line.verdict = Verdict::warning;
    line.note = lookup.isReject ? tr("туннель не подключён, чёрная дыра: пакет не уйдёт мимо")
                                : tr("туннель не подключён: пакет уйдёт в %@", through);
  } else if (!lookup.isReject && through == *target.tunnel) {
    line.verdict = Verdict::ok;
    line.note = tr("в туннель %@", *target.tunnel);
  } else {
    line.verdict = Verdict::problem;
    line.note = tr("уходит в %@, а не в %@", lookup.isReject ? "reject" : through, *target.tunnel);
  }
}

// One target's line: where the kernel sends its address, and the verdict.
RouteProbeReport::Line probeLookedUpLine(const ProbeSources& in, const ProbeTarget& target) {
  RouteProbeReport::Line line;
  line.label = target.label;
  line.address = target.address;
  line.expected = target.physicalLine
                      ? (in.physical ? in.physical->interface : tr("физический интерфейс"))
                      : target.tunnel.value_or(target.tunnelText);
  if (!target.address) {
    line.verdict = Verdict::skipped;
    line.note = target.note.value_or(tr("адрес неизвестен"));
    return line;
  }
  std::optional<RouteLookup> lookup = in.environment.routes->lookup(*target.address);
  if (!lookup || (!lookup->interface && !lookup->isReject)) {
    line.verdict = Verdict::problem;
    line.note = tr("ip route get не ответил");
    return line;
  }
  line.interface = lookup->interface;
  line.gateway = lookup->gateway;
  if (target.physicalLine) {
    probeJudgePhysical(in, *lookup, line);
  } else {
    probeJudgeTunnel(target, *lookup, line);
  }
  if (target.detail) line.note += ". " + *target.detail;
  return line;
}

// Step: the kernel's route of every target, in order.
void probeLookUpRoutes(const ProbeSources& in, ProbeDraft& draft) {
  for (const ProbeTarget& target : draft.targets)
    draft.report.lines.push_back(probeLookedUpLine(in, target));
}

// Step: the system DNS line stands before the direct line, after the others.
void probePlaceJudgedLines(const ProbeSources&, ProbeDraft& draft) {
  std::vector<RouteProbeReport::Line>& lines = draft.report.lines;
  for (const RouteProbeReport::Line& line : draft.judged) {
    auto at = std::find_if(lines.begin(), lines.end(), [&](const RouteProbeReport::Line& l) {
      return l.label == tr("Прямо в интернет");
    });
    lines.insert(at, line);
  }
}

// Step: the connection, the physical network, the foreign full tunnel and
// the one-sentence summary.
void probeSummarize(const ProbeSources& in, ProbeDraft& draft) {
  RouteProbeReport& report = draft.report;
  report.profileID = in.id;
  report.physical = in.physical;
  for (const KernelRoute& route : in.foreignFullTunnel)
    report.foreignFullTunnel.push_back(route.label + " → " + route.interface);
  report.summary = RouteProbeReport::summarize(report.lines, report.foreignFullTunnel);
}

using RouteProbeStep = void (*)(const ProbeSources&, ProbeDraft&);

// The probe's steps, in order.
constexpr RouteProbeStep kRouteProbeSteps[] = {
    probeInternalLines, probeExitLines, probeLookUpRoutes, probePlaceJudgedLines, probeSummarize,
};

RouteProbeReport runRouteProbe(const ProbeSources& in) {
  ProbeDraft draft;
  for (RouteProbeStep step : kRouteProbeSteps) step(in, draft);
  return std::move(draft.report);
}

// The watchdog record of a probe: fine when no line has a problem.
WatchdogRecord probeRecord(const RouteProbeReport& report, TimePoint time,
                           std::optional<std::string> profileName) {
  WatchdogRecord record;
  record.time = time;
  record.ok =
      std::none_of(report.lines.begin(), report.lines.end(),
                   [](const RouteProbeReport::Line& l) { return l.verdict == Verdict::problem; });
  record.profileID = report.profileID;
  record.profileName = profileName.value_or("—");
  record.check = tr("Проверить маршрут");
  record.result = report.summary;
  record.action = tr("ничего");
  return record;
}

}  // namespace

RouteProbeReport TunnelEngine::routeProbe(const UUID& id) {
  RoutingTable table = environment_.routes->routingTable();
  state_.foreignFullTunnel = environment_.network->foreignVPNRoutes(table, ownTunnelInterfaces());
  const RouteProbeReport report = runRouteProbe(ProbeSources{
      .id = id,
      .configuration = state_.configuration,
      .physical = state_.physical,
      .environment = environment_,
      .internal = internals_->find(id),
      .exit = exits_->current().get(),
      .gatewayExit = internalHost_.exitInterfaceForGateway(false),
      .installed = routes_.reconciler().installed,
      .directs = directs_,
      .own = ownTunnelInterfaces(),
      .foreignFullTunnel = state_.foreignFullTunnel,
  });
  logs_->appendWatchdog(
      probeRecord(report, environment_.clock(), state_.configuration.displayName(id)));
  changes_.requestPublish();
  return report;
}

}  // namespace pelorin
