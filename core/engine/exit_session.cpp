/*
 * Carries an exit's profile into a session, drops its pending retry and lists its DNS servers as
 * text.
 */
#include "core/engine/exit_session.h"

#include "core/base/text_joining.h"

namespace pelorin {

ExitSession::ExitSession(ExitProfile profile) : id(profile.id), profile(std::move(profile)) {}

// Safe to repeat: with nothing scheduled it changes nothing.
void ExitSession::cancelRetry() {
  if (retryWork) retryWork->cancel();
  retryWork.reset();
  retryAt.reset();
  pendingAction.reset();
}

std::string ExitSession::dnsServersText() const {
  return joinText(profile.dnsServerAddresses(), ", ",
                  [](const IPv4Address& server) { return server.description(); });
}

}  // namespace pelorin
