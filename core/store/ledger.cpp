/*
 * Turns a Ledger into its JSON text and back, and defines the order of routes. decode parses the
 * text, then reads it member by member; the helpers check service names, program names and process
 * ids as they go, and the first breach throws, so no half-read ledger comes out. Both directions
 * use seconds since 1970 for dates and must keep doing so together. encode does not repeat these
 * checks, so a ledger holding a process id out of range would be written and then refused on
 * reading.
 */
#include "core/store/ledger.h"

#include <algorithm>
#include <string>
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
    // Compared as unsigned because char may be signed: a UTF-8 byte such as 0xD0 would be negative
    // and pass for a control character.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) clean = false;
  }
  if (!clean) reader.failCorrupted(tr("Недопустимое имя службы"));
}

template <typename T>
std::map<std::string, T> readServiceMap(const JSONReader& reader) {
  std::map<std::string, T> result;
  reader.forEachMember([&](std::string_view name, const JSONReader& member) {
    // The name is checked before its value is decoded, and either failure gives up the whole map.
    checkServiceName(member, name);
    result.emplace(std::string(name), member.template decode<T>());
  });
  return result;
}

void checkProgramName(const JSONReader& reader, std::string_view name) {
  // With "/", "." and ".." refused, the name can only be one component of a path.
  bool clean = !name.empty() && name != "." && name != "..";
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/') clean = false;
  }
  if (!clean) reader.failCorrupted(tr("Недопустимое имя программы"));
}

// A process id in the ledger's range, as a number or as the text of a
// child's key.
std::int32_t checkedProcess(const JSONReader& reader, std::int64_t id, std::string_view text) {
  // The range is checked on 64 bits, before narrowing: 4294967298 cut to 32 bits would come out as
  // 2.
  if (id < kLedgerLowestProcess || id > kLedgerHighestProcess) {
    reader.failCorrupted(tr("Номер процесса вне 2…4194304: %@", std::string(text)));
  }
  return static_cast<std::int32_t>(id);
}

std::map<std::int32_t, LedgerChild> readChildren(const JSONReader& reader,
                                                 const std::vector<std::int32_t>& processes) {
  std::map<std::int32_t, LedgerChild> children;
  reader.forEachMember([&](std::string_view key, const JSONReader& member) {
    // A key that is not 1 to 7 digits leaves -1 here, which the range check refuses. Seven digits
    // are enough for 4194304 and keep stoll from overflowing.
    std::int64_t id = -1;
    if (!key.empty() && key.size() <= 7 &&
        key.find_first_not_of("0123456789") == std::string_view::npos)
      id = std::stoll(std::string(key));
    const std::int32_t process = checkedProcess(member, id, key);
    if (std::find(processes.begin(), processes.end(), process) == processes.end())
      member.failCorrupted(tr("Процесса %@ нет в списке processes", std::string(key)));
    LedgerChild child;
    const JSONReader program = member.required("program");
    child.program = program.string();
    checkProgramName(program, child.program);
    if (std::optional<JSONReader> started = member.member("started")) {
      const std::int64_t value = started->integer();
      // A negative start would turn into a huge number in the unsigned field.
      if (value < 0)
        started->failCorrupted(
            tr("Недопустимое время запуска процесса: %@", std::to_string(value)));
      child.started = static_cast<std::uint64_t>(value);
    }
    children.emplace(process, std::move(child));
  });
  return children;
}

// Gives the place of a target's kind in route order. The last return covers a value outside the
// enumerators, which then sorts with the rejects.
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

// A strict order, as std::sort needs: two rejects for one destination give false both ways, so
// they count as equal. Names or addresses are compared only once the ranks match, so both targets
// are then of the kind being asked.
bool Ledger::routeOrderBefore(const RouteSpec& a, const RouteSpec& b) {
  if (a.destination != b.destination) return a.destination < b.destination;
  int rankA = ledgerTargetRank(a.target), rankB = ledgerTargetRank(b.target);
  if (rankA != rankB) return rankA < rankB;
  if (rankA == 0) return a.target.interfaceName() < b.target.interfaceName();
  if (rankA == 1) return a.target.gatewayAddress() < b.target.gatewayAddress();
  return false;
}

std::string Ledger::encode() const {
  constexpr JSONDates dates = JSONDates::secondsSince1970;
  JSONValue root = JSONValue::object();
  root["routes"] = encodeJSONContainer(routes, dates);
  root["dnsBackup"] = encodeJSONContainer(dnsBackup, dates);
  root["ipv6Backup"] = encodeJSONContainer(ipv6Backup, dates);
  if (!ipv6SetUp.empty()) root["ipv6SetUp"] = encodeJSONContainer(ipv6SetUp, dates);
  root["proxyBypassBackup"] = encodeJSONContainer(proxyBypassBackup, dates);
  root["processes"] = encodeJSONContainer(processes, dates);
  if (!children.empty()) {
    JSONValue written = JSONValue::object();
    for (const auto& [process, child] : children) {
      JSONValue entry = JSONValue::object();
      entry["program"] = child.program;
      // A start read by decode came from a non-negative signed 64-bit number, so this cast gives
      // the same number back.
      if (child.started) entry["started"] = static_cast<std::int64_t>(*child.started);
      written[std::to_string(process)] = std::move(entry);
    }
    root["children"] = std::move(written);
  }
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
  if (std::optional<JSONReader> setUp = reader.member("ipv6SetUp"))
    ledger.ipv6SetUp = readServiceMap<IPv6LinkSetUp>(*setUp);
  ledger.proxyBypassBackup =
      readServiceMap<std::vector<std::string>>(reader.required("proxyBypassBackup"));
  reader.required("processes").forEachElement([&](const JSONReader& element) {
    const std::int64_t id = element.integer();
    ledger.processes.push_back(checkedProcess(element, id, std::to_string(id)));
  });
  // Must follow the reading of processes: every child is looked up in that list, which has to be
  // complete by now.
  if (std::optional<JSONReader> children = reader.member("children"))
    ledger.children = readChildren(*children, ledger.processes);
  return ledger;
}

}  // namespace pelorin
