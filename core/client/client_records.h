#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/uuid.h"
#include "core/protocol/helper_info.h"

namespace pelorin {

// The state of the agent's link to the service.
struct HelperLink {
  enum class Kind : std::uint8_t {
    ready,         // `hello` answered with our protocol; snapshots are asked for
    unreachable,   // the last exchange failed; `text` says why
    incompatible,  // the service speaks another protocol; `text` asks to update
    connecting,    // nothing has finished yet, or a reconnection was asked for
  };

  Kind kind = Kind::connecting;
  std::optional<HelperInfo> info;  // for `ready`
  std::string text;                // for `unreachable` and `incompatible`

  static HelperLink ready(HelperInfo info) { return {Kind::ready, std::move(info), {}}; }
  static HelperLink unreachable(std::string text) {
    return {Kind::unreachable, std::nullopt, std::move(text)};
  }
  static HelperLink incompatible(std::string text) {
    return {Kind::incompatible, std::nullopt, std::move(text)};
  }
  static HelperLink connecting() { return {}; }

  bool isReady() const { return kind == Kind::ready; }
  friend bool operator==(const HelperLink&, const HelperLink&) = default;
};

// A message for the user, already in the user's language.
struct ClientNotice {
  enum class Kind : std::uint8_t { info, warning, error };

  UUID id;
  Kind kind = Kind::info;
  std::string text;

  friend bool operator==(const ClientNotice&, const ClientNotice&) = default;
};

// A failure the client reports to its caller: the message is the whole text
// for the user.
struct ClientFailure {
  std::string message;
  friend bool operator==(const ClientFailure&, const ClientFailure&) = default;
};

// What became of a request sent with PelorinClient::send.
struct SendOutcome {
  enum class Kind : std::uint8_t {
    refused,      // the service answered `failure`; `text` is its text as it came
    unreachable,  // the transport failed; `text` says why
    accepted,     // any other answer
  };

  Kind kind = Kind::accepted;
  std::string text;

  static SendOutcome refused(std::string text) { return {Kind::refused, std::move(text)}; }
  static SendOutcome unreachable(std::string text) { return {Kind::unreachable, std::move(text)}; }
  static SendOutcome accepted() { return {}; }
  friend bool operator==(const SendOutcome&, const SendOutcome&) = default;
};

}  // namespace pelorin
