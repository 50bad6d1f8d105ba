/*
 * Builds the word lists for `ip` route and rule commands and turns the tool's answers back into
 * values a caller can branch on. Nothing is executed here: the builders return arguments, and
 * output goes through IPRuleEntry::parseList for rule listings, deleteOutcome for a single command
 * or batchFailures for a batch run. Adding and deleting a route share the same two helpers, so a
 * deletion names the same destination, target and metric as the addition. Nearly all the lists
 * carry the protocol number, which keeps flushes and deletions to routes and rules tagged with it.
 */
#include "platform-linux/routes/linux_routing.h"

#include "core/base/text_trimming.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

std::string number(std::int64_t value) {
  return std::to_string(value);
}

void appendTarget(std::vector<std::string>& arguments, const RouteSpec& spec,
                  const std::optional<std::string>& device) {
  const std::string destination = LinuxRouting::destinationText(spec.destination);
  switch (spec.target.kind()) {
    case RouteSpec::Target::Kind::interface:
      arguments.insert(arguments.end(), {destination, "dev", spec.target.interfaceName()});
      break;
    case RouteSpec::Target::Kind::gateway:
      arguments.insert(arguments.end(),
                       {destination, "via", spec.target.gatewayAddress().description()});
      // Without a device the kernel picks the interface from the gateway address when adding, and
      // matches a route on whatever interface when deleting.
      if (device) arguments.insert(arguments.end(), {"dev", *device});
      break;
    case RouteSpec::Target::Kind::reject:
      arguments.insert(arguments.end(), {"unreachable", destination});
      break;
  }
}

