/*
 * Wraps the C library's socket calls for interface binding, timed waits, TCP connecting and
 * address building. Time-outs in seconds pass through pollMilliseconds on their way to poll().
 * connectTCP builds on the other helpers: it binds, switches to non-blocking mode, connects and
 * then waits, reporting trouble as a Failure, while bindToDevice and waitReadable answer with a
 * plain bool.
 */
#include "core/socket/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace pelorin::Sockets {

namespace {

// The kernel's interface-name limit, terminator included.
constexpr std::size_t kInterfaceNameLimit = 16;
constexpr std::size_t kUnixPathLimit = sizeof(sockaddr_un::sun_path) - 1;  // 107

}  // namespace

Failure::Failure(std::string operation, int code)
    : std::runtime_error(operation + ": " + errorText(code)),
      operation_(std::move(operation)),
      code_(code) {}

std::string errorText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the message, which need not be in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

int pollMilliseconds(double seconds) {
  // Written as a negated test so that NaN, for which every ordered comparison is false, also gives
  // 0.
  if (!(seconds > 0)) return 0;
  const double milliseconds = std::trunc(seconds * 1000.0);
  // Checked while still a double, since converting a value beyond int's range is undefined: 1e12
  // seconds stops here, 1.9999 goes on as 1999.
  if (milliseconds >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(milliseconds);
}

bool bindToDevice(int socket, std::string_view interfaceName) {
  if (interfaceName.empty() || interfaceName.size() >= kInterfaceNameLimit) {
    errno = ENODEV;
    return false;
  }
  // The view need not be terminated, so the name is copied into zeroed storage; 15 bytes plus the
  // terminator just fill it.
  char name[kInterfaceNameLimit] = {};
  std::memcpy(name, interfaceName.data(), interfaceName.size());
  const auto length = static_cast<socklen_t>(interfaceName.size() + 1);
  return ::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, name, length) == 0;
}

bool waitReadable(int socket, double timeoutSeconds) {
  const int milliseconds = pollMilliseconds(timeoutSeconds);
  pollfd entry{socket, POLLIN, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return false;
  }
}

FileDescriptor connectTCP(IPv4Address address, std::uint16_t port,
                          const std::optional<std::string>& interfaceName, double timeoutSeconds) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket) throw Failure("socket", errno);
  // Binding comes before connect so that the handshake itself already leaves through the
  // interface.
  if (interfaceName && !bindToDevice(socket.get(), *interfaceName)) {
    throw Failure("SO_BINDTODEVICE " + *interfaceName, errno);
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);

  const sockaddr_in target = inetAddress(address, port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return socket;
  }
  if (errno != EINPROGRESS) throw Failure("connect", errno);

  pollfd entry{socket.get(), POLLOUT, 0};
  if (::poll(&entry, 1, pollMilliseconds(timeoutSeconds)) <= 0) throw Failure("timeout", ETIMEDOUT);

  // Writable means the attempt has ended, in success or in failure; SO_ERROR tells which.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) throw Failure("connect", error);
  return socket;
}

sockaddr_in inetAddress(IPv4Address address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = htonl(address.value);
  return result;
}

std::optional<sockaddr_un> unixAddress(std::string_view path) {
  if (path.size() > kUnixPathLimit) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed struct supplies the terminator: a path of 107 bytes leaves the last of the 108 at
  // zero.
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace pelorin::Sockets
