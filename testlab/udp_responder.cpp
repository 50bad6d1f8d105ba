/*
 * Plays a UDP server whose replies come from a script function. The constructor binds a socket of
 * the given namespace and hands it to a ServerThread with answerOne, which takes in one datagram,
 * counts it and sends back what the script returns, if anything. The static functions make ready
 * scripts, from silence to DNS replies built out of the query.
 */
#include "testlab/udp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/socket/sockets.h"

namespace pelorin::testlab {

namespace {

// The end of the first question of a DNS query, or 12 when it cannot be found.
std::size_t questionEnd(const Bytes& query) {
  // Questions start behind the 12-byte header. For example.com the labels end at 12 + 8 + 4 = 24,
  // and the result is 29.
  std::size_t offset = 12;
  while (offset < query.size() && query[offset] != 0) {
    // The top two bits set mean a compression pointer or a reserved form, not a label length.
    if ((query[offset] & 0xC0) != 0) return 12;
    offset += 1 + query[offset];
  }
  offset += 1 + 4;  // the zero byte, type and class
  // Also catches a name that ran off the end, since the offset is then past the size.
  return offset <= query.size() ? offset : 12;
}

}  // namespace

ScriptedUdpResponder::ScriptedUdpResponder(const NetworkNamespace& space, IPv4Address address,
                                           std::uint16_t port, Script script)
    : socket_(space.socket(AF_INET, SOCK_DGRAM)), script_(std::move(script)) {
  const sockaddr_in local = Sockets::inetAddress(address, port);
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
  }
  // Comes last because answerOne uses the bound socket and the script.
  thread_ = std::make_unique<ServerThread>(socket_.get(), [this] { answerOne(); });
}

void ScriptedUdpResponder::answerOne() {
  Bytes datagram(65536);
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  const ssize_t count = ::recvfrom(socket_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&peer), &peerLength);
  if (count < 0) return;
  datagram.resize(static_cast<std::size_t>(count));
  // Counted before the script is asked, so unanswered datagrams count too.
  ++received_;
  if (auto reply = script_(datagram)) {
    ::sendto(socket_.get(), reply->data(), reply->size(), 0,
             reinterpret_cast<const sockaddr*>(&peer), peerLength);
  }
}

ScriptedUdpResponder::Script ScriptedUdpResponder::silence() {
  return [](const Bytes&) { return std::nullopt; };
}

ScriptedUdpResponder::Script ScriptedUdpResponder::dnsResponseCode(int rcode) {
  return [rcode](const Bytes& query) -> std::optional<Bytes> {
    if (query.size() < 12) return std::nullopt;
    const std::size_t end = questionEnd(query);
    Bytes reply(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(end));
    reply[2] |= 0x80;
    reply[3] = static_cast<std::uint8_t>((reply[3] & 0xF0) | (rcode & 0x0F));
    reply[4] = 0;
    // Claims a question only when one was copied, so the header matches the body.
    reply[5] = end > 12 ? 1 : 0;
    // Clears the answer, authority and additional counts; an EDNS query would otherwise leave a
    // count for a record that was not copied.
    std::memset(reply.data() + 6, 0, 6);
    return reply;
  };
}

ScriptedUdpResponder::Script ScriptedUdpResponder::idThen(Bytes rest) {
  return [rest](const Bytes& query) -> std::optional<Bytes> {
    if (query.size() < 2) return std::nullopt;
    Bytes reply{query[0], query[1]};
    reply.insert(reply.end(), rest.begin(), rest.end());
    return reply;
  };
}

ScriptedUdpResponder::Script ScriptedUdpResponder::fixed(Bytes reply) {
  return [reply](const Bytes&) { return reply; };
}

}  // namespace pelorin::testlab
