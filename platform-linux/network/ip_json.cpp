/*
 * Turns the JSON printed by `ip` into route entries, and offers the field readers that other
 * parsers of such output use too. An output is first accepted or refused as a whole: it must be an
 * array of objects. After that each object is decoded field by field, where an unreadable field
 * falls back to a default or to none and does not cost the route.
 */
#include "platform-linux/network/ip_json.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/base/text_trimming.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace IPJSON {

// The sign is taken off by hand and the digits are read as unsigned, so that the magnitude of
// INT64_MIN, one more than INT64_MAX, still fits. The check for a leading digit refuses "", "+"
// and "+-5".
std::optional<std::int64_t> parseInteger(std::string_view digits) {
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // from_chars stops at the first character that is no digit, so "12a" reads as 12 with the end
  // short of the text; that is refused, as is a value too big for 64 bits.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    // 9223372036854775808 is allowed after "-" only, and is returned as INT64_MIN directly because
    // it has no positive std::int64_t to negate.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
               ? INT64_MIN
               : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::string> text(const JSONValue& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  // Lets a field be read the same whether ip prints 254 or "254". Booleans, fractions and null
  // count as absent.
  if (found->is_number_integer()) return found->dump();
  return std::nullopt;
}

std::optional<std::int64_t> integer(const JSONValue& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // Must come before the general integer test, which is true for unsigned numbers as well; there a
  // value above INT64_MAX would turn negative.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_string()) return parseInteger(found->get<std::string>());
  return std::nullopt;
}

std::optional<JSONValue> objectArray(std::string_view output) {
  const std::string_view trimmed = trimText(output, Trim::whitespace);
  if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value,
  // checked next.
  JSONValue parsed = JSONValue::parse(trimmed, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  for (const auto& element : parsed) {
    if (!element.is_object()) return std::nullopt;
  }
  return parsed;
}

}  // namespace IPJSON

std::optional<std::int64_t> IPRouteEntry::routeTypeNumber(std::string_view name) {
  static constexpr std::pair<std::string_view, std::int64_t> kTypes[] = {
      {"unicast", 1},   {"local", 2},     {"broadcast", 3},   {"anycast", 4},
      {"multicast", 5}, {"blackhole", 6}, {"unreachable", 7}, {"prohibit", 8},
      {"throw", 9},     {"nat", 10},      {"xresolve", 11},
  };
  for (const auto& [typeName, number] : kTypes) {
    if (typeName == name) return number;
  }
  return std::nullopt;
}

std::optional<std::int64_t> IPRouteEntry::tableNumber(std::string_view name) {
  static constexpr std::pair<std::string_view, std::int64_t> kTables[] = {
      {"main", 254}, {"local", 255}, {"default", 253}, {"unspec", 0}};
  for (const auto& [tableName, number] : kTables) {
    if (tableName == name) return number;
  }
  return std::nullopt;
}

IPRouteEntry IPRouteEntry::decode(const JSONValue& object) {
  IPRouteEntry route;
  if (const auto type = IPJSON::text(object, "type")) {
    // Number, digits and name meet here: 7, "7" and "unreachable" all give 7. An unknown name
    // counts as unicast, 1.
    route.type = IPJSON::parseInteger(*type).value_or(routeTypeNumber(*type).value_or(1));
  }
  route.destination = IPJSON::text(object, "dst").value_or("");
  route.gateway = IPJSON::text(object, "gateway");
  route.device = IPJSON::text(object, "dev");
  if (const auto table = IPJSON::text(object, "table")) {
    // Same order as for the type; a table name that is not in the list counts as main, 254.
    route.table = IPJSON::parseInteger(*table).value_or(tableNumber(*table).value_or(254));
  }
  // Protocol and scope have no name table: a word such as "kernel" reads as none, so the listing
  // should be made with -N.
  route.proto = IPJSON::integer(object, "protocol");
  route.scope = IPJSON::integer(object, "scope");
  route.metric = IPJSON::integer(object, "metric").value_or(0);
  route.prefsrc = IPJSON::text(object, "prefsrc");
  if (const auto flags = object.find("flags"); flags != object.end() && flags->is_array()) {
    // The flags are taken together or not at all; one element that is no string leaves the list
    // empty.
    bool allText = std::all_of(flags->begin(), flags->end(),
                               [](const JSONValue& flag) { return flag.is_string(); });
    if (allText) {
      for (const auto& flag : *flags) route.flags.push_back(flag.get<std::string>());
    }
  }
  if (const auto hops = object.find("nexthops"); hops != object.end() && hops->is_array()) {
    for (const auto& hop : *hops) {
      if (!hop.is_object()) break;  // the hops before an odd element still count
      route.nexthops.push_back({IPJSON::text(hop, "gateway"), IPJSON::text(hop, "dev")});
    }
  }
  return route;
}

std::optional<std::vector<IPRouteEntry>> IPRouteEntry::parseList(std::string_view output) {
  const auto array = IPJSON::objectArray(output);
  if (!array) return std::nullopt;
  std::vector<IPRouteEntry> routes;
  routes.reserve(array->size());
  // Exactly one entry per array element, in the same order. LinuxIPv6SetUp::parseRoutes pairs
  // entries with their JSON objects by index, so skipping an element here would mismatch them.
  for (const auto& object : *array) routes.push_back(decode(object));
  return routes;
}

}  // namespace pelorin
