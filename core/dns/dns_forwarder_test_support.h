#pragma once

// What the DNS relay's tests share: the scaled-down timing, the loopback
// addresses of the scripted servers, a relay started on a free port, and
// clients that ask over UDP and TCP and time the reply.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_descriptor.h"
#include "core/dns/dns_forwarder.h"
#include "core/dns/dns_message.h"
#include "core/socket/sockets.h"
#include "testlab/dns/scripted_dns_upstream.h"
#include "testlab/dnsmasq_server.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/veth_pair.h"
#include "testlab/wait_until.h"

namespace pelorin::dns_forwarder_test {

using Behaviour = testlab::ScriptedDNSUpstream::Behaviour;
using Clock = std::chrono::steady_clock;

inline const IPv4Address kLoopback = *IPv4Address::parse("127.0.0.1");
inline const IPv4Address kServerA = *IPv4Address::parse("127.0.0.2");
inline const IPv4Address kServerB = *IPv4Address::parse("127.0.0.3");
inline const IPv4Address kDirectServer = *IPv4Address::parse("127.0.0.4");

// Every time in these tests is a multiple of this: large enough that a
// loaded machine (sanitizers, parallel tests, two cores) keeps the order of
// events apart, small enough that time-outs are reached quickly.
inline constexpr double kTick = 0.25;

// The daemon's timing scaled down: every time-out is reached quickly.
inline DNSForwarderTiming scaledTiming() {
  DNSForwarderTiming timing;
  timing.secondQuery = 1.0 * kTick;
  timing.repeatAll = 2.0 * kTick;
  timing.deadline = 4.4 * kTick;
  timing.tcpConnect = 1.9 * kTick;
  timing.tcpBudget = 5.0 * kTick;
  timing.tcpIdle = 6.2 * kTick;
  timing.slowAfter = 1.25 * kTick;
  timing.maxInFlight = 4;
  timing.maxTCP = 2;
  return timing;
}

inline double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Reply {
  Bytes bytes;
  double seconds = 0;
  std::uint8_t rcode() const { return bytes[3] & 0x0F; }
  bool truncated() const { return (bytes[2] & 0x02) != 0; }
  DNSMessage::Response response() const { return DNSMessage::parseResponse(bytes); }
  // The TTL of the first answer: the scripted servers tell themselves apart by it.
  std::optional<std::uint32_t> firstTTL() const {
    auto parsed = response();
    if (parsed.answers.empty()) return std::nullopt;
    return parsed.answers.front().ttl;
  }
};

// Sends raw bytes over UDP and waits for one reply.
inline std::optional<Reply> udpExchange(IPv4Address address, std::uint16_t port,
                                        const Bytes& message, double limit = 2.0) {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in target = Sockets::inetAddress(address, port);
  ::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  auto start = Clock::now();
  ::send(socket.get(), message.data(), message.size(), 0);
  if (!Sockets::waitReadable(socket.get(), limit)) return std::nullopt;
  Bytes buffer(65535);
  ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(got));
  return Reply{std::move(buffer), since(start)};
}

inline std::optional<Reply> udpAsk(std::uint16_t port, const std::string& name,
                                   std::uint16_t type = DNSMessage::kTypeA,
                                   IPv4Address at = kLoopback) {
  return udpExchange(at, port, DNSMessage::makeQuery(0x1234, name, type, 1232));
}

// One query over TCP, framed.
inline std::optional<Reply> tcpAsk(std::uint16_t port, const std::string& name,
                                   IPv4Address at = kLoopback, double limit = 2.0) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in target = Sockets::inetAddress(at, port);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
    return std::nullopt;
  Bytes query = DNSMessage::makeQuery(0x4321, name, DNSMessage::kTypeA, 1232);
  Bytes framed;
  DNSMessage::appendUInt16(framed, static_cast<std::uint16_t>(query.size()));
  framed.insert(framed.end(), query.begin(), query.end());
  auto start = Clock::now();
  ::send(socket.get(), framed.data(), framed.size(), MSG_NOSIGNAL);
  Bytes received;
  while (true) {
    double left = limit - since(start);
    if (left <= 0 || !Sockets::waitReadable(socket.get(), left)) return std::nullopt;
    std::uint8_t chunk[4096];
    ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    received.insert(received.end(), chunk, chunk + got);
    if (received.size() >= 2) {
      std::size_t length = static_cast<std::size_t>((received[0] << 8) | received[1]);
      if (received.size() >= 2 + length) {
        return Reply{
            Bytes(received.begin() + 2, received.begin() + 2 + static_cast<std::ptrdiff_t>(length)),
            since(start)};
      }
    }
  }
}

inline testlab::ScriptedDNSUpstream::Script always(Behaviour behaviour) {
  return [behaviour](const std::string&) { return behaviour; };
}

inline Behaviour answerWithTTL(std::uint32_t ttl) {
  Behaviour behaviour;
  behaviour.ttl = ttl;
  return behaviour;
}

inline Behaviour silent() {
  Behaviour behaviour;
  behaviour.kind = Behaviour::Kind::silent;
  return behaviour;
}

inline Behaviour rcode(int code) {
  Behaviour behaviour;
  behaviour.rcode = code;
  return behaviour;
}

struct Forwarder {
  explicit Forwarder(DNSForwarderTiming timing = scaledTiming(), bool allowLoopback = true)
      : relay(kLoopback, 0, timing, allowLoopback) {
    auto failure = relay.start();
    EXPECT_FALSE(failure) << *failure;
  }
  std::uint16_t port() const { return relay.boundPort(); }

  DNSForwarder relay;
};

inline DNSUpstream upstreamOf(std::vector<const testlab::ScriptedDNSUpstream*> servers,
                              std::string interface = "") {
  DNSUpstream upstream;
  for (const auto* server : servers) upstream.servers.push_back(server->address());
  upstream.port = servers.empty() ? 53 : servers.front()->port();
  upstream.interface = std::move(interface);
  return upstream;
}

// The scripted servers listen on one port each; a row with two servers
// needs both on the same port number.
inline std::uint16_t freePortOnBoth() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    FileDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at = Sockets::inetAddress(kServerA, 0);
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&at), &length);
    std::uint16_t port = ntohs(at.sin_port);
    FileDescriptor other(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in b = Sockets::inetAddress(kServerB, port);
    if (::bind(other.get(), reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) return port;
  }
  return 0;
}

}  // namespace pelorin::dns_forwarder_test