void appendBlockMetric(std::vector<std::string>& arguments, const RouteSpec& spec,
                       std::string_view table) {
  // The table is compared as a word, so a caller must write "main" and not its number for the
  // metric to be added.
  if (table == "main" && spec.target.kind() == RouteSpec::Target::Kind::reject)
    arguments.insert(arguments.end(), {"metric", number(LinuxRouting::blockMetric)});
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

IPRuleEntry IPRuleEntry::decode(const JSONValue& object) {
  IPRuleEntry rule;
  // A rule without a readable priority gets 0, the same value as a rule that really stands at 0.
  rule.priority = IPJSON::integer(object, "priority").value_or(0);
  rule.source = IPJSON::text(object, "src");
  rule.sourceLength = IPJSON::integer(object, "srclen");
  rule.destination = IPJSON::text(object, "dst");
  rule.destinationLength = IPJSON::integer(object, "dstlen");
  rule.inputInterface = IPJSON::text(object, "iif");
  rule.outputInterface = IPJSON::text(object, "oif");
  rule.fwmark = IPJSON::text(object, "fwmark");
  rule.fwmask = IPJSON::text(object, "fwmask");
  // A number is tried before a name: "5200" becomes 5200, "local" becomes 255, and an unknown name
  // leaves the table absent instead of falling back to main.
  if (const auto table = IPJSON::text(object, "table")) {
    rule.table = IPJSON::parseInteger(*table);
    if (!rule.table) rule.table = IPRouteEntry::tableNumber(*table);
  }
  rule.action = IPJSON::text(object, "action");
  rule.gotoPriority = IPJSON::integer(object, "goto");
  // Presence of the key is what counts, whatever its value, so `"not":null` still marks the rule
  // as negated.
  rule.isNegated = object.contains("not");
  rule.isL3Master = object.contains("l3mdev");
  rule.suppressPrefixLength = IPJSON::integer(object, "suppress_prefixlen");
  rule.proto = IPJSON::integer(object, "protocol");
  rule.hasUIDRange = object.contains("uid_start") || object.contains("uid_end");
  // A port range is printed as its two ends.
  rule.hasPacketSelector = object.contains("ipproto") || object.contains("sport") ||
                           object.contains("sport_start") || object.contains("dport") ||
                           object.contains("dport_start") || object.contains("tos");
  return rule;
}

std::optional<std::vector<IPRuleEntry>> IPRuleEntry::parseList(std::string_view output) {
  const auto array = IPJSON::objectArray(output);
  // No list means the output could not be read, which differs from an empty list, meaning that
  // there are no rules. A single element that is not an object voids the whole listing, so a
  // partial list is never returned.
  if (!array) return std::nullopt;
  std::vector<IPRuleEntry> rules;
  rules.reserve(array->size());
  for (const auto& object : *array) rules.push_back(decode(object));
  return rules;
}

namespace LinuxRouting {

std::string destinationText(const IPv4Network& destination) {
  return destination.address().description() + "/" + std::to_string(destination.prefixLength());
}

const std::vector<std::string>& overlayRuleArguments() {
  // Built once on the first call, so the returned reference stays valid for the rest of the
  // program.
  static const std::vector<std::string> arguments{"-4",
                                                  "rule",
                                                  "add",
                                                  "pref",
                                                  number(overlayRulePriority),
                                                  "lookup",
                                                  number(overlayTable),
                                                  "proto",
                                                  number(routeProtocol)};
  return arguments;
}

std::vector<std::string> routeArguments(std::string_view verb, const RouteSpec& spec,
                                        std::string_view table,
                                        const std::optional<std::string>& device) {
  std::vector<std::string> arguments{"-4", "route", std::string(verb)};
  appendTarget(arguments, spec, device);
  arguments.insert(arguments.end(), {"table", std::string(table), "proto", number(routeProtocol)});
  appendBlockMetric(arguments, spec, table);
  return arguments;
}

std::vector<std::string> routeDeleteArguments(const RouteSpec& spec, std::string_view table) {
  std::vector<std::string> arguments{"-4", "route", "del"};
  // No device is passed, so the deletion matches by prefix, target and table even if the route was
  // added with a device.
  appendTarget(arguments, spec, std::nullopt);
  arguments.insert(arguments.end(), {"table", std::string(table), "proto", number(routeProtocol)});
  appendBlockMetric(arguments, spec, table);
  return arguments;
}

std::vector<std::string> flushArguments(std::int64_t table) {
  // The protocol filter leaves routes that others put in the same table untouched.
  return {"-4", "route", "flush", "table", number(table), "proto", number(routeProtocol)};
}

const std::vector<std::string>& ipv6BlockHalves() {
  // Together the two halves cover all of IPv6, and each is more specific than "::/0", so they win
  // over a default route without replacing it.
  static const std::vector<std::string> halves{"::/1", "8000::/1"};
  return halves;
}

std::vector<std::string> ipv6BlockArguments(std::string_view verb, std::string_view half) {
  return {"-6",   "route", std::string(verb),     "unreachable", std::string(half),  "table",
          "main", "proto", number(routeProtocol), "metric",      number(blockMetric)};
}

std::vector<std::string> ruleDeleteArguments(std::int64_t priority,
                                             const std::optional<std::string>& outputInterface) {
  std::vector<std::string> arguments{"-4", "rule", "del", "pref", number(priority)};
  // The interface narrows the deletion when several rules share one priority.
  if (outputInterface) arguments.insert(arguments.end(), {"oif", *outputInterface});
  arguments.insert(arguments.end(), {"proto", number(routeProtocol)});
  return arguments;
}

std::vector<std::string> exactShowArguments(std::string_view table,
                                            const IPv4Network& destination) {
  // "exact" limits the answer to this very prefix, leaving out shorter and longer ones that
  // overlap it.
  return {"-4",    "-j",
          "-N",    "-d",
          "route", "show",
          "table", std::string(table),
          "exact", destinationText(destination)};
}

const std::vector<std::string>& routeListArguments() {
  static const std::vector<std::string> arguments{"-4",    "-j",   "-N",    "-d",
                                                  "route", "show", "table", "all"};
  return arguments;
}

const std::vector<std::string>& ruleListArguments() {
  // "-N" prints numbers in place of names; decode reads the protocol as an integer, so a name
  // there would be lost.
  static const std::vector<std::string> arguments{"-4", "-j", "-N", "rule", "show"};
  return arguments;
}

RouteOperationResult deleteOutcome(const CommandResult& result, bool missingIsGone) {
  if (result.status == 0) return RouteOperationResult::ok();
  const std::string text = result.combinedOutput();
  // Checked before the missing texts, so output holding both "File exists" and "No such process"
  // counts as `exists`.
  if (contains(text, "File exists")) return RouteOperationResult::exists();
  if (missingIsGone &&
      (contains(text, "No such process") || contains(text, "No such file or directory") ||
       contains(text, "Cannot find device"))) {
    return RouteOperationResult::notFound();
  }
  if (text.empty())
    return RouteOperationResult::failed(tr("код %@", std::to_string(result.status)));
  return RouteOperationResult::failed(text);
}

std::optional<std::map<std::int64_t, std::string>> batchFailures(std::string_view output) {
  std::map<std::int64_t, std::string> failures;
  std::vector<std::string_view> pending;
  std::size_t start = 0;
  // The bound includes the end of the output, so empty output and a final newline give one more
  // empty line, which is skipped. After the last line `start` is one past the size, which ends the
  // loop.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = trimText(output.substr(start, end - start), Trim::blanks);
    start = end + 1;
    if (line.empty()) continue;
    // The last colon is used because the file name may hold colons too: "/tmp/odd:name.batch:3"
    // gives 3.
    std::size_t colon = line.rfind(':');
    std::optional<std::int64_t> lineNumber;
    if (line.starts_with("Command failed ") && colon != std::string_view::npos) {
      std::string_view digits = line.substr(colon + 1);
      // Digits alone are accepted, so a sign or other text after the colon makes the line an
      // ordinary message for the next failure.
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        lineNumber = IPJSON::parseInteger(digits);
      }
    }
    if (!lineNumber) {
      pending.push_back(line);
      continue;
    }
    std::string joined;
    for (std::string_view piece : pending) {
      if (!joined.empty()) joined += '\n';
      joined += piece;
    }
    // A line number that fails twice keeps only its later text. With no message before it, the
    // entry is an empty string but still present.
    failures[*lineNumber] = std::move(joined);
    pending.clear();
  }
  // Messages still pending here had no "Command failed" line after them and are dropped.
  if (failures.empty()) return std::nullopt;
  return failures;
}

}  // namespace LinuxRouting

}  // namespace pelorin
