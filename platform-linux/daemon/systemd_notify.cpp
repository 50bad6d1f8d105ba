#include "platform-linux/daemon/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace pelorin::SystemdNotify {

bool send(const std::string& state) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (!socket || !*socket) return false;
  // Keeps NOTIFY_SOCKET for the second notice.
  return ::sd_notify(0, state.c_str()) > 0;
}

}  // namespace pelorin::SystemdNotify
