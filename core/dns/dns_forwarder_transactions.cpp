/*
 * Carries a client query from its raw bytes to its reply. `intake` drops the message, answers it
 * on the spot, or registers a transaction in its group's id table, in the in-flight count and, for
 * UDP, in the duplicate index before an upstream starts on it. The upstreams and `timerDue` come
 * back through `succeed` or `fail`, which stop the upstream work, send the reply and then release
 * the budget place, in that order. A hand-off puts a wait between the first step and the last two.
 * Released transactions stay alive until `dropFinished`.
 */
#include "core/dns/dns_forwarder_transactions.h"

#include <algorithm>

#include "core/dns/dns_forwarder_query.h"
#include "core/dns/dns_forwarder_tcp.h"
#include "core/dns/dns_forwarder_tcp_upstream.h"
#include "core/dns/dns_forwarder_timers.h"
#include "core/dns/dns_forwarder_udp.h"
#include "core/dns/dns_forwarder_udp_upstream.h"
#include "core/dns/dns_message.h"

namespace pelorin::forwarder_detail {

namespace {

// Longest wait for the handler, in seconds, before the reply leaves without it.
constexpr double kHandOffBudgetSeconds = 1.0;
// Limits only what the handler is given; the client's reply keeps all its addresses.
constexpr std::size_t kAddressesPerAnswer = 32;

bool isLoopbackServer(IPv4Address address) {
  return (address.value >> 24) == 127;
}

}  // namespace

Transactions::Transactions(ForwarderLoopState& state, bool allowLoopbackUpstream, Parts parts)
    : state_(state), allowLoopback_(allowLoopbackUpstream), parts_(parts) {}

void Transactions::startHandOff() {
  handOff_ = ForwarderHandOff::start();
}

void Transactions::stopHandOff() {
  if (handOff_) handOff_->stop();
}

void Transactions::intake(std::span<const std::uint8_t> message,
                          const std::shared_ptr<UDPListener>& listener, const sockaddr_in& from,
                          const std::shared_ptr<TCPClient>& client) {
  // Counted before the checks, so dropped messages and repeats are in the number too.
  state_.shared.count(state_.shared.requests);
  // A DNS header is 12 bytes, and the header reads below rely on this check. The top bit of byte 2
  // marks a response; answering one could set two servers replying to each other.
  if (message.size() < 12 || (message[2] & 0x80) != 0) return;  // not a query
  Intake in{message, listener, from, client, {}};
  in.query.id = readU16(message, 0);
  in.query.flags = readU16(message, 2);
  // Must run first: it reads the question, and the duplicate key and the routing below use the
  // name and `questionEnd` it leaves in `in.query`.
  if (answeredHere(in)) return;
  std::string duplicateKey = duplicateKeyOf(in);
  // Dropped without a word: the transaction under way replies to the same client and id.
  if (!duplicateKey.empty() && duplicates_.contains(duplicateKey)) return;
  Destination destination = destinationOf(in.query.name);
  if (!destination.upstream) {
    failNow(in, false);  // the relay answers only its direct zones until the tunnel is up
    return;
  }
  std::vector<UpstreamServer> servers = usableServers(*destination.upstream);
  // The in-flight count still includes transactions whose reply waits for the handler, as only
  // `release` lowers it. At a limit of 2, the third query is refused.
  if (servers.empty() || inFlight_[destination.group] >= state_.timing.maxInFlight ||
      (client && parts_.tcpUpstream.exchanges() >= state_.timing.maxTCP)) {
    failNow(in, true);
    return;
  }
  startTransaction(in, std::move(destination), std::move(duplicateKey), std::move(servers));
}

// A reply the relay makes itself leaves at once, with no transaction.
void Transactions::replyMadeUp(const Intake& in, Bytes reply) {
  if (in.client) parts_.tcp.queryTaken(*in.client);
  deliver(in.listener, in.from, in.client, in.query.udpLimit(), std::move(reply));
}

bool Transactions::answeredHere(Intake& in) {
  ForwardedQuery& query = in.query;
  if (query.opcode() != 0) {
    replyMadeUp(in, madeUpReply(in.message, query, kRcodeNotImp));
    return true;
  }
  // Offset 4 holds the question count. Any count but 1 is a format error, and the question is then
  // not parsed at all.
  if (readU16(in.message, 4) != 1 || !readForwardedQuestion(in.message, query)) {
    query.questionRead = false;
    replyMadeUp(in, madeUpReply(in.message, query, kRcodeFormErr));
    return true;
  }
  const std::string_view selfTest = DNSForwarder::kSelfTestZone;
  // Matches the zone itself or a name below it, at a label boundary: for a zone z.test, a.z.test
  // matches and az.test does not. The equal-size test comes first because the index after it would
  // wrap below zero.
  if (query.name.ends_with(selfTest) &&
      (query.name.size() == selfTest.size() ||
       query.name[query.name.size() - selfTest.size() - 1] == '.')) {
    std::optional<IPv4Address> answer;
    // Other types get NOERROR without an address.
    if (query.type == DNSMessage::kTypeA) answer = IPv4Address{0x7F000001};
    replyMadeUp(in, madeUpReply(in.message, query, kRcodeNoError, answer));
    return true;
  }
  return false;
}

// A binary key: fields of fixed size first, then the question's raw bytes, so no two different
// queries run together into one key. The bytes are compared as sent, so a repeat in other letter
// case counts as a new query.
std::string Transactions::duplicateKeyOf(const Intake& in) const {
  std::string duplicateKey;
  if (!in.listener) return duplicateKey;
  duplicateKey.reserve(64);
  duplicateKey.append(reinterpret_cast<const char*>(&in.listener), sizeof in.listener);
  auto address = in.from.sin_addr.s_addr;
  auto port = in.from.sin_port;
  duplicateKey.append(reinterpret_cast<const char*>(&address), sizeof address);
  duplicateKey.append(reinterpret_cast<const char*>(&port), sizeof port);
  duplicateKey.append(reinterpret_cast<const char*>(&in.query.id), sizeof in.query.id);
  duplicateKey.append(in.message.begin() + 12,
                      in.message.begin() + static_cast<std::ptrdiff_t>(in.query.questionEnd));
  return duplicateKey;
}

Transactions::Destination Transactions::destinationOf(std::string_view name) {
  Destination destination;
  // `upstream` points into this configuration, so the two travel together into the transaction;
  // otherwise a replaced configuration would leave the pointer dangling.
  destination.config = currentConfig();
  const DNSForwarder::Config& config = *destination.config;
  destination.upstream = config.upstream ? &*config.upstream : nullptr;
  if (!config.zones.empty()) {
    // The longest zone: walk the name's suffixes from the whole name.
    std::string_view rest = name;
    // For a.b.test this tries a.b.test, b.test and test; the first hit is the longest zone. An
    // empty name skips the loop and belongs to no zone.
    while (!rest.empty()) {
      zoneScratch_.assign(rest);  // keeps its capacity: no allocation per label
      if (config.zones.contains(zoneScratch_)) {
        destination.zone = zoneScratch_;
        break;
      }
      std::size_t dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  if (!destination.zone.empty()) {
    const auto& direct = config.directZones.upstream;
    if (direct && hasUsableServer(*direct)) {
      destination.group = directGroup;
      destination.upstream = &*direct;
    } else {
      // Group and upstream stay the exit's, so the query uses the exit's budget, and fails in
      // `intake` if there is no exit upstream.
      destination.fallback = true;
    }
  }
  return destination;
}

void Transactions::failNow(const Intake& in, bool countsAsFailure) {
  if (countsAsFailure) {
    state_.shared.noteFailure(DNSForwarderEvent{DNSForwarderEvent::Kind::failed, in.query.name,
                                                in.query.type, 0.0, std::nullopt});
  }
  replyMadeUp(in, madeUpReply(in.message, in.query, kRcodeServFail));
}

void Transactions::startTransaction(Intake& in, Destination destination, std::string duplicateKey,
                                    std::vector<UpstreamServer> servers) {
  const Group group = destination.group;
  auto transaction = std::make_shared<Transaction>();
  Transaction& tx = *transaction;
  tx.group = group;
  tx.fallback = destination.fallback;
  tx.zone = std::move(destination.zone);
  // From here `in.query` is moved from; only the message, listener, address and client of `in` may
  // still be read.
  tx.query = std::move(in.query);
  tx.start = ForwarderClock::now();
  tx.listener = in.listener;
  tx.client = in.from;
  tx.tcpClient = in.client;
  tx.duplicateKey = std::move(duplicateKey);
  tx.config = std::move(destination.config);
  tx.upstream = destination.upstream;
  // Ids need to be unique only within a group, as `find` takes both. A taken id would make the
  // `emplace` below insert nothing.
  do {
    tx.upstreamID = randomQueryID();
  } while (transactions_[group].contains(tx.upstreamID));
  // A copy, because `in.message` only views the caller's buffer.
  tx.message.assign(in.message.begin(), in.message.end());
  writeU16(tx.message, 0, tx.upstreamID);

  // The server that answered last comes first.
  std::size_t preferred = preferredFor(group, tx.upstream->servers);
  // `preferred` is a place in the configured list, while `servers` may have gaps, so the match is
  // by `listIndex`. The rotation keeps the others in order: A, B, C with C preferred becomes C, A,
  // B. Without a match the order stays.
  auto first = std::find_if(servers.begin(), servers.end(),
                            [&](const UpstreamServer& s) { return s.listIndex == preferred; });
  if (first != servers.end()) std::rotate(servers.begin(), first, first + 1);
  tx.servers = std::move(servers);

  inFlight_[group] += 1;
  transactions_[group].emplace(tx.upstreamID, transaction);
  // The map's key is a view of `tx.duplicateKey`, so it may be made only once the text is in its
  // final place. Registration comes before the upstream's start, so that whatever ends the
  // transaction finds its entries.
  if (!tx.duplicateKey.empty()) duplicates_.emplace(std::string_view(tx.duplicateKey), transaction);
  if (in.client) {
    parts_.tcp.queryTaken(*in.client);
    parts_.tcp.armTimer(in.client);
    parts_.tcpUpstream.start(transaction);
  } else {
    parts_.udpUpstream.start(transaction);
  }
}

const std::shared_ptr<const DNSForwarder::Config>& Transactions::currentConfig() {
  // The version is read before the configuration. If a setter comes in between, the new
  // configuration is stored under the old version and simply taken again next time; the other
  // order could keep an old one under the new version.
  const std::uint64_t version = state_.shared.configVersion.load();
  if (!config_ || version != configVersion_) {
    config_ = state_.shared.currentConfig();
    configVersion_ = version;
  }
  return config_;
}

bool Transactions::usable(IPv4Address server) const {
  return allowLoopback_ || !isLoopbackServer(server);
}

bool Transactions::hasUsableServer(const DNSUpstream& upstream) const {
  return std::any_of(upstream.servers.begin(), upstream.servers.end(),
                     [this](IPv4Address server) { return usable(server); });
}

// The upstream's usable servers, each once, in the configured order.
std::vector<UpstreamServer> Transactions::usableServers(const DNSUpstream& upstream) const {
  std::vector<UpstreamServer> result;
  for (std::size_t index = 0; index < upstream.servers.size(); ++index) {
    IPv4Address server = upstream.servers[index];
    if (!usable(server)) continue;
    bool seen = std::any_of(result.begin(), result.end(),
                            [&](const UpstreamServer& s) { return s.address == server; });
    if (!seen) result.push_back(UpstreamServer{server, index});
  }
  return result;
}

std::size_t Transactions::preferredFor(Group group, const std::vector<IPv4Address>& list) {
  auto& [servers, index] = preferred_[group];
  // Lists are compared by content, so a new configuration with the same servers keeps the
  // preference, and a changed list starts again at its first server.
  if (servers != list) {
    servers = list;
    index = 0;
  }
  return index;
}

// A finished transaction is still found until its release, so a caller may get one whose
// `finished` is set.
std::shared_ptr<Transaction> Transactions::find(Group group, std::uint16_t upstreamID) const {
  auto found = transactions_[group].find(upstreamID);
  if (found == transactions_[group].end()) return nullptr;
  return found->second;
}

void Transactions::timerDue(const std::shared_ptr<Transaction>& tx) {
  if (tx->finished) {
    // One ticket serves both the upstream steps and the hand-off budget; `finished` tells which is
    // due. The exchange empties `onBudget` before the call, so it runs at most once.
    if (tx->onBudget) std::exchange(tx->onBudget, nullptr)();
    return;
  }
  auto now = ForwarderClock::now();
  parts_.udpUpstream.timedSteps(tx, now);
  // The timed steps may have ended the transaction, and it must not fail a second time.
  if (tx->finished) return;
  if (now >= tx->deadlineDue) {
    fail(tx, std::nullopt);
    return;
  }
  parts_.timers.scheduleNextStep(*tx);
}

// Ends all upstream work of the transaction.
void Transactions::endUpstream(Transaction& tx) {
  tx.finished = true;
  parts_.timers.cancel(tx);
  parts_.udpUpstream.closeAttempts(tx, std::nullopt);
  parts_.tcpUpstream.end(tx);
  if (!tx.duplicateKey.empty()) {
    // Erased before the text is cleared, since the map's key views that text. From here the same
    // query from the client starts a new transaction, even while this reply waits for the handler.
    duplicates_.erase(tx.duplicateKey);
    tx.duplicateKey.clear();
  }
}

// Frees the transaction's budget place; after its reply left.
void Transactions::release(Transaction& tx) {
  // Keeps the group's count right if release is called again.
  if (tx.released) return;
  tx.released = true;
  parts_.timers.cancel(tx);  // a hand-off budget still ahead
  inFlight_[tx.group] -= 1;
  auto found = transactions_[tx.group].find(tx.upstreamID);
  if (found == transactions_[tx.group].end()) return;
  // The table may hold the last owner while `tx` is only a reference that callers still use, so
  // ownership moves here until `dropFinished`.
  finishedAfterRound_.push_back(std::move(found->second));
  transactions_[tx.group].erase(found);
}

void Transactions::dropFinished() {
  finishedAfterRound_.clear();
}

void Transactions::fail(const std::shared_ptr<Transaction>& tx, std::optional<Bytes> reply) {
  endUpstream(*tx);
  state_.shared.noteFailure(DNSForwarderEvent{DNSForwarderEvent::Kind::failed, tx->query.name,
                                              tx->query.type, secondsSince(tx->start),
                                              std::nullopt});
  Bytes answer;
  if (reply) {
    answer = std::move(*reply);
    // The server's reply carries the upstream id; the client knows only its own.
    writeU16(answer, 0, tx->query.id);
  } else {
    answer = madeUpReply(tx->message, tx->query, kRcodeServFail);
  }
  sendReply(*tx, std::move(answer));
  release(*tx);
}

void Transactions::succeed(const std::shared_ptr<Transaction>& tx, Bytes reply,
                           std::size_t server) {
  endUpstream(*tx);
  writeU16(reply, 0, tx->query.id);
  // The server that answered is asked first next time, while the list stays.
  auto& [servers, index] = preferred_[tx->group];
  // `server` is a place in the order asked, and `listIndex` turns it into one in the configured
  // list: with C, A, B asked, server 0 gives 2. The comparison skips transactions begun under
  // another list.
  if (servers == tx->upstream->servers) index = tx->servers[server].listIndex;
  // Taken before the hand-off, so the handler's time never makes an answer slow.
  double elapsed = secondsSince(tx->start);
  if (elapsed > state_.timing.slowAfter) {
    state_.shared.noteSlow(
        elapsed, DNSForwarderEvent{DNSForwarderEvent::Kind::slow, tx->query.name, tx->query.type,
                                   elapsed, tx->servers[server].address});
  }
  if (tx->group == directGroup && !tx->fallback && tx->query.type == DNSMessage::kTypeA &&
      rcodeOf(reply) == kRcodeNoError && handOff(tx, reply)) {
    // The reply and the release are now left to the hand-off's callback.
    return;
  }
  sendReply(*tx, std::move(reply));
  release(*tx);
}

// Hands the answer's addresses to the handler; the reply leaves when the
// handler returned or its budget ran out, whichever is first. False when
// nothing was handed on (the reply leaves at once).
bool Transactions::handOff(const std::shared_ptr<Transaction>& tx, const Bytes& reply) {
  DNSMessage::Addresses found;
  try {
    found = DNSMessage::addresses(DNSMessage::parseResponse(reply), tx->query.name);
  } catch (const DNSMessage::DecodeError&) {
    // An answer that cannot be decoded still goes to the client as it came.
    return false;
  }
  if (found.addresses.empty()) return false;
  if (found.addresses.size() > kAddressesPerAnswer) found.addresses.resize(kAddressesPerAnswer);
  // The handler comes from the configuration of now, not the one the transaction started with.
  const std::shared_ptr<const DNSForwarder::Config>& config = currentConfig();
  if (!config->handler) return false;
  auto zone = DomainName::parse(tx->zone);
  if (!zone) return false;

  // A copy, since the caller still sends `reply` itself when the push fails.
  auto pending = std::make_shared<Bytes>(reply);
  std::weak_ptr<ForwarderLoopState> weakLoop = state_.alive;
  // Weak because the transaction stores this callback in `onBudget`; a strong pointer would make
  // it own itself.
  std::weak_ptr<Transaction> weak = tx;
  // Runs from the handler's return and from the budget timer. The later one finds the transaction
  // gone or `replied` set and does nothing. It flushes itself, as a UDP reply is only queued.
  auto sendOnce = [this, weak, pending] {
    auto tx = weak.lock();
    if (!tx || tx->replied) return;
    sendReply(*tx, *pending);
    release(*tx);
    parts_.udp.flushAll();
  };
  ForwarderHandOff::Job job{
      config->handler,
      DNSDirectAnswer{*zone, tx->query.name, std::move(found.addresses), found.ttl},
      [weakLoop, sendOnce] {
        auto loop = weakLoop.lock();
        if (!loop || loop->stopped) return;
        loop->events.post(sendOnce);
      }};
  if (!handOff_->push(std::move(job))) return false;
  // Setting this after the push is no race: the callback is posted to the loop, which is still
  // busy here.
  tx->onBudget = sendOnce;
  parts_.timers.schedule(*tx, ForwarderClock::now() + forwarderSeconds(kHandOffBudgetSeconds));
  return true;
}

void Transactions::sendReply(Transaction& tx, Bytes reply) {
  if (tx.replied) return;
  tx.replied = true;
  deliver(tx.listener, tx.client, tx.tcpClient.lock(), tx.query.udpLimit(), std::move(reply));
}

// Hands one reply to the kernel: a datagram from the listener the query came
// in on (queued, it leaves with the others of this round), or a framed
// message on the client's connection.
void Transactions::deliver(const std::shared_ptr<UDPListener>& listener, const sockaddr_in& to,
                           const std::shared_ptr<TCPClient>& client, std::size_t udpLimit,
                           Bytes reply) {
  // A listener marks a UDP query; without one the reply goes to the TCP client.
  if (listener) {
    parts_.udp.queueReply(listener, to, udpLimit, std::move(reply));
    return;
  }
  parts_.tcp.queueReply(client, reply);
}

}  // namespace pelorin::forwarder_detail
