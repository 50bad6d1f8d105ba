#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/json/json_value.h"

namespace pelorin {

class JSONReader;

// Which way traffic to one address goes.
struct RouteLookup {
  std::optional<std::string> interface;  // the interface the route leaves through
  std::optional<std::string> gateway;    // the next hop, as the tool printed it
  bool isReject = false;                 // the traffic is refused or dropped
  std::optional<std::string> label;      // the matching route's destination ("default"...)

  // Keys "interface", "gateway", "isReject", "label"; absent fields are
  // left out; "isReject" is always written and required.
  JSONValue toJSON(JSONDates dates) const;
  static RouteLookup fromJSON(const JSONReader& reader);

  friend bool operator==(const RouteLookup&, const RouteLookup&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::RouteLookup> {
  std::size_t operator()(const pelorin::RouteLookup& lookup) const noexcept;
};
