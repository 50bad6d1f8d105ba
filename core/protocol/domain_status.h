#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

// How one domain resolves now, as the daemon holds it.
//
// JSON: "name" and "addresses" required, "problem" only when present.
struct DomainStatus {
  std::string name;                    // lower case
  std::vector<IPv4Address> addresses;  // each once, ascending
  std::optional<std::string> problem;  // detail of a last lookup that failed

  JSONValue toJSON(JSONDates dates) const;
  static DomainStatus fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(name).add(addresses).add(problem); }
  friend bool operator==(const DomainStatus&, const DomainStatus&) = default;
};

}  // namespace pelorin
