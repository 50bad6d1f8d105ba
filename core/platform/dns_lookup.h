#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/enum_names.h"
#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

class JSONReader;

// The result of one DNS query, in a form that can be shown, logged and sent
// as JSON.
struct DNSLookup {
  enum class Status {
    ok,             // addresses found
    noAddresses,    // the server answered without A records for the name
    nxdomain,       // the name does not exist
    serverFailure,  // the server answered with an error, or an unusable truncated answer
    timeout,        // no answer before the deadline
    networkError,   // sending or receiving failed, or the reply was unreadable
  };

  std::string name;  // as the caller gave it
  IPv4Address server;
  Status status = Status::networkError;
  std::vector<IPv4Address> addresses;  // in answer order, each once
  std::optional<std::uint32_t> ttl;    // the smallest TTL of the records used
  std::optional<std::string> detail;   // a technical explanation of a failure

  // The server gave a definite answer (ok, noAddresses or nxdomain).
  bool answered() const;

  // One line for logs and status texts, in the current display language.
  std::string summary() const;

  // "name", "server", "status" and "addresses" always; "ttl" and "detail"
  // only when present.
  JSONValue toJSON(JSONDates dates) const;
  static DNSLookup fromJSON(const JSONReader& reader);

  friend bool operator==(const DNSLookup&, const DNSLookup&) = default;
};

template <>
struct EnumNames<DNSLookup::Status> {
  static constexpr std::array<std::string_view, 6> names{
      "ok", "noAddresses", "nxdomain", "serverFailure", "timeout", "networkError"};
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::DNSLookup> {
  std::size_t operator()(const pelorin::DNSLookup& lookup) const noexcept;
};
