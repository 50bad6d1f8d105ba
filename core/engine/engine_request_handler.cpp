/*
 * Connects the daemon's socket sessions to the engine by wrapping its submit call in a
 * HelperRequestHandler.
 */
#include "core/engine/engine_request_handler.h"

#include "core/protocol/helper_request_handler.h"

namespace pelorin {

std::shared_ptr<DaemonRequestHandler> makeEngineRequestHandler(
    std::shared_ptr<TunnelEngine> engine) {
  // The lambda holds a shared pointer, so the engine lives at least as long as the handler.
  return std::make_shared<HelperRequestHandler>([engine = std::move(engine)](HelperRequest request,
                                                                             std::uint32_t peerUID,
                                                                             HelperReply reply) {
    engine->submit(std::move(request), peerUID, std::move(reply));
  });
}

}  // namespace pelorin
