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

constexpr double kHandOffBudgetSeconds = 1.0;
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
  state_.shared.count(state_.shared.requests);
  if (message.size() < 12 || (message[2] & 0x80) != 0) return;  // not a query
  ForwardedQuery query;
  query.id = readU16(message, 0);
  query.flags = readU16(message, 2);
  // A reply the relay makes itself leaves at once, with no transaction.
  auto replyWith = [&](Bytes reply) {
    if (client) parts_.tcp.queryTaken(*client);
    deliver(listener, from, client, query.udpLimit(), std::move(reply));
  };
  if (query.opcode() != 0) {
    replyWith(madeUpReply(message, query, kRcodeNotImp));
    return;
  }
  if (readU16(message, 4) != 1 || !readForwardedQuestion(message, query)) {
    query.questionRead = false;
    replyWith(madeUpReply(message, query, kRcodeFormErr));
    return;
  }
  const std::string_view selfTest = DNSForwarder::kSelfTestZone;
  if (query.name.ends_with(selfTest) &&
      (query.name.size() == selfTest.size() ||
       query.name[query.name.size() - selfTest.size() - 1] == '.')) {
    std::optional<IPv4Address> answer;
    if (query.type == DNSMessage::kTypeA) answer = IPv4Address{0x7F000001};
    replyWith(madeUpReply(message, query, kRcodeNoError, answer));
    return;
  }

  std::string duplicateKey;
  if (listener) {
    duplicateKey.reserve(64);
    duplicateKey.append(reinterpret_cast<const char*>(&listener), sizeof listener);
    auto address = from.sin_addr.s_addr;
    auto port = from.sin_port;
    duplicateKey.append(reinterpret_cast<const char*>(&address), sizeof address);
    duplicateKey.append(reinterpret_cast<const char*>(&port), sizeof port);
    duplicateKey.append(reinterpret_cast<const char*>(&query.id), sizeof query.id);
    duplicateKey.append(message.begin() + 12,
                        message.begin() + static_cast<std::ptrdiff_t>(query.questionEnd));
    if (duplicates_.contains(duplicateKey)) return;
  }

  std::shared_ptr<const DNSForwarder::Config> config = currentConfig();
  Group group = exitGroup;
  bool fallback = false;
  std::string zone;
  const DNSUpstream* upstream = config->upstream ? &*config->upstream : nullptr;
  if (!config->zones.empty()) {
    // The longest zone: walk the name's suffixes from the whole name.
    std::string_view rest = query.name;
    while (!rest.empty()) {
      zoneScratch_.assign(rest);  // keeps its capacity: no allocation per label
      if (config->zones.contains(zoneScratch_)) {
        zone = zoneScratch_;
        break;
      }
      std::size_t dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  if (!zone.empty()) {
    const auto& direct = config->directZones.upstream;
    if (direct && hasUsableServer(*direct)) {
      group = directGroup;
      upstream = &*direct;
    } else {
      fallback = true;
    }
  }

  auto failNow = [&](bool countsAsFailure) {
    if (countsAsFailure) {
      state_.shared.noteFailure(DNSForwarderEvent{DNSForwarderEvent::Kind::failed, query.name,
                                                  query.type, 0.0, std::nullopt});
    }
    replyWith(madeUpReply(message, query, kRcodeServFail));
  };
  if (!upstream) {
    failNow(false);  // the relay answers only its direct zones until the tunnel is up
    return;
  }
  std::vector<UpstreamServer> servers = usableServers(*upstream);
  if (servers.empty() || inFlight_[group] >= state_.timing.maxInFlight ||
      (client && parts_.tcpUpstream.exchanges() >= state_.timing.maxTCP)) {
    failNow(true);
    return;
  }

  auto transaction = std::make_shared<Transaction>();
  Transaction& tx = *transaction;
  tx.group = group;
  tx.fallback = fallback;
  tx.zone = std::move(zone);
  tx.query = std::move(query);
  tx.start = ForwarderClock::now();
  tx.listener = listener;
  tx.client = from;
  tx.tcpClient = client;
  tx.duplicateKey = std::move(duplicateKey);
  tx.config = std::move(config);
  tx.upstream = upstream;
  do {
    tx.upstreamID = randomQueryID();
  } while (transactions_[group].contains(tx.upstreamID));
  tx.message.assign(message.begin(), message.end());
  writeU16(tx.message, 0, tx.upstreamID);

  // The server that answered last comes first.
  std::size_t preferred = preferredFor(group, upstream->servers);
  auto first = std::find_if(servers.begin(), servers.end(),
                            [&](const UpstreamServer& s) { return s.listIndex == preferred; });
  if (first != servers.end()) std::rotate(servers.begin(), first, first + 1);
  tx.servers = std::move(servers);

  inFlight_[group] += 1;
  transactions_[group].emplace(tx.upstreamID, transaction);
  if (!tx.duplicateKey.empty()) duplicates_.emplace(std::string_view(tx.duplicateKey), transaction);
  if (client) {
    parts_.tcp.queryTaken(*client);
    parts_.tcp.armTimer(client);
    parts_.tcpUpstream.start(transaction);
  } else {
    parts_.udpUpstream.start(transaction);
  }
}

const std::shared_ptr<const DNSForwarder::Config>& Transactions::currentConfig() {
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
  if (servers != list) {
    servers = list;
    index = 0;
  }
  return index;
}

std::shared_ptr<Transaction> Transactions::find(Group group, std::uint16_t upstreamID) const {
  auto found = transactions_[group].find(upstreamID);
  if (found == transactions_[group].end()) return nullptr;
  return found->second;
}

void Transactions::timerDue(const std::shared_ptr<Transaction>& tx) {
  if (tx->finished) {
    if (tx->onBudget) std::exchange(tx->onBudget, nullptr)();
    return;
  }
  auto now = ForwarderClock::now();
  parts_.udpUpstream.timedSteps(tx, now);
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
    duplicates_.erase(tx.duplicateKey);
    tx.duplicateKey.clear();
  }
}

