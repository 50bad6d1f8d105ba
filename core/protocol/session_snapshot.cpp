/*
 * Converts one connection's snapshot to JSON and back and feeds it to a hasher. The two JSON
 * functions have to agree on each key and on whether it may be missing: what the writer always
 * sets is read with require, and what it may leave out is read with optional or with a default. A
 * new field therefore has to be added to all three functions, while equality picks it up by
 * itself.
 */
#include "core/protocol/session_snapshot.h"

#include "core/json/json_writer.h"

namespace pelorin {

JSONValue SessionSnapshot::toJSON(JSONDates dates) const {
  // These eight keys are written even when they hold defaults or empty lists, because the reader
  // refuses a snapshot that lacks one of them.
  JSONValue object{
      {"id", encodeJSON(id, dates)},
      {"kind", encodeJSON(kind, dates)},
      {"enabled", enabled},
      {"status", encodeJSON(status, dates)},
      {"ping", ping.toJSON(dates)},
      {"attempts", attempts},
      {"warnings", encodeJSON(warnings, dates)},
      {"domains", encodeJSON(domains, dates)},
  };
  // An empty optional adds no key at all, so a connection without a session gives a short object.
  setIfPresent(object, "connectedSince", connectedSince, dates);
  setIfPresent(object, "nextAttempt", nextAttempt, dates);
  setIfPresent(object, "interface", interface, dates);
  setIfPresent(object, "tunnelAddress", tunnelAddress, dates);
  setIfPresent(object, "gateway", gateway, dates);
  setIfPresent(object, "serverAddress", serverAddress, dates);
  setIfPresent(object, "dnsServer", dnsServer, dates);
  setIfPresent(object, "detail", detail, dates);
  setIfPresent(object, "certificateSHA256", certificateSHA256, dates);
  setIfPresent(object, "certificateSubject", certificateSubject, dates);
  setIfPresent(object, "certificateIssuer", certificateIssuer, dates);
  setIfPresent(object, "externalIPv4", externalIPv4, dates);
  setIfPresent(object, "lastHandshake", lastHandshake, dates);
  setIfPresent(object, "exitDNS", exitDNS, dates);
  setIfPresent(object, "silenceNote", silenceNote, dates);
  setIfPresent(object, "pause", pause, dates);
  setIfPresent(object, "kickedAt", kickedAt, dates);
  // Written only when true, which keeps the key out of most snapshots' way; the reader turns its
  // absence back into false, so nothing is lost on the round trip.
  if (awaitingTraffic) object["awaitingTraffic"] = true;
  return object;
}

SessionSnapshot SessionSnapshot::fromJSON(const JSONReader& reader) {
  SessionSnapshot session;
  // Values are looked up by key, so the order of reads need not match the order of writes. It
  // follows the struct, which makes a forgotten field easy to spot.
  session.id = reader.require<UUID>("id");
  session.kind = reader.require<ProfileKind>("kind");
  session.enabled = reader.require<bool>("enabled");
  session.status = reader.require<ConnectionStatus>("status");
  session.connectedSince = reader.optional<TimePoint>("connectedSince");
  session.ping = reader.require<PingState>("ping");
  session.attempts = reader.require<std::int64_t>("attempts");
  session.nextAttempt = reader.optional<TimePoint>("nextAttempt");
  session.interface = reader.optional<std::string>("interface");
  session.tunnelAddress = reader.optional<IPv4Address>("tunnelAddress");
  session.gateway = reader.optional<IPv4Address>("gateway");
  session.serverAddress = reader.optional<IPv4Address>("serverAddress");
  session.dnsServer = reader.optional<IPv4Address>("dnsServer");
  session.detail = reader.optional<std::string>("detail");
  // The list may be empty but must be there: a missing "warnings" is an error, not an empty list.
  // The same goes for "domains".
  session.warnings = reader.require<std::vector<std::string>>("warnings");
  session.domains = reader.require<std::vector<DomainStatus>>("domains");
  session.certificateSHA256 = reader.optional<std::string>("certificateSHA256");
  session.certificateSubject = reader.optional<std::string>("certificateSubject");
  session.certificateIssuer = reader.optional<std::string>("certificateIssuer");
  session.externalIPv4 = reader.optional<IPv4Address>("externalIPv4");
  session.lastHandshake = reader.optional<TimePoint>("lastHandshake");
  session.exitDNS = reader.optional<ExitDNSMode>("exitDNS");
  session.silenceNote = reader.optional<std::string>("silenceNote");
  session.pause = reader.optional<GatewayPause>("pause");
  session.kickedAt = reader.optional<TimePoint>("kickedAt");
  // The one plain bool that may be missing. With require here, each snapshot written while the
  // flag is false would be refused.
  session.awaitingTraffic = reader.get<bool>("awaitingTraffic", false);
  return session;
}

void SessionSnapshot::hashInto(Hasher& hasher) const {
  // All the statements feed the same hasher, in the order the struct declares the fields; the
  // breaks between them are only for reading. The fields are those the defaulted equality
  // compares, so equal snapshots hash alike.
  hasher.add(id)
      .add(kind)
      .add(enabled)
      .add(status)
      .add(connectedSince)
      .add(ping)
      .add(attempts)
      .add(nextAttempt);
  hasher.add(interface)
      .add(tunnelAddress)
      .add(gateway)
      .add(serverAddress)
      .add(dnsServer)
      .add(detail);
  hasher.add(warnings)
      .add(domains)
      .add(certificateSHA256)
      .add(certificateSubject)
      .add(certificateIssuer);
  hasher.add(externalIPv4)
      .add(lastHandshake)
      .add(exitDNS)
      .add(silenceNote)
      .add(pause)
      .add(kickedAt);
  hasher.add(awaitingTraffic);
}

}  // namespace pelorin
