/*
 * Asks one DNS server for a name's A records over UDP and reports what came of it as a DNSLookup.
 * A lookup runs straight through: draw an id, build the query, open and aim a socket, send, wait,
 * interpret. The lookup value is moved from step to step, and the step that ends it sets the
 * status. Calls share no state here, and the same id must reach both the query and the wait, since
 * it ties a reply to its question.
 */
#include "core/dns/dns_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <variant>

#include "core/base/file_descriptor.h"
#include "core/dns/dns_message.h"
#include "core/socket/sockets.h"
#include "core/text/l10n.h"

namespace pelorin::DNSClient {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceiveBuffer = 4096;
constexpr std::uint8_t kRcodeNameError = 3;

// A query id, uniform in 1-65535, from the system's random source.
std::uint16_t randomId() {
  while (true) {
    std::uint16_t id = 0;
    // A failed or short read from getrandom falls back to std::random_device, and a zero from
    // either source is drawn again.
    if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
      id = static_cast<std::uint16_t>(std::random_device{}());
    }
    if (id != 0) return id;
  }
}

// Ends the lookup with a socket failure: a time-out for ETIMEDOUT, else a
// network error; the detail is "operation: <system message>".
DNSLookup failed(DNSLookup lookup, const std::string& operation, int code) {
  lookup.status = code == ETIMEDOUT ? DNSLookup::Status::timeout : DNSLookup::Status::networkError;
  lookup.detail = Sockets::Failure(operation, code).text();
  return lookup;
}

// Why waiting for the reply ended without one.
struct ReceiveFailure {
  const char* operation;
  int code;
};

// Waits for the datagram that carries `id`; datagrams with another id are
// dropped without ending the wait.
std::variant<Bytes, ReceiveFailure> receiveReply(int socket, std::uint16_t id,
                                                 Clock::time_point deadline) {
  Bytes buffer(kReceiveBuffer);
  while (true) {
    // Recomputed each round from the fixed deadline, so dropped datagrams and interrupted calls
    // can't stretch the wait: with 2 s allowed and a stray at 0.5 s, the next poll gets about 1.5
    // s.
    const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd entry{socket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, Sockets::pollMilliseconds(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t count = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReceiveFailure{"recv", errno};
    }
    // The id is the first two bytes, high byte first: 0x12 0x34 gives 0x1234. A datagram under two
    // bytes holds no id, and leftover buffer bytes must not be compared in its place.
    if (count < 2 || ((buffer[0] << 8) | buffer[1]) != id) continue;
    buffer.resize(static_cast<std::size_t>(count));
    return buffer;
  }
  return ReceiveFailure{"timeout", ETIMEDOUT};
}

// Reads the reply into the lookup's status, addresses and TTL.
DNSLookup interpret(DNSLookup lookup, const Bytes& reply) {
  DNSMessage::Response response;
  try {
    response = DNSMessage::parseResponse(reply);
  } catch (const DNSMessage::DecodeError&) {
    // An undecodable reply takes the same path as a message without the response bit.
    response.isResponse = false;
  }
  if (!response.isResponse) {
    lookup.status = DNSLookup::Status::networkError;
    lookup.detail = tr("неразборчивый ответ DNS");
    return lookup;
  }
  if (response.rcode == kRcodeNameError) {
    lookup.status = DNSLookup::Status::nxdomain;
    return lookup;
  }
  if (response.rcode != 0) {
    lookup.status = DNSLookup::Status::serverFailure;
    lookup.detail = "rcode " + std::to_string(response.rcode);
    return lookup;
  }
  DNSMessage::Addresses found = DNSMessage::addresses(response, lookup.name);
  // A truncated reply counts as a failure only when it yields no address; otherwise what did
  // arrive is used.
  if (found.addresses.empty() && response.truncated) {
    lookup.status = DNSLookup::Status::serverFailure;
    lookup.detail = tr("ответ DNS обрезан (TC)");
    return lookup;
  }
  lookup.status = found.addresses.empty() ? DNSLookup::Status::noAddresses : DNSLookup::Status::ok;
  lookup.addresses = std::move(found.addresses);
  lookup.ttl = found.ttl;
  return lookup;
}

}  // namespace

DNSLookup query(const std::string& name, IPv4Address server, std::uint16_t port,
                const std::optional<std::string>& interfaceName, double timeoutSeconds) {
  DNSLookup lookup;
  lookup.name = name;
  lookup.server = server;

  const std::uint16_t id = randomId();
  const Bytes query = DNSMessage::makeQuery(id, name, DNSMessage::kTypeA, kPayloadSize);

  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    // errno is copied first, because building the strings for failed() may change it.
    const int error = errno;
    return failed(std::move(lookup), "socket", error);
  }
  if (interfaceName && !Sockets::bindToDevice(socket.get(), *interfaceName)) {
    const int error = errno;
    return failed(std::move(lookup), "SO_BINDTODEVICE " + *interfaceName, error);
  }
  sockaddr_in target = Sockets::inetAddress(server, port);
  // Connecting a UDP socket sends nothing: it makes the kernel pass on only datagrams from this
  // server and port, and lets a refused port surface as an error from recv.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    const int error = errno;
    return failed(std::move(lookup), "connect " + server.description(), error);
  }
  const ssize_t sent = ::send(socket.get(), query.data(), query.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(query.size())) {
    // A short send sets no errno, so a code is supplied.
    const int error = sent < 0 ? errno : EMSGSIZE;
    return failed(std::move(lookup), "send", error);
  }

  const auto deadline =
      Clock::now() + std::chrono::milliseconds(Sockets::pollMilliseconds(timeoutSeconds));
  const auto reply = receiveReply(socket.get(), id, deadline);
  socket.reset();
  if (const auto* failure = std::get_if<ReceiveFailure>(&reply)) {
    return failed(std::move(lookup), failure->operation, failure->code);
  }
  return interpret(std::move(lookup), std::get<Bytes>(reply));
}

}  // namespace pelorin::DNSClient
