#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace pelorin {

// The codes of daemon error frames.
namespace DaemonErrorCode {
inline constexpr std::string_view badFrame = "badFrame";
inline constexpr std::string_view unsupportedEnvelope = "unsupportedEnvelope";
inline constexpr std::string_view shuttingDown = "shuttingDown";
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view unauthorized = "unauthorized";
inline constexpr std::string_view frameTooLarge = "frameTooLarge";
inline constexpr std::string_view internal = "internal";
}  // namespace DaemonErrorCode

// Why the daemon refused a frame: a code from DaemonErrorCode and a sentence
// for the user, already in the language of the process that wrote it.
struct DaemonFrameError {
  std::string code;
  std::string message;

  // "code: message".
  std::string text() const { return code + ": " + message; }

  friend bool operator==(const DaemonFrameError&, const DaemonFrameError&) = default;
};

// The errors the daemon's own protocol layer sends, each with its message in
// the current language at the moment it is built.
namespace DaemonFrameErrors {
DaemonFrameError unreadableFrame();  // badFrame: not a JSON object with an id number
DaemonFrameError missingRequest();   // badFrame: the frame carries no request
DaemonFrameError unsupportedEnvelope(std::int64_t received);
DaemonFrameError shuttingDown();
DaemonFrameError busy();  // too many requests of one connection at once
DaemonFrameError frameTooLarge(std::int64_t maxLineBytes);
DaemonFrameError internal();  // a frame that could not be encoded
}  // namespace DaemonFrameErrors

// One message on the daemon's socket, in either direction. The request and
// the response travel as their JSON forms (objects with one case key); the
// request and response records read and write those forms themselves.
struct DaemonFrame {
  // The frame layer's version, written by every writer.
  static constexpr std::int64_t kEnvelopeVersion = 1;

  std::optional<std::uint64_t> id;  // pairs a reply with its request
  std::optional<std::int64_t> v;    // the envelope version
  std::optional<JSONValue> request;
  std::optional<JSONValue> response;
  std::optional<DaemonFrameError> error;

  // The frame with this id, v 1 and the error, nothing else.
  static DaemonFrame errorFrame(std::optional<std::uint64_t> id, std::string code,
                                std::string message);
  static DaemonFrame errorFrame(std::optional<std::uint64_t> id, DaemonFrameError error);
  // The reply to request `id` carrying `response`, v 1.
  static DaemonFrame reply(std::uint64_t id, JSONValue response);

  friend bool operator==(const DaemonFrame&, const DaemonFrame&) = default;
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::DaemonFrame> {
  std::size_t operator()(const pelorin::DaemonFrame& frame) const noexcept;
};
