#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"
#include "core/platform/command_result.h"
#include "core/platform/route_operation_result.h"
#include "core/platform/route_spec.h"
#include "platform-linux/network/ip_json.h"

namespace pelorin {

// One rule of `ip -4 -j -N rule show`, read leniently like the routes: a
// field of the wrong type or an unknown name is absent, never an error.
struct IPRuleEntry {
  std::int64_t priority = 0;
  std::optional<std::string> source;
  std::optional<std::int64_t> sourceLength;
  std::optional<std::string> destination;
  std::optional<std::int64_t> destinationLength;
  std::optional<std::string> inputInterface;
  std::optional<std::string> outputInterface;
  std::optional<std::string> fwmark;  // as printed, hexadecimal forms included
  std::optional<std::string> fwmask;
  std::optional<std::int64_t> table;
  std::optional<std::string> action;
  std::optional<std::int64_t> gotoPriority;
  bool isNegated = false;
  bool isL3Master = false;
  std::optional<std::int64_t> suppressPrefixLength;
  std::optional<std::int64_t> proto;
  bool hasUIDRange = false;
  bool hasPacketSelector = false;  // ipproto, sport, dport or tos

  static IPRuleEntry decode(const JSONValue& object);
  static std::optional<std::vector<IPRuleEntry>> parseList(std::string_view output);

  friend bool operator==(const IPRuleEntry&, const IPRuleEntry&) = default;
};

// The words this system speaks with `ip`: its own tables, rules and protocol
// number, the argument lists of every route and rule command, and how their
// answers map onto route operation results.
namespace LinuxRouting {

inline constexpr std::int64_t routeProtocol = 157;  // on every route and rule this system adds
inline constexpr std::int64_t mainTable = 254;
inline constexpr std::int64_t overlayTable = 5200;
inline constexpr std::int64_t overlayRulePriority = 5200;
inline constexpr std::int64_t bypassTable = 5201;
inline constexpr std::int64_t bypassRulePriority = 5199;
// The exit's block (the halves as `unreachable`) stands in main at this
// metric, behind the tunnel's halves at metric 0: it takes over the moment
// the kernel drops the tunnel's routes with its interface.
inline constexpr std::int64_t blockMetric = 5200;

// Every list starts with "-4"; a batch file line is the list without it.
const std::vector<std::string>& overlayRuleArguments();
// verb "add" or "replace"; table "main" or a number; the device names the
// interface of a gateway target. A reject route in main (the exit's block)
// gets the block's metric, in deletions too.
std::vector<std::string> routeArguments(std::string_view verb, const RouteSpec& spec,
                                        std::string_view table,
                                        const std::optional<std::string>& device = std::nullopt);
std::vector<std::string> routeDeleteArguments(const RouteSpec& spec, std::string_view table);
std::vector<std::string> flushArguments(std::int64_t table);
// IPv6's halves of the exit's block ("::/1", "8000::/1"), which stand only
// while an exit starts, and the `ip -6` line that adds ("add") or deletes
// ("del") one.
const std::vector<std::string>& ipv6BlockHalves();
std::vector<std::string> ipv6BlockArguments(std::string_view verb, std::string_view half);
std::vector<std::string> ruleDeleteArguments(
    std::int64_t priority, const std::optional<std::string>& outputInterface = std::nullopt);
std::vector<std::string> exactShowArguments(std::string_view table, const IPv4Network& destination);
const std::vector<std::string>& routeListArguments();
const std::vector<std::string>& ruleListArguments();

// "a.b.c.d/n", the prefix length always written.
std::string destinationText(const IPv4Network& destination);

// A route command's result: "File exists" is `exists`; with missingIsGone
// (deletions) a missing route, table or device is `notFound`; any other
// failure carries the tool's words, or "code N" when it printed none.
RouteOperationResult deleteOutcome(const CommandResult& result, bool missingIsGone);

// The failed lines of an `ip -force -batch` run, by line number (from 1),
// each with the error lines printed before its "Command failed" line; none
// when the output names no failed line.
std::optional<std::map<std::int64_t, std::string>> batchFailures(std::string_view output);

}  // namespace LinuxRouting

}  // namespace pelorin
