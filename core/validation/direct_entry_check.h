#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/net/ipv4_network.h"

namespace pelorin {

// Why a typed direct entry was refused, in the current language.
struct DirectEntryProblem {
  std::string message;
  friend bool operator==(const DirectEntryProblem&, const DirectEntryProblem&) = default;
};

// The check of one line the user typed into an own direct set: an IPv4
// address, a network or a domain name, in one canonical form, or a message
// saying what is wrong with it.
namespace DirectEntryCheck {

enum class Kind : std::uint8_t { network, domain };

// An accepted entry: a network as `IPv4Network::description` writes it (a
// single address bare), a domain as its lower-case host name.
struct Accepted {
  std::string text;
  Kind kind;
  friend bool operator==(const Accepted&, const Accepted&) = default;
};

struct Outcome {
  std::variant<Accepted, DirectEntryProblem> value;

  const Accepted* accepted() const { return std::get_if<Accepted>(&value); }
  const DirectEntryProblem* problem() const { return std::get_if<DirectEntryProblem>(&value); }
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Checks one text (trimmed of white space and line breaks first).
Outcome check(std::string_view text);

// Whether a network may go direct at all: no wider than /8, and its own
// address not 0.0.0.0, 255.255.255.255, loopback, multicast or link-local.
// Private and reserved ranges are allowed.
bool isAllowedNetwork(IPv4Network network);

}  // namespace DirectEntryCheck
}  // namespace pelorin
