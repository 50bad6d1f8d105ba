#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json/json_value.h"

namespace pelorin {

// Delivers the response to one request: the response's JSON form (an object
// with one case key, such as {"ok":{}}). Called exactly once, on any thread.
using DaemonReply = std::function<void(JSONValue response)>;

// A request that the daemon's records have read, ready to be handed on.
struct DaemonRequest {
  // `hello` and `snapshot`: still served while the service stops.
  bool servedWhileStopping = false;
  // Hands the request to the daemon; it must call the reply exactly once,
  // before it returns or later.
  std::function<void(DaemonReply reply)> start;
};

// What the daemon plugs into its sessions: reads the request body of a frame
// (its JSON object under "request") into the daemon's own request record.
// The daemon's one is HelperRequestHandler (helper_request_handler.h).
class DaemonRequestHandler {
 public:
  virtual ~DaemonRequestHandler() = default;

  // None when the body names a request this daemon does not know or has a
  // wrong form; the session then answers with a failure reply. `peerUID` is
  // the user id of the connection's peer: the request acts for that user.
  // Called on the connection's thread.
  virtual std::optional<DaemonRequest> decode(const JSONValue& body, std::uint32_t peerUID) = 0;
};

// The JSON form of the response `failure` with its message.
inline JSONValue failureResponse(std::string message) {
  JSONValue payload = JSONValue::object();
  payload["_0"] = std::move(message);
  JSONValue response = JSONValue::object();
  response["failure"] = std::move(payload);
  return response;
}

}  // namespace pelorin
