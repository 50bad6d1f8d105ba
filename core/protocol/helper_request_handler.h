#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/json/json_value.h"
#include "core/protocol/daemon_request_handler.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"

namespace pelorin {

// Delivers the daemon's answer to one request. Called exactly once.
using HelperReply = std::function<void(HelperResponse response)>;

// The daemon's request entry: takes a request, the user id of the peer that
// sent it and its reply callback, returns at once and answers exactly once,
// now or later, on any thread.
using HelperSubmit =
    std::function<void(HelperRequest request, std::uint32_t peerUID, HelperReply reply)>;

// Plugs the typed requests and responses into the daemon's sessions: a
// frame's body is read as a HelperRequest (a body that is not one is a
// request this daemon does not know) and handed to `submit`; its response is
// written back in the protocol's JSON form.
class HelperRequestHandler : public DaemonRequestHandler {
 public:
  explicit HelperRequestHandler(HelperSubmit submit) : submit_(std::move(submit)) {}

  std::optional<DaemonRequest> decode(const JSONValue& body, std::uint32_t peerUID) override;

 private:
  HelperSubmit submit_;
};

}  // namespace pelorin
