#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"

namespace pelorin {

// Why a request got no response: a text for the user and, when the daemon
// refused the frame itself, its error code ("busy", "unauthorized"...). A
// connection that could not be made carries "unauthorized" when the socket
// refused the user and `notRunning` when no service listens, so callers never
// have to read the text, whose language may change.
struct HelperTransportFailure {
  static constexpr std::string_view notRunning = "notRunning";

  std::string description;
  std::optional<std::string> code;

  friend bool operator==(const HelperTransportFailure&, const HelperTransportFailure&) = default;
};

// The daemon's response, or why there is none. A `failure` response is a
// response: the daemon answered.
using HelperTransportResult = std::variant<HelperResponse, HelperTransportFailure>;

// How a client reaches the daemon: one request in, one result out.
class HelperTransport {
 public:
  using Completion = std::function<void(HelperTransportResult result)>;

  virtual ~HelperTransport() = default;

  // Sends the request and calls `done` exactly once, on any thread, with the
  // response or the failure. Returns without waiting for the daemon.
  virtual void send(HelperRequest request, Completion done) = 0;

  // Sends and waits on the calling thread for the result (never call it
  // from the thread that delivers results).
  HelperTransportResult sendAndWait(HelperRequest request);
};

}  // namespace pelorin
