#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/hasher.h"

namespace pelorin {

struct ExitImport;

// Why a pasted exit code or WireGuard text could not be taken.
struct ExitImportParseError {
  enum class Kind : std::uint8_t {
    empty,               // nothing but white space and line breaks
    unrecognized,        // neither a readable exit code nor a WireGuard configuration
    unsupportedVersion,  // an exit code of another format version (`version`)
    invalid,             // read, but fields failed the checks (`messages`, in check order)
  };

  Kind kind = Kind::empty;
  std::int64_t version = 0;           // for unsupportedVersion
  std::vector<std::string> messages;  // for invalid

  static ExitImportParseError empty() { return {Kind::empty, 0, {}}; }
  static ExitImportParseError unrecognized() { return {Kind::unrecognized, 0, {}}; }
  static ExitImportParseError unsupportedVersion(std::int64_t version) {
    return {Kind::unsupportedVersion, version, {}};
  }
  static ExitImportParseError invalid(std::vector<std::string> messages) {
    return {Kind::invalid, 0, std::move(messages)};
  }

  // The user's text in the current language; an `invalid` error gives its
  // messages one per line.
  std::string message() const;

  friend bool operator==(const ExitImportParseError&, const ExitImportParseError&) = default;
};

// An import either gives exit settings or one error; never part of them.
using ExitImportResult = std::variant<ExitImport, ExitImportParseError>;

// Exit settings read from an exit code (the system's own small JSON object
// tagged "pelorin-wg") or from an ordinary WireGuard client configuration.
// Not yet a profile: the exit draft made from it gives it an id and the
// profile defaults.
struct ExitImport {
  using ParseError = ExitImportParseError;

  std::string endpointHost;
  std::int64_t endpointPort = 0;
  std::string serverPublicKey;
  std::optional<std::string> clientPrivateKey;  // none when the source carries none
  std::string presharedKey;                     // empty when none
  std::string address;                          // the client's tunnel address, without prefix
  std::vector<std::string> dnsServers;
  std::int64_t mtu = 1360;
  bool masked = true;
  std::vector<std::string> excludedRoutes;  // networks to keep out of the tunnel ("a.b.c.d/n")
  std::string name;                         // a suggested connection name, or empty

  // Reads either kind of text and checks the fields: the one entry the rest
  // of the system uses. A text that starts with "{" is only ever an exit
  // code; one that mentions "[Interface]" is a WireGuard text. One leading
  // byte-order mark is dropped first.
  static ExitImportResult parse(std::string_view text);
  // The exit code reader: the JSON object with its defaults, unchecked.
  static ExitImportResult parseRecord(std::string_view text);
  // The WireGuard text reader, unchecked. A text with more than one [Peer]
  // section is refused: an exit has exactly one server.
  static ExitImportResult parseWireGuard(std::string_view text);

  // The field checks, in order; empty when the import is acceptable.
  static std::vector<std::string> issues(const ExitImport& import);

  void hashInto(Hasher& hasher) const {
    hasher.add(endpointHost)
        .add(endpointPort)
        .add(serverPublicKey)
        .add(clientPrivateKey)
        .add(presharedKey);
    hasher.add(address).add(dnsServers).add(mtu).add(masked).add(excludedRoutes).add(name);
  }
  friend bool operator==(const ExitImport&, const ExitImport&) = default;
};

}  // namespace pelorin
