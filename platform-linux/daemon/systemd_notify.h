#pragma once

#include <string>

namespace pelorin::SystemdNotify {

// The service's two notices to systemd.
inline constexpr const char* kReady = "READY=1\nSTATUS=работает";
inline constexpr const char* kStopping = "STOPPING=1\nSTATUS=останавливается";

// Sends the newline-separated assignments to the service manager's notify
// socket (NOTIFY_SOCKET; "@" names an abstract socket) in one datagram.
// True when it went out whole; false without a socket or when it could not
// be sent. Keeps no state; any thread may call it.
bool send(const std::string& state);

}  // namespace pelorin::SystemdNotify
