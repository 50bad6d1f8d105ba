#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace pelorin {

// Lenient field readers for the JSON that `ip -j` prints: every field is
// optional, and a field of the wrong type counts as absent, so that one
// iproute2 version printing a number as a string (or the other way round)
// loses nothing that can still be read.
namespace IPJSON {

// A string, or an integer as its decimal text; else none.
std::optional<std::string> text(const JSONValue& object, std::string_view key);
// An integer, or a string holding a decimal integer with an optional sign
// and nothing else; else none.
std::optional<std::int64_t> integer(const JSONValue& object, std::string_view key);
// The decimal text with an optional leading "+" or "-" and nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text);
// The text trimmed of white space must begin with "[" and parse as a JSON
// array whose every element is an object; else none.
std::optional<JSONValue> objectArray(std::string_view output);

}  // namespace IPJSON

// One next hop of a multipath route.
struct IPRouteNexthop {
  std::optional<std::string> gateway;
  std::optional<std::string> device;

  friend bool operator==(const IPRouteNexthop&, const IPRouteNexthop&) = default;
};

// One route of `ip -4 -j -N -d route show table main`. `-N` prints the
// type, table and protocol as numbers; older iproute2 versions print them
// as strings of digits, which read the same.
struct IPRouteEntry {
  std::int64_t type = 1;    // 1 unicast
  std::string destination;  // "default" for the default route
  std::optional<std::string> gateway;
  std::optional<std::string> device;
  std::int64_t table = 254;           // 254 main
  std::optional<std::int64_t> proto;  // 157: the routes this system installs
  std::int64_t metric = 0;
  std::optional<std::string> prefsrc;
  std::vector<IPRouteNexthop> nexthops;
  std::optional<std::int64_t> scope;
  std::vector<std::string> flags;

  // One route from one listing object. Every field is read on its own; one
  // that is missing or unreadable takes its default. "type" and "table" may
  // be numbers, digit strings or the kernel's names ("unreachable", "main").
  static IPRouteEntry decode(const JSONValue& object);
  // The whole listing; none when it is not a JSON array of objects.
  static std::optional<std::vector<IPRouteEntry>> parseList(std::string_view output);

  // The kernel's route type numbers by name, and the named tables.
  static std::optional<std::int64_t> routeTypeNumber(std::string_view name);
  static std::optional<std::int64_t> tableNumber(std::string_view name);
  // Blackhole, unreachable and prohibit: the route refuses traffic.
  static bool isRejectType(std::int64_t type) { return type == 6 || type == 7 || type == 8; }
  bool isReject() const { return isRejectType(type); }

  friend bool operator==(const IPRouteEntry&, const IPRouteEntry&) = default;
};

}  // namespace pelorin
