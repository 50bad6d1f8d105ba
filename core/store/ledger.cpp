#include "core/store/ledger.h"

#include <tuple>

#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Largest process id the kernel hands out (pid_max's upper bound). 0, 1
// and negative ids would make a later kill hit a process group, init or
// every process.
constexpr std::int64_t kLedgerLowestProcess = 2;
constexpr std::int64_t kLedgerHighestProcess = 4194304;

void checkServiceName(const JSONReader& reader, std::string_view name) {
  bool clean = !name.empty();
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) clean = false;
  }
  if (!clean) reader.failCorrupted(tr("Недопустимое имя службы"));
}

template <typename T>
std::map<std::string, T> readServiceMap(const JSONReader& reader) {
  std::map<std::string, T> result;
  reader.forEachMember([&](std::string_view name, const JSONReader& member) {
    checkServiceName(member, name);
    result.emplace(std::string(name), member.template decode<T>());
  });
  return result;
}

int ledgerTargetRank(const RouteSpec::Target& target) {
  switch (target.kind()) {
    case RouteSpec::Target::Kind::interface:
      return 0;
    case RouteSpec::Target::Kind::gateway:
      return 1;
    case RouteSpec::Target::Kind::reject:
      return 2;
  }
  return 2;
}

}  // namespace

bool Ledger::routeOrderBefore(const RouteSpec& a, const RouteSpec& b) {
  if (a.destination != b.destination) return a.destination < b.destination;
  int rankA = ledgerTargetRank(a.target), rankB = ledgerTargetRank(b.target);
  if (rankA != rankB) return rankA < rankB;
  if (rankA == 0) return a.target.interfaceName() < b.target.interfaceName();
  if (rankA == 1) return a.target.gatewayAddress() < b.target.gatewayAddress();
  return false;
}

std::string Ledger::encode() const {
  constexpr JSONDates dates = JSONDates::secondsSince1970;  // the ledger holds no dates
  JSONValue root = JSONValue::object();
  root["routes"] = encodeJSONContainer(routes, dates);
  root["dnsBackup"] = encodeJSONContainer(dnsBackup, dates);
  root["ipv6Backup"] = encodeJSONContainer(ipv6Backup, dates);
  root["proxyBypassBackup"] = encodeJSONContainer(proxyBypassBackup, dates);
  root["processes"] = encodeJSONContainer(processes, dates);
  return writeCompactJSON(root);
}

Ledger Ledger::decode(std::string_view text) {
  JSONValue root = parseJSON(text);
  JSONReader reader(root, JSONDates::secondsSince1970);
  reader.expectObject();
  Ledger ledger;
  ledger.routes = reader.require<std::vector<RouteSpec>>("routes");
  ledger.dnsBackup = readServiceMap<std::vector<std::string>>(reader.required("dnsBackup"));
  ledger.ipv6Backup = readServiceMap<IPv6Setting>(reader.required("ipv6Backup"));
  ledger.proxyBypassBackup =
      readServiceMap<std::vector<std::string>>(reader.required("proxyBypassBackup"));
  reader.required("processes").forEachElement([&](const JSONReader& element) {
    std::int64_t id = element.integer();
    if (id < kLedgerLowestProcess || id > kLedgerHighestProcess) {
      element.failCorrupted(tr("Номер процесса вне 2…4194304: %@", std::to_string(id)));
    }
    ledger.processes.push_back(static_cast<std::int32_t>(id));
  });
  return ledger;
}

}  // namespace pelorin
