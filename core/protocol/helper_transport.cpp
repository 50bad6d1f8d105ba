/*
 * Turns the callback-based send into a blocking call; the promise is shared because a
 * std::function needs a copyable target and a promise is move-only.
 */
#include "core/protocol/helper_transport.h"

#include <future>
#include <memory>

namespace pelorin {

HelperTransportResult HelperTransport::sendAndWait(HelperRequest request) {
  auto promise = std::make_shared<std::promise<HelperTransportResult>>();
  auto result = promise->get_future();
  send(std::move(request),
       [promise](HelperTransportResult outcome) { promise->set_value(std::move(outcome)); });
  return result.get();
}

}  // namespace pelorin
