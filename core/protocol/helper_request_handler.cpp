/*
 * Turns a frame body into a deferred daemon request: decoding happens at once, while submission
 * and the JSON form of the answer wait until start is called.
 */
#include "core/protocol/helper_request_handler.h"

#include <memory>

#include "core/protocol/helper_coding.h"

namespace pelorin {

std::optional<DaemonRequest> HelperRequestHandler::decode(const JSONValue& body,
                                                          std::uint32_t peerUID) {
  std::shared_ptr<HelperRequest> request;
  try {
    request = std::make_shared<HelperRequest>(HelperCoding::decode<HelperRequest>(body));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  DaemonRequest handed;
  handed.servedWhileStopping = request->isAnsweredAtOnce();
  // Good for one call, since it moves the request out of the shared holder.
  handed.start = [submit = submit_, request, peerUID](DaemonReply reply) {
    submit(std::move(*request), peerUID, [reply = std::move(reply)](HelperResponse response) {
      reply(HelperCoding::document(response));
    });
  };
  return handed;
}

}  // namespace pelorin
