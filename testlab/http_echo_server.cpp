/*
 * Listens on a socket made in the given namespace and answers connections from a server thread.
 * For each connection serveOne reads the head, splits the request line, asks the responder for a
 * body, sends the reply and then stores the request. The stored list is shared with the test's
 * thread and guarded by the lock.
 */
#include "testlab/http_echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/socket/sockets.h"

namespace pelorin::testlab {

namespace {

constexpr std::size_t kHeadLimit = 64 * 1024;
// Bounds each wait for more bytes, not the reading of the whole head.
constexpr int kReadWaitMilliseconds = 2000;

// Reads until the blank line that ends the head, or gives up.
std::string readHead(int socket) {
  std::string head;
  char chunk[1024];
  // The size is tested before each read, so the head can pass the limit by less than one chunk.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeadLimit) {
    pollfd entry{socket, POLLIN, 0};
    if (::poll(&entry, 1, kReadWaitMilliseconds) <= 0) break;
    const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
    if (count <= 0) break;
    head.append(chunk, static_cast<std::size_t>(count));
  }
  return head;
}

void sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a client that has already closed would end the whole test process with
    // SIGPIPE.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

HttpEchoServer::HttpEchoServer(const NetworkNamespace& space, IPv4Address address,
                               std::uint16_t port, Responder responder)
    : listener_(space.socket(AF_INET, SOCK_STREAM)), responder_(std::move(responder)) {
  // Lets a new server bind the port while old connections to it are still in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in local = Sockets::inetAddress(address, port);
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    throw std::runtime_error(std::string("HTTP server: ") + std::strerror(errno));
  }
  // Started last, when the socket is listening and the members serveOne uses are built.
  thread_ = std::make_unique<ServerThread>(listener_.get(), [this] { serveOne(); });
}

void HttpEchoServer::serveOne() {
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  FileDescriptor connection(
      ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
  if (!connection) return;

  HttpRequest request;
  request.head = readHead(connection.get());
  request.peer = IPv4Address{ntohl(peer.sin_addr.s_addr)};
  const std::string requestLine = request.head.substr(0, request.head.find("\r\n"));
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace != std::string::npos) {
    request.method = requestLine.substr(0, firstSpace);
    // For "GET /ip HTTP/1.1" the spaces are at 3 and 7, so the target is the 3 characters from 4.
    // Without a second space, substr takes the rest of the line.
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  }

  const std::string body = responder_(request);
  sendAll(connection.get(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body);
  // Taken after the responder and the sending, so a slow reply does not block requests().
  std::lock_guard guard(lock_);
  requests_.push_back(std::move(request));
}

std::vector<HttpRequest> HttpEchoServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

HttpEchoServer::Responder HttpEchoServer::echoPeerAddress() {
  return [](const HttpRequest& request) { return request.peer.description() + "\n"; };
}

HttpEchoServer::Responder HttpEchoServer::fixedBody(std::string body) {
  return [body](const HttpRequest&) { return body; };
}

}  // namespace pelorin::testlab
