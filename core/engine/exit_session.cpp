#include "core/engine/exit_session.h"

namespace pelorin {

ExitSession::ExitSession(ExitProfile profile) : id(profile.id), profile(std::move(profile)) {}

void ExitSession::cancelRetry() {
  if (retryWork) retryWork->cancel();
  retryWork.reset();
  retryAt.reset();
  pendingAction.reset();
}

std::string ExitSession::dnsServersText() const {
  std::string text;
  for (const IPv4Address& server : profile.dnsServerAddresses()) {
    if (!text.empty()) text += ", ";
    text += server.description();
  }
  return text;
}

}  // namespace pelorin
