#pragma once

#include <netinet/in.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/file_descriptor.h"
#include "core/net/ipv4_address.h"

namespace pelorin::Sockets {

// A failed socket operation: the words naming it (sometimes followed by an
// interface name or a path) and the system error number. Its text is
// "operation: <the C library's message for code>".
class Failure : public std::runtime_error {
 public:
  Failure(std::string operation, int code);

  const std::string& operation() const { return operation_; }
  int code() const { return code_; }
  std::string text() const { return what(); }

  friend bool operator==(const Failure& a, const Failure& b) {
    return a.operation_ == b.operation_ && a.code_ == b.code_;
  }

 private:
  std::string operation_;
  int code_;
};

// The C library's message for an error number (strerror, thread-safe).
std::string errorText(int code);

// A time-out in seconds as the whole milliseconds poll() takes: negative
// (and NaN) counts as 0, larger than a signed 32-bit count is cut to it.
int pollMilliseconds(double seconds);

// Binds the socket to one network interface, so that its traffic leaves
// through it whatever the routing table says. An empty name, or one of 16
// bytes or more, answers no with errno ENODEV without a system call.
bool bindToDevice(int socket, std::string_view interfaceName);

// Yes when the socket became readable, or reports an error or hang-up,
// within the time-out. Interrupted waits are repeated.
bool waitReadable(int socket, double timeoutSeconds);

// Opens a TCP connection from the given interface (or any), waiting at most
// the time-out. The socket returned is non-blocking. Throws Failure:
// "socket", "SO_BINDTODEVICE <interface>", "connect", or "timeout" (110).
FileDescriptor connectTCP(IPv4Address address, std::uint16_t port,
                          const std::optional<std::string>& interfaceName, double timeoutSeconds);

// The IPv4 socket address of an address and a port.
sockaddr_in inetAddress(IPv4Address address, std::uint16_t port);

// The Unix socket address of a path; nothing when the path has more than
// 107 bytes. It is always passed to connect() at its full size.
std::optional<sockaddr_un> unixAddress(std::string_view path);

}  // namespace pelorin::Sockets
