/*
 * Builds fixed records that describe one small setup: an internal profile, an exit and the
 * physical network beneath them. The two ids tie the records together, and addresses recur between
 * configuration, snapshot and report, so a value changed in one function may need the same change
 * in the others. Each function builds a fresh value, so a test may alter its copy freely. Many
 * texts are Cyrillic or contain '→' or '|', so whatever encodes or lays them out meets multibyte
 * characters and separators.
 */
#pragma once

// Sample values of the daemon protocol's records, shared by the protocol and
// presentation tests. Test code only.

#include <string_view>

#include "core/base/uuid.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/protocol/engine_snapshot.h"
#include "core/protocol/route_probe_report.h"

namespace pelorin::testlab {

// For literals known to be well formed: the parse result is dereferenced without a check.
inline UUID uuid(std::string_view text) {
  return *UUID::parse(text);
}

// These ids are the keys that join the samples: profiles, secrets, sessions, check log entries and
// the report all refer to them.
inline const UUID kInternalID = uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
inline const UUID kExitID = uuid("0F7C4B1A-2D3E-4F50-8A9B-CDEF01234567");

inline IPv4Address address(std::string_view text) {
  return *IPv4Address::parse(text);
}

// One internal profile and one exit, with a sync book that has a date.
inline PelorinConfiguration sampleConfiguration() {
  PelorinConfiguration configuration;
  InternalProfile office;
  office.id = kInternalID;
  office.name = "Офис";
  office.host = "vpn.example.com";
  office.addresses = {"10.20.0.0/16"};
  office.domains = {"corp.example"};
  configuration.profiles.push_back(office);
  ExitProfile exit;
  exit.id = kExitID;
  exit.name = "Амстердам";
  exit.countryCode = "NL";
  // The same address comes back in sampleSnapshot as the exit's serverAddress and externalIPv4,
  // and the tunnel address below as its tunnelAddress, there without the /32.
  exit.endpointHost = "203.0.113.7";
  exit.tunnelAddress = "10.66.66.2/32";
  exit.dnsServers = {"1.1.1.1", "1.0.0.1"};
  configuration.exits.push_back(exit);
  configuration.directList.domains = {"example.org"};
  configuration.iCloud.enabled = true;
  // A quarter of a second is exact in binary floating point, so the literal itself brings no
  // rounding into a comparison for equality.
  configuration.iCloud.lastAgreedAt = fromSecondsSince1970(1700000000.25);
  return configuration;
}

inline SecretsBundle sampleSecrets() {
  SecretsBundle secrets;
  // Keyed by the profile's own id, as sampleConfiguration sets it. The slash and the Cyrillic
  // letters are characters that JSON writers may escape in different ways.
  secrets.internals[kInternalID] = InternalSecrets{"пароль/1"};
  secrets.exits[kExitID] = ExitSecrets{"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=", ""};
  return secrets;
}

inline PhysicalNetwork samplePhysical() {
  PhysicalNetwork network;
  network.serviceID = "eth0";
  network.serviceName = "Ethernet";
  network.interface = "eth0";
  network.address = address("192.0.2.10");
  network.subnet = IPv4Subnet{address("192.0.2.10"), 24};
  network.router = address("192.0.2.1");
  network.dnsServers = {address("192.0.2.1")};
  network.dhcpDNSServers = {address("192.0.2.1")};
  return network;
}

// A snapshot in which every field of every record has a value.
inline EngineSnapshot sampleSnapshot() {
  EngineSnapshot snapshot;
  // The other times are set around this moment: the internal session connected 100.5 s before it,
  // its next attempt is 99.5 s after it, and the exit's last handshake was 10.5 s before it.
  snapshot.generatedAt = fromSecondsSince1970(1700000100.5);
  snapshot.helperVersion = "2.3.28";
  SessionSnapshot internal;
  internal.id = kInternalID;
  internal.kind = ProfileKind::internal;
  internal.enabled = true;
  internal.status = ConnectionStatus::connected;
  internal.connectedSince = fromSecondsSince1970(1700000000);
  internal.ping = PingState::reply(12.5);
  internal.attempts = 2;
  internal.nextAttempt = fromSecondsSince1970(1700000200);
  internal.interface = "ppp0";
  internal.tunnelAddress = address("10.20.1.5");
  internal.gateway = address("10.20.0.1");
  internal.serverAddress = address("198.51.100.4");
  internal.dnsServer = address("10.20.0.53");
  internal.detail = "подробности";
  internal.warnings = {"предупреждение"};
  // Holds addresses and an error together, while the direct domain further down has an address and
  // no error, so both forms occur in one snapshot.
  internal.domains = {
      DomainStatus{"corp.example", {address("10.20.0.10"), address("10.20.0.11")}, "SERVFAIL"}};
  // As long as a SHA-256 digest in hexadecimal: 32 bytes, two digits each.
  internal.certificateSHA256 = std::string(64, 'a');
  internal.certificateSubject = "CN=vpn.example.com";
  internal.certificateIssuer = "CN=Example CA";
  internal.silenceNote = "шлюз молчит";
  internal.pause = GatewayPause{"ноутбук", fromSecondsSince1970(1700003600), false};
  internal.kickedAt = fromSecondsSince1970(1699999000);
  internal.awaitingTraffic = true;
  SessionSnapshot exit;
  exit.id = kExitID;
  exit.kind = ProfileKind::exit;
  exit.enabled = true;
  exit.status = ConnectionStatus::connected;
  exit.interface = "wg0";
  exit.tunnelAddress = address("10.66.66.2");
  exit.serverAddress = address("203.0.113.7");
  exit.externalIPv4 = address("203.0.113.7");
  exit.lastHandshake = fromSecondsSince1970(1700000090);
  exit.exitDNS = ExitDNSMode::relay;
  // The order matters to tests that index: the internal session is first, the exit second. Fields
  // such as ping, pause and the certificate are set only on the first, lastHandshake and exitDNS
  // only on the second.
  snapshot.sessions = {internal, exit};
  snapshot.directDomains = {DomainStatus{"example.org", {address("198.51.100.20")}, std::nullopt}};
  snapshot.physical = samplePhysical();
  snapshot.foreignFullTunnel = {"0.0.0.0/1 → tun9"};
  snapshot.proxyWarning = "прокси";
  // Names the exit although sampleSecrets has an entry for it: the two samples do not describe the
  // same moment. staleProfiles below names the other id, so a mix-up of the two lists shows.
  snapshot.missingSecrets = {kExitID};
  snapshot.configurationDigest = "0123456789abcdef-42";
  snapshot.staleProfiles = {kInternalID};
  // Keys are a profile id, '|' and a word; the state text has three parts divided by '|', the last
  // of them empty in the second entry. That entry's "5 s ago" fits its time, 5.5 s after the
  // exit's lastHandshake.
  snapshot.checkLog = {
      {kInternalID.text() + "|process",
       CheckLogState{"false|процесс не найден|жёсткий перезапуск через 2 с, попытка 1",
                     fromSecondsSince1970(1700000050)}},
      {kExitID.text() + "|session",
       CheckLogState{"true|рукопожатие 5 с назад|", fromSecondsSince1970(1700000095.5)}},
  };
  return snapshot;
}

inline RouteProbeReport sampleReport() {
  using Line = RouteProbeReport::Line;
  using Verdict = RouteProbeReport::Verdict;
  RouteProbeReport report;
  report.profileID = kInternalID;
  report.lines = {
      Line{"Шлюз FortiGate", address("198.51.100.4"), "eth0", "192.0.2.1", "eth0", Verdict::ok,
           "через физический интерфейс eth0"},
      Line{"Адрес профиля", std::nullopt, std::nullopt, std::nullopt, "ppp туннеля",
           Verdict::skipped, "в профиле нет адресов"},
  };
  report.physical = samplePhysical();
  report.foreignFullTunnel = {"0.0.0.0/1 → tun9"};
  report.summary = "Всё идёт туда, куда нужно.";
  return report;
}

}  // namespace pelorin::testlab
