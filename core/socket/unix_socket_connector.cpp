/*
 * Opens a stream socket to a path and hands the connected descriptor to a new UnixLineConnection.
 * The one-argument form runs the other in blocking mode and turns its Failure into null. With a
 * time-out the descriptor is non-blocking while connecting, so a full listener queue shows as
 * EAGAIN and can be retried.
 */
#include "core/socket/unix_socket_connector.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/socket/sockets.h"

namespace pelorin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQueueFullRetry = std::chrono::milliseconds(20);

int connectTo(int socket, const sockaddr_un& address) {
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

std::shared_ptr<LineChannel> UnixSocketConnector::connect(const std::string& path) {
  try {
    return connect(path, std::nullopt);
  } catch (const Sockets::Failure&) {
    return nullptr;
  }
}

std::shared_ptr<UnixLineConnection> UnixSocketConnector::connect(
    const std::string& path, std::optional<double> timeoutSeconds) {
  const auto address = Sockets::unixAddress(path);
  if (!address) throw Sockets::Failure("path", ENAMETOOLONG);

  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) throw Sockets::Failure("socket", errno);
  const int flags = ::fcntl(socket.get(), F_GETFL);
  // Built before connecting, so that the concatenation cannot change errno between the failed call
  // and its reading.
  const std::string operation = "connect " + path;

  if (!timeoutSeconds) {
    if (connectTo(socket.get(), *address) != 0) throw Sockets::Failure(operation, errno);
    return std::make_shared<UnixLineConnection>(std::move(socket));
  }

  const auto start = Clock::now();
  ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
  const auto deadline =
      start + std::chrono::milliseconds(Sockets::pollMilliseconds(*timeoutSeconds));
  while (connectTo(socket.get(), *address) != 0) {
    const int error = errno;
    if (error != EAGAIN && error != EINTR) throw Sockets::Failure(operation, error);
    // Checked after an attempt, so even a zero time-out tries once. The last pause may end some 20
    // ms past the deadline, and a connect that then succeeds still counts.
    if (Clock::now() > deadline) throw Sockets::Failure(operation, ETIMEDOUT);
    if (error == EAGAIN) std::this_thread::sleep_for(kQueueFullRetry);
  }
  ::fcntl(socket.get(), F_SETFL, flags);
  // The old flags are back by now, so both modes hand over a blocking descriptor.
  return std::make_shared<UnixLineConnection>(std::move(socket));
}

}  // namespace pelorin
