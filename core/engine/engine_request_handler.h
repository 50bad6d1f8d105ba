#pragma once

#include <memory>

#include "core/engine/tunnel_engine.h"
#include "core/protocol/daemon_request_handler.h"

namespace pelorin {

// What the daemon plugs into its socket sessions: frames read as typed
// requests and handed to the engine's `submit`, the answers written back.
std::shared_ptr<DaemonRequestHandler> makeEngineRequestHandler(
    std::shared_ptr<TunnelEngine> engine);

}  // namespace pelorin
