#pragma once

#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/net/ipv4_network.h"

namespace pelorin {

// The flat direct-to-internet list: networks and domains as entered, in the
// user's order. The record neither trims, de-duplicates nor validates.
//
// JSON: {"addresses": [...], "domains": [...]}, both always written; absent
// or null lists read as empty.
struct DirectList {
  std::vector<std::string> addresses;
  std::vector<std::string> domains;

  bool empty() const { return addresses.empty() && domains.empty(); }

  JSONValue toJSON(JSONDates dates) const;
  static DirectList fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { hasher.add(addresses).add(domains); }
  friend bool operator==(const DirectList&, const DirectList&) = default;
};

// The texts that parse as IPv4 networks (a bare address is a /32; host bits
// refuse), in order, repeats kept.
std::vector<IPv4Network> validSubnets(const std::vector<std::string>& texts);

// The texts lower-cased that are valid domain names, in order, repeats kept.
// Nothing is trimmed.
std::vector<std::string> lowercasedValidDomains(const std::vector<std::string>& texts);

}  // namespace pelorin
