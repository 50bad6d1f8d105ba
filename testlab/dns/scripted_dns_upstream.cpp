/*
 * Answers DNS queries over UDP and TCP from a single thread, as a script decides for each name.
 * The constructor binds both sockets and starts run(), which cuts the input into queries and
 * passes them to handle(). That counts the query, asks the script for a behaviour and queues the
 * finished reply with its due time; a later pass of the loop sends it. The queue and the
 * connections belong to that thread until the destructor has joined it, while the counters are
 * also read by callers and need lock_.
 */
#include "testlab/dns/scripted_dns_upstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/dns/dns_message.h"
#include "core/socket/sockets.h"

namespace pelorin::testlab {

namespace {

double upstreamNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes each label behind its length byte and ends with a zero: "a.test" becomes 1, "a", 4,
// "test", 0. An empty name gives the lone zero of the root.
void appendName(Bytes& message, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    message.push_back(static_cast<std::uint8_t>(dot - start));
    message.insert(message.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                   name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  message.push_back(0);
}

// DNS over TCP puts a two-byte length before each message. MSG_NOSIGNAL keeps a peer that has
// already closed from ending the process with SIGPIPE.
void sendFramed(int fd, const Bytes& reply) {
  Bytes framed;
  DNSMessage::appendUInt16(framed, static_cast<std::uint16_t>(reply.size()));
  framed.insert(framed.end(), reply.begin(), reply.end());
  (void)::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
}

}  // namespace

// The query must hold the twelve-byte header, the question name and the type after it, because the
// bytes are indexed directly.
Bytes ScriptedDNSUpstream::reply(const Bytes& query, const Behaviour& behaviour, bool overTCP) {
  DNSMessage::NameAt question = DNSMessage::readName(query, 12);
  std::string name = DNSMessage::canonicalName(question.name);
  std::uint16_t type =
      static_cast<std::uint16_t>((query[question.end] << 8) | query[question.end + 1]);
  Bytes result;
  std::uint16_t id = static_cast<std::uint16_t>((query[0] << 8) | query[1]);
  if (behaviour.kind == Behaviour::Kind::wrongID) id = static_cast<std::uint16_t>(id ^ 0x5A5A);
  DNSMessage::appendUInt16(result, id);
  bool truncated = behaviour.truncated && !overTCP;
  // 0x8180 marks a response with recursion desired and available; 0x0200 is the truncation bit.
  // Response code 3 gives 0x8183, and a truncated reply with code 0 gives 0x8380.
  std::uint16_t flags =
      static_cast<std::uint16_t>(0x8180 | (truncated ? 0x0200 : 0) | (behaviour.rcode & 0x0F));
  DNSMessage::appendUInt16(result, flags);
  DNSMessage::appendUInt16(result, 1);
  bool answers = behaviour.rcode == 0 && !truncated && type == DNSMessage::kTypeA;
  // Must equal the number of records written below: two addresses behind a CNAME make 3. A
  // question of another type, such as AAAA, gets a reply with no records.
  int count = answers ? behaviour.addresses + (behaviour.cname ? 1 : 0) : 0;
  DNSMessage::appendUInt16(result, static_cast<std::uint16_t>(count));
  DNSMessage::appendUInt16(result, 0);
  DNSMessage::appendUInt16(result, 0);
  std::string asked = behaviour.kind == Behaviour::Kind::wrongQuestion ? "other." + name : name;
  appendName(result, asked);
  DNSMessage::appendUInt16(result, type);
  DNSMessage::appendUInt16(result, 1);
  if (!answers) return result;
  std::string owner = name;
  if (behaviour.cname) {
    appendName(result, name);
    DNSMessage::appendUInt16(result, DNSMessage::kTypeCNAME);
    DNSMessage::appendUInt16(result, 1);
    // The TTLs differ on purpose of telling records apart: with ttl 300 the CNAME carries 400 and
    // the addresses 300, 301 and so on.
    DNSMessage::appendUInt32(result, behaviour.ttl + 100);
    Bytes target;
    appendName(target, *behaviour.cname);
    DNSMessage::appendUInt16(result, static_cast<std::uint16_t>(target.size()));
    result.insert(result.end(), target.begin(), target.end());
    owner = *behaviour.cname;
  }
  for (int index = 0; index < behaviour.addresses; ++index) {
    appendName(result, owner);
    DNSMessage::appendUInt16(result, DNSMessage::kTypeA);
    DNSMessage::appendUInt16(result, 1);
    DNSMessage::appendUInt32(result, behaviour.ttl + static_cast<std::uint32_t>(index));
    DNSMessage::appendUInt16(result, 4);
    // The index goes into the last octet only, so at most 255 addresses fit before it spills into
    // the next one.
    DNSMessage::appendUInt32(
        result, (198u << 24) | (51u << 16) | (100u << 8) | static_cast<std::uint32_t>(1 + index));
  }
  return result;
}

ScriptedDNSUpstream::ScriptedDNSUpstream(IPv4Address address, Script script, std::uint16_t port)
    : address_(address), script_(std::move(script)) {
  udp_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  tcp_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  int yes = 1;
  ::setsockopt(tcp_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in at = Sockets::inetAddress(address, port);
  if (::bind(udp_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    throw std::runtime_error("scripted DNS upstream: bind UDP");
  }
  // With port 0 the kernel has just chosen one; reading it back into `at` makes the TCP bind below
  // use the same number.
  socklen_t length = sizeof at;
  ::getsockname(udp_.get(), reinterpret_cast<sockaddr*>(&at), &length);
  port_ = ntohs(at.sin_port);
  if (::bind(tcp_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(tcp_.get(), 64) != 0) {
    throw std::runtime_error("scripted DNS upstream: bind TCP");
  }
  // Started last, when the sockets and the port are in place; a throw above leaves no thread to
  // join.
  thread_ = std::thread([this] { run(); });
}

// The write wakes poll(), which makes run() return. Only after the join may the connections be
// closed, and replies still queued are dropped.
ScriptedDNSUpstream::~ScriptedDNSUpstream() {
  std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
  for (auto& [fd, bytes] : connections_) ::close(fd);
}

int ScriptedDNSUpstream::udpQueries(const std::string& name) const {
  std::lock_guard guard(lock_);
  auto found = udpCounts_.find(name);
  return found == udpCounts_.end() ? 0 : found->second;
}

int ScriptedDNSUpstream::tcpQueries(const std::string& name) const {
  std::lock_guard guard(lock_);
  auto found = tcpCounts_.find(name);
  return found == tcpCounts_.end() ? 0 : found->second;
}

void ScriptedDNSUpstream::handle(const Bytes& query, const sockaddr_in* from, int tcp) {
  std::string name;
  try {
    name = DNSMessage::canonicalName(DNSMessage::readName(query, 12).name);
  } catch (const std::exception&) {
    return;
  }
  // Called before the lock is taken, so a script may itself call udpQueries() or tcpQueries().
  Behaviour behaviour = script_(name);
  int seen = 0;
  {
    std::lock_guard guard(lock_);
    (from ? udpCounts_ : tcpCounts_)[name] += 1;
    // Counts UDP and TCP together and yields the number of earlier queries: with ignoreFirst 2,
    // the values 0 and 1 go unanswered and the third query gets a reply.
    seen = seen_[name]++;
  }
  if (behaviour.kind == Behaviour::Kind::silent || seen < behaviour.ignoreFirst) return;
  Delayed delayed{upstreamNow() + behaviour.delay, reply(query, behaviour, tcp >= 0), {}, tcp};
  if (from) delayed.to = *from;
  delayed_.push_back(std::move(delayed));
}

void ScriptedDNSUpstream::run() {
  Bytes buffer(65535);
  for (;;) {
    // Send what is due.
    double now = upstreamNow();
    for (auto it = delayed_.begin(); it != delayed_.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      if (it->tcp >= 0) {
        // The client may have closed while its reply was waiting; a descriptor no longer in the
        // map is skipped.
        if (connections_.contains(it->tcp)) sendFramed(it->tcp, it->reply);
      } else {
        (void)::sendto(udp_.get(), it->reply.data(), it->reply.size(), 0,
                       reinterpret_cast<sockaddr*>(&it->to), sizeof it->to);
      }
      it = delayed_.erase(it);
    }
    int timeout = -1;
    for (const Delayed& delayed : delayed_) {
      // The added millisecond makes up for the cut fraction: 0.4 ms left would become 0 and spin
      // the loop. With nothing queued the timeout stays -1 and poll() waits for input alone.
      int ms = static_cast<int>(std::max(0.0, (delayed.due - now) * 1000.0)) + 1;
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    std::vector<pollfd> fds = {
        {wake_.get(), POLLIN, 0}, {udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}};
    for (const auto& [fd, bytes] : connections_) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got = ::recvfrom(udp_.get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) break;
        if (got >= 12) handle(Bytes(buffer.begin(), buffer.begin() + got), &from, -1);
      }
    }
    if (fds[2].revents & POLLIN) {
      int fd = ::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) connections_.emplace(fd, Bytes{});
    }
    // Connections start at index 3, behind the three fixed entries. One accepted just above is not
    // in `fds` yet and is served from the next pass.
    for (std::size_t index = 3; index < fds.size(); ++index) {
      if (!fds[index].revents) continue;
      int fd = fds[index].fd;
      ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) {
        if (got < 0 && errno == EAGAIN) continue;
        ::close(fd);
        connections_.erase(fd);
        continue;
      }
      Bytes& input = connections_[fd];
      input.insert(input.end(), buffer.begin(), buffer.begin() + got);
      // A read may hold part of a message or several. With a length prefix of 29, nothing is taken
      // until 31 bytes have arrived; what follows them stays for the next round.
      while (input.size() >= 2) {
        std::size_t length = static_cast<std::size_t>((input[0] << 8) | input[1]);
        if (input.size() < 2 + length) break;
        Bytes query(input.begin() + 2, input.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        input.erase(input.begin(), input.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        if (query.size() >= 12) handle(query, nullptr, fd);
      }
    }
  }
}

}  // namespace pelorin::testlab
