// Bodies of the site's sync replies: a blob, or the problem of a failed
// request under any status; reading them never crashes and a failure is
// always one of the transport's errors.

#include <cstdint>
#include <cstdlib>

#include "core/sync/sync_http_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  const Bytes body(data, data + size);
  try {
    (void)SyncHTTPTransport::parseBlob(body);
  } catch (const SyncServerError& error) {
    if (error.kind() != SyncServerError::Kind::server) std::abort();
  }
  const int status = size > 0 ? 300 + data[0] % 250 : 0;
  const SyncServerError error = SyncHTTPTransport::mapFailure(status, body);
  if (error.message().empty() && error.kind() != SyncServerError::Kind::signedOut &&
      error.kind() != SyncServerError::Kind::rejected &&
      error.kind() != SyncServerError::Kind::server)
    std::abort();
  return 0;
}
