/*
 * Runs the owner's side of the DNS relay: starting and replacing its loop, publishing
 * configuration to it, gathering its counters and events, and probing it from outside.
 * Configuration reaches the loop as whole snapshots in the shared state, each replacement moving a
 * version number. Calls that start, end or reach into the loop take the lifecycle lock, so the
 * loop can't be exchanged under them. The probes take no such lock: they read the port and send a
 * real UDP query, which needs an earlier successful `start`.
 */
#include "core/dns/dns_forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "core/base/file_descriptor.h"
#include "core/dns/dns_forwarder_loop.h"
#include "core/dns/dns_forwarder_query.h"
#include "core/dns/dns_message.h"
#include "core/socket/sockets.h"

namespace pelorin {

namespace {

using forwarder_detail::ForwarderClock;
using forwarder_detail::kMadeUpPayload;
using forwarder_detail::kRcodeNoError;
using forwarder_detail::randomQueryID;
using forwarder_detail::secondsSince;

constexpr std::uint16_t kForwarderTypeNS = 2;
constexpr std::size_t kEventsKept = 64;
constexpr rlim_t kWantedOpenFiles = 8192;

// Sends one query from a fresh UDP socket to the relay and waits for the
// reply with its id; the reply and the seconds it took.
std::optional<std::pair<Bytes, double>> exchangeWithRelay(IPv4Address address, std::uint16_t port,
                                                          const Bytes& query, double limitSeconds) {
  // Closed on every return path by its owner, so a failed or timed-out probe leaves no descriptor
  // behind.
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  sockaddr_in target = Sockets::inetAddress(address, port);
  // Connecting a UDP socket makes the kernel deliver only datagrams from this address and port,
  // and lets a refused port show up as a `recv` error instead of a full wait.
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
    return std::nullopt;
  auto start = ForwarderClock::now();
  if (::send(socket.get(), query.data(), query.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
  std::uint16_t id = forwarder_detail::readU16(query, 0);
  Bytes buffer(forwarder_detail::kUDPBufferSize);
  for (;;) {
    // The limit covers the whole exchange, not each wait: with a limit of 1.0, a stray datagram at
    // 0.4 leaves 0.6 for the next one.
    double left = limitSeconds - secondsSince(start);
    if (left <= 0 || !Sockets::waitReadable(socket.get(), left)) return std::nullopt;
    // Non-blocking even after the wait, since a socket reported readable may still have nothing to
    // give; a blocking call could then outlast the limit.
    ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    // Skips what can't be the reply: less than a 12-byte DNS header, another id, or a message
    // without the response bit. The length is tested first, so no bytes beyond the datagram are
    // judged.
    if (got < 12 || forwarder_detail::readU16(buffer, 0) != id || (buffer[2] & 0x80) == 0) continue;
    buffer.resize(static_cast<std::size_t>(got));
    return std::make_pair(std::move(buffer), secondsSince(start));
  }
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Raises the soft limit no further than the hard one: with a hard limit of 4096 the target is
  // 4096, with 524288 it is 8192. A soft limit already at or above the target stays.
  rlim_t wanted = std::min(limit.rlim_max, kWantedOpenFiles);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// --- Shared state -----------------------------------------------------------

std::shared_ptr<const DNSForwarder::Config> DNSForwarder::Shared::currentConfig() const {
  std::lock_guard guard(configLock);
  return config;
}

void DNSForwarder::Shared::count(std::atomic<std::uint64_t>& counter) {
  counter.fetch_add(1);
}

// Takes one back but stops at zero, where a plain subtraction would wrap to the largest 64-bit
// value. A failed exchange reloads `value`, so the zero test is repeated on the current count.
void DNSForwarder::Shared::uncount(std::atomic<std::uint64_t>& counter) {
  std::uint64_t value = counter.load();
  while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
  }
}

void DNSForwarder::Shared::noteSlow(double seconds, const DNSForwarderEvent& event) {
  {
    std::lock_guard guard(statsLock);
    stats.slow += 1;
    stats.lastSlow = seconds;
  }
  std::lock_guard guard(eventsLock);
  // When full, new events are dropped and the oldest kept, while the counters above go on. The two
  // locks are taken one after the other, never nested.
  if (events.size() < kEventsKept) events.push_back(event);
}

void DNSForwarder::Shared::noteFailure(const DNSForwarderEvent& event) {
  {
    std::lock_guard guard(statsLock);
    stats.failures += 1;
  }
  std::lock_guard guard(eventsLock);
  if (events.size() < kEventsKept) events.push_back(event);
}

// --- DNSForwarder --------------------------------------------------------------

DNSForwarder::DNSForwarder(IPv4Address bindAddress, std::uint16_t requestedPort,
                           DNSForwarderTiming timing, bool allowLoopbackUpstream)
    : bindAddress_(bindAddress),
      requestedPort_(requestedPort),
      timing_(timing),
      allowLoopbackUpstream_(allowLoopbackUpstream) {}

DNSForwarder::~DNSForwarder() {
  std::lock_guard guard(lifecycleLock_);
  if (loop_) loop_->stop();
  loop_.reset();
}

// Also serves as a restart: the old loop is stopped and released before the new one opens its
// sockets. On failure the reason is returned, `loop_` stays empty and the port stays 0, so probes
// fail at once.
std::optional<std::string> DNSForwarder::start() {
  std::lock_guard guard(lifecycleLock_);
  if (loop_) {
    loop_->stop();
    loop_.reset();
  }
  port_ = 0;
  raiseOpenFileLimit();
  auto loop = std::make_shared<Loop>(shared_, bindAddress_, timing_, allowLoopbackUpstream_);
  if (auto failure = loop->open(requestedPort_)) return failure;
  {
    // Cleared between opening and running, so nothing counted by the running loop is wiped.
    std::lock_guard stats(shared_->statsLock);
    shared_->stats = {};
    shared_->requests = 0;
    shared_->responses = 0;
  }
  {
    std::lock_guard events(shared_->eventsLock);
    shared_->events.clear();
  }
  if (auto failure = loop->run()) return failure;
  port_ = loop->port();
  loop_ = std::move(loop);
  return std::nullopt;
}

// Copies the current configuration, changes the copy and swaps it in, so a reader holding the old
// snapshot never sees it change. `change` runs under `configLock`, so it must not call anything
// that takes that lock.
void DNSForwarder::replaceConfig(const std::function<void(Config&)>& change) {
  std::lock_guard guard(shared_->configLock);
  auto next = std::make_shared<Config>(*shared_->config);
  change(*next);
  shared_->config = std::move(next);
  shared_->configVersion.fetch_add(1);
}

void DNSForwarder::setUpstream(std::optional<DNSUpstream> upstream) {
  {
    // Scoped so that the lock is released before `replaceConfig` takes it again; the mutex isn't
    // recursive. An equal value leaves the version alone.
    std::lock_guard guard(shared_->configLock);
    if (shared_->config->upstream == upstream) return;
  }
  replaceConfig([&](Config& config) { config.upstream = std::move(upstream); });
}

void DNSForwarder::setDirectZones(DNSDirectZones zones) {
  {
    std::lock_guard guard(shared_->configLock);
    if (shared_->config->directZones == zones) return;
  }
  replaceConfig([&](Config& config) {
    config.zones.clear();
    // The texts must be collected before the move below empties `zones`.
    for (const DomainName& zone : zones.zones) config.zones.insert(zone.text());
    config.directZones = std::move(zones);
  });
}

DirectAnswerHandler DNSForwarder::directAnswerHandler() const {
  return shared_->currentConfig()->handler;
}

void DNSForwarder::setDirectAnswerHandler(DirectAnswerHandler handler) {
  replaceConfig([&](Config& config) { config.handler = std::move(handler); });
}

IPv4Address DNSForwarder::probeAddress() const {
  return bindAddress_.value == 0 ? IPv4Address{0x7F000001} : bindAddress_;
}

bool DNSForwarder::selfTest(double limitSeconds) {
  std::uint16_t port = port_;
  if (port == 0) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t random = generator();
  std::string label;
  // Turns 64 random bits into 16 hex digits, lowest four bits first: a value ending in 2f gives a
  // label starting "f2".
  for (int digit = 0; digit < 16; ++digit) label.push_back(kHex[(random >> (digit * 4)) & 0xF]);
  Bytes query = DNSMessage::makeQuery(randomQueryID(), label + "." + kSelfTestZone,
                                      DNSMessage::kTypeA, kMadeUpPayload);
  auto reply = exchangeWithRelay(probeAddress(), port, query, limitSeconds);
  if (!reply) return false;
  try {
    DNSMessage::Response response = DNSMessage::parseResponse(reply->first);
    // Passing takes both a no-error code and at least one IPv4 record; a reply that can't be
    // decoded counts as a failure.
    if (response.rcode != kRcodeNoError) return false;
    return std::any_of(response.answers.begin(), response.answers.end(),
                       [](const DNSMessage::Record& record) { return record.ipv4.has_value(); });
  } catch (const DNSMessage::DecodeError&) {
    return false;
  }
}

std::optional<double> DNSForwarder::probeListener(double limitSeconds) {
  std::uint16_t port = port_;
  if (port == 0) return std::nullopt;
  Bytes query = DNSMessage::makeQuery(randomQueryID(), "", kForwarderTypeNS, kMadeUpPayload);
  auto reply = exchangeWithRelay(probeAddress(), port, query, limitSeconds);
  if (!reply) return std::nullopt;
  // Judges only the response code, without parsing the records; the exchange has already ensured a
  // full header to read it from.
  if (!forwarder_detail::isFinalAnswer(forwarder_detail::rcodeOf(reply->first)))
    return std::nullopt;
  return reply->second;
}

DNSForwarderStats DNSForwarder::stats() const {
  DNSForwarderStats stats;
  {
    std::lock_guard guard(shared_->statsLock);
    stats = shared_->stats;
  }
  // Responses first: a query is counted before its reply, so the requests
  // read after them are never fewer.
  stats.responses = shared_->responses.load();
  stats.requests = shared_->requests.load();
  return stats;
}

std::uint16_t DNSForwarder::boundPort() const {
  return port_;
}

std::vector<DNSForwarderEvent> DNSForwarder::takeEvents() {
  std::lock_guard guard(shared_->eventsLock);
  // Hands over the list and leaves an empty one under the same lock, so each event is returned
  // once and room is made for new ones.
  return std::exchange(shared_->events, {});
}

std::map<IPv4Address, std::string> DNSForwarder::addSideListener(
    const std::vector<IPv4Address>& wanted) {
  std::lock_guard guard(lifecycleLock_);
  if (!loop_) return {};
  std::shared_ptr<Loop> loop = loop_;
  auto result = loop->onLoop<std::map<IPv4Address, std::string>>(
      // The loop's own thread runs it, and that thread ends before the loop
      // goes: a plain pointer (a shared one would keep the loop alive from
      // inside itself).
      [raw = loop.get(), wanted] { return raw->updateSideListeners(wanted); }, 1.0);
  if (result) return *result;
  std::map<IPv4Address, std::string> busy;
  // Without a result from the loop, every wanted address is reported as failed. The work holds its
  // own copy of `wanted`, so it doesn't depend on the caller's list.
  for (IPv4Address address : wanted) busy[address] = "loop busy";
  return busy;
}

void DNSForwarder::closeSideListeners() {
  std::lock_guard guard(lifecycleLock_);
  if (!loop_) return;
  std::shared_ptr<Loop> loop = loop_;
  loop->onLoop<bool>([raw = loop.get()] { return raw->updateSideListeners({}).empty(); }, 1.0);
}

}  // namespace pelorin