// Frees the transaction's budget place; after its reply left.
void Transactions::release(Transaction& tx) {
  if (tx.released) return;
  tx.released = true;
  parts_.timers.cancel(tx);  // a hand-off budget still ahead
  inFlight_[tx.group] -= 1;
  auto found = transactions_[tx.group].find(tx.upstreamID);
  if (found == transactions_[tx.group].end()) return;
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
  if (servers == tx->upstream->servers) index = tx->servers[server].listIndex;
  double elapsed = secondsSince(tx->start);
  if (elapsed > state_.timing.slowAfter) {
    state_.shared.noteSlow(
        elapsed, DNSForwarderEvent{DNSForwarderEvent::Kind::slow, tx->query.name, tx->query.type,
                                   elapsed, tx->servers[server].address});
  }
  if (tx->group == directGroup && !tx->fallback && tx->query.type == DNSMessage::kTypeA &&
      rcodeOf(reply) == kRcodeNoError && handOff(tx, reply)) {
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
    return false;
  }
  if (found.addresses.empty()) return false;
  if (found.addresses.size() > kAddressesPerAnswer) found.addresses.resize(kAddressesPerAnswer);
  const std::shared_ptr<const DNSForwarder::Config>& config = currentConfig();
  if (!config->handler) return false;
  auto zone = DomainName::parse(tx->zone);
  if (!zone) return false;

  auto pending = std::make_shared<Bytes>(reply);
  std::weak_ptr<ForwarderLoopState> weakLoop = state_.alive;
  std::weak_ptr<Transaction> weak = tx;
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
  if (listener) {
    parts_.udp.queueReply(listener, to, udpLimit, std::move(reply));
    return;
  }
  parts_.tcp.queueReply(client, reply);
}

}  // namespace pelorin::forwarder_detail
