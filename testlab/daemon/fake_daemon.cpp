/*
 * Serves the daemon's protocol on a Unix socket inside the test process, with answers that a test
 * can script, hold back or garble. One thread accepts clients and each connection gets a thread
 * that runs the product's session code; decoded requests end up in submit(), which asks the script
 * or gives a standard answer. The lock guards the shared state but is let go before a script or a
 * reply runs and before a thread is joined, since each of these may need it again. Scripts,
 * digests and logs outlive stop(), so a later start() goes on with them.
 */
#include "testlab/daemon/fake_daemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/protocol/configuration_digest.h"
#include "core/protocol/daemon_framing.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_info.h"
#include "core/socket/sockets.h"
#include "platform-linux/daemon/daemon_connection.h"

namespace pelorin::testlab {

// The product's connection, with every line read kept in the frame log.
class FakeDaemon::LoggedConnection final : public DaemonClientConnection {
 public:
  LoggedConnection(std::shared_ptr<DaemonConnection> inner, FakeDaemon& daemon)
      : inner_(std::move(inner)), daemon_(daemon) {}

  std::string peerDescription() const override { return inner_->peerDescription(); }
  std::uint32_t peerUID() const override { return inner_->peerUID(); }
  // The wait happens without the daemon's lock, which is taken only to log. A line is logged
  // before the session sees it, so a client that has its reply can count on finding the request in
  // the log. Timeouts and ends of the connection are not logged.
  DaemonReadResult readLine(double timeoutSeconds) override {
    DaemonReadResult result = inner_->readLine(timeoutSeconds);
    if (result.kind == DaemonReadResult::Kind::line) {
      std::lock_guard guard(daemon_.lock_);
      daemon_.frames_.push_back(result.text);
    }
    return result;
  }
  void send(std::string line, std::int64_t maxPendingWrites, double writeTimeout) override {
    inner_->send(std::move(line), maxPendingWrites, writeTimeout);
  }
  void closeAfterWrites() override { inner_->closeAfterWrites(); }
  void shutDown() override { inner_->shutDown(); }

 private:
  std::shared_ptr<DaemonConnection> inner_;
  // Stays valid because stop(), which the destructor calls, joins the serving threads before the
  // daemon goes.
  FakeDaemon& daemon_;
};

namespace {

// Reads frame bodies as the daemon's requests and hands them on.
class FakeDaemonHandler final : public DaemonRequestHandler {
 public:
  using Submit = std::function<void(HelperRequest request, DaemonReply reply)>;
  explicit FakeDaemonHandler(Submit submit) : submit_(std::move(submit)) {}

  // A body that does not decode gives none and never reaches submit().
  std::optional<DaemonRequest> decode(const JSONValue& body, std::uint32_t) override {
    // Shared with the start function, which needs the request after this call has returned.
    std::shared_ptr<HelperRequest> request;
    try {
      request = std::make_shared<HelperRequest>(HelperCoding::decode<HelperRequest>(body));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    DaemonRequest handed;
    handed.servedWhileStopping = request->isAnsweredAtOnce();
    handed.start = [submit = submit_, request](DaemonReply reply) {
      submit(*request, std::move(reply));
    };
    return handed;
  }

 private:
  Submit submit_;
};

}  // namespace

FakeDaemon::FakeDaemon(std::int64_t protocolVersion) : protocolVersion_(protocolVersion) {
  start();
}

// The threads use this object, so they must have ended before its members go.
FakeDaemon::~FakeDaemon() {
  stop();
}

// Does nothing when already running. After a failure accepting_ is still false, so start() can be
// tried again.
void FakeDaemon::start() {
  std::lock_guard guard(lock_);
  if (accepting_) return;
  // A socket file left at this path would make bind fail, so it is removed first.
  const std::string path = socketPath();
  ::unlink(path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = Sockets::unixAddress(path);
  if (listener < 0 || !address ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listener, 16) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("the fake daemon cannot listen at " + path);
  }
  // The socket already listens here, so clients can connect as soon as start() returns, even
  // before the thread first runs.
  listener_ = listener;
  accepting_ = true;
  // New for each start, as stop() ends the former sessions for good.
  sessions_ = std::make_shared<DaemonSessions>(
      DaemonSessionLimits{},
      std::make_shared<FakeDaemonHandler>([this](HelperRequest request, DaemonReply reply) {
        submit(std::move(request), std::move(reply));
      }),
      [](const std::string&) {});
  acceptor_ = std::thread([this, listener] { acceptLoop(listener); });
}

// Stops in a fixed order: no new connections, the acceptor joined, the sessions stopped, the
// socket closed, the serving threads joined. A second call returns at once.
void FakeDaemon::stop() {
  std::vector<std::thread> servers;
  std::shared_ptr<DaemonSessions> sessions;
  {
    std::lock_guard guard(lock_);
    if (!accepting_) return;
    // Cleared under the same lock that acceptLoop holds while it adds a connection, so none can be
    // added after the list is emptied.
    accepting_ = false;
    sessions = sessions_;
    for (auto& connection : connections_) connection->shutDown();
    connections_.clear();
    // Held requests are dropped without a reply.
    held_.clear();
  }
  // Joined without the lock, which acceptLoop takes on each round; holding it here would deadlock.
  // The listener is closed only afterwards, so the loop never polls a closed descriptor.
  if (acceptor_.joinable()) acceptor_.join();
  sessions->stop();
  {
    std::lock_guard guard(lock_);
    // Taken out under the lock but joined after it, as serving threads need the lock to log lines
    // and to answer.
    servers.swap(servers_);
    ::close(listener_);
    listener_ = -1;
    ::unlink(socketPath().c_str());
  }
  for (auto& server : servers) server.join();
}

// The socket keeps listening, so clients can connect again. Their held requests are gone, and
// releasing one by its old index throws unless a newer request has taken that place.
void FakeDaemon::dropConnections() {
  std::lock_guard guard(lock_);
  for (auto& connection : connections_) connection->shutDown();
  connections_.clear();
  held_.clear();
}

// The line goes out as given, with only the line end added, so a test can send something that is
// not a valid frame.
void FakeDaemon::broadcast(const std::string& line) {
  std::lock_guard guard(lock_);
  for (auto& connection : connections_) connection->send(line + "\n", 64, 10);
}

void FakeDaemon::acceptLoop(int listener) {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (!accepting_) return;
    }
    pollfd waiting{listener, POLLIN, 0};
    // Waits at most 50 ms, so a stop is noticed soon even when nobody connects. A timeout and an
    // error both lead back to the check of accepting_.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor < 0) continue;
    // Held until the connection is listed and its thread stored: either stop() finds both, or the
    // check below finds that it has begun.
    std::lock_guard guard(lock_);
    if (!accepting_) {
      ::close(descriptor);
      return;
    }
    // Every client gets the same fixed credentials, whoever connects.
    auto connection = std::make_shared<LoggedConnection>(
        DaemonConnection::make(PeerCredentials{0, 0, 0, std::nullopt}, descriptor,
                               DaemonSessionLimits{}.maxLineBytes),
        *this);
    connections_.push_back(connection);
    servers_.emplace_back([sessions = sessions_, connection] { sessions->serve(connection); });
  }
}

// Call with the lock held: it reads the scripted state and, for a new configuration or new
// secrets, changes it.
HelperResponse FakeDaemon::standardAnswer(const HelperRequest& request) {
  if (request.as<HelperRequest::Hello>()) {
    return {HelperResponse::Hello{
        HelperInfo{std::string(HelperConstants::version), protocolVersion_, digest_}}};
  }
  if (request.as<HelperRequest::Snapshot>()) {
    // A copy, so the stored snapshot stays as the test set it. Version, sessions, missing secrets
    // and digest come from their own fields and replace whatever setSnapshot() gave for them.
    EngineSnapshot snapshot = snapshot_;
    snapshot.helperVersion = std::string(HelperConstants::version);
    snapshot.sessions = sessionSnapshots_;
    snapshot.missingSecrets = missing_;
    snapshot.configurationDigest = digest_;
    return {HelperResponse::Snapshot{std::move(snapshot)}};
  }
  if (const auto* probe = request.as<HelperRequest::Probe>()) {
    // The report of a route with nothing to check, on the network it reports.
    RouteProbeReport report;
    report.profileID = probe->id;
    report.physical = snapshot_.physical;
    report.summary = RouteProbeReport::summarize(report.lines, report.foreignFullTunnel);
    return {HelperResponse::Probe{std::move(report)}};
  }
  // Later hello and snapshot answers carry this digest, so the client sees its configuration as
  // the one in force.
  if (const auto* apply = request.as<HelperRequest::ApplyConfiguration>())
    digest_ = ConfigurationDigest::ofResolved(apply->configuration);
  if (const auto* update = request.as<HelperRequest::UpdateSecrets>()) {
    // Changes pile up over all updates for secretsTaken(); each also takes its id off the missing
    // list.
    secrets_.insert(secrets_.end(), update->changes.begin(), update->changes.end());
    for (const SecretsChange& change : update->changes) std::erase(missing_, change.id());
  }
  return HelperResponse::ok();
}

void FakeDaemon::submit(HelperRequest request, std::function<void(JSONValue response)> reply) {
  Script script;
  {
    std::lock_guard guard(lock_);
    // Copied so that it runs without the lock: a script may call this object's setters, which
    // would deadlock otherwise.
    script = script_;
  }
  const Action action = script ? script(request) : Action::standard();
  std::unique_lock guard(lock_);
  switch (action.kind) {
    case Action::Kind::standard: {
      const HelperResponse response = standardAnswer(request);
      guard.unlock();
      return reply(HelperCoding::document(response));
    }
    // Skips standardAnswer(), so a configuration answered this way leaves the digest as it was.
    // The action must carry a response.
    case Action::Kind::respond:
      guard.unlock();
      return reply(HelperCoding::document(*action.response));
    case Action::Kind::garbled: {
      guard.unlock();
      // Well-formed JSON whose only key names no response, so the client gets a frame that it can
      // parse but not decode.
      JSONValue body = JSONValue::object();
      body["noSuchResponse"] = JSONValue::object();
      return reply(std::move(body));
    }
    case Action::Kind::hold:
      // The reply is kept with the request and encoded only when release() supplies the response.
      held_.push_back(Held{std::move(request), [reply](HelperResponse response) {
                             reply(HelperCoding::document(response));
                           }});
      changed_.notify_all();
      return;
  }
}

void FakeDaemon::setScript(Script script) {
  std::lock_guard guard(lock_);
  script_ = std::move(script);
}

void FakeDaemon::setProtocolVersion(std::int64_t version) {
  std::lock_guard guard(lock_);
  protocolVersion_ = version;
}

void FakeDaemon::setMissingSecrets(std::vector<UUID> ids) {
  std::lock_guard guard(lock_);
  missing_ = std::move(ids);
}

void FakeDaemon::setSessions(std::vector<SessionSnapshot> sessions) {
  std::lock_guard guard(lock_);
  sessionSnapshots_ = std::move(sessions);
}

void FakeDaemon::setSnapshot(EngineSnapshot snapshot) {
  std::lock_guard guard(lock_);
  snapshot_ = std::move(snapshot);
}

// Holds until a configuration gets the standard answer, which sets the digest anew.
void FakeDaemon::setDigest(std::string digest) {
  std::lock_guard guard(lock_);
  digest_ = std::move(digest);
}

std::string FakeDaemon::digest() const {
  std::lock_guard guard(lock_);
  return digest_;
}

std::vector<std::string> FakeDaemon::frameLog() const {
  std::lock_guard guard(lock_);
  return frames_;
}

// Decoded from the frame log on each call, so it holds requests still unanswered as well. Lines
// without a readable request are left out.
std::vector<HelperRequest> FakeDaemon::requests() const {
  std::vector<HelperRequest> requests;
  for (const std::string& line : frameLog()) {
    const auto frame = DaemonFraming::decodeFrame(line);
    if (!frame || !frame->request) continue;
    try {
      requests.push_back(HelperCoding::decode<HelperRequest>(*frame->request));
    } catch (const std::exception&) {
      // Not a request of this daemon: only the frame log shows it.
    }
  }
  return requests;
}

std::vector<std::string> FakeDaemon::requestNames() const {
  std::vector<std::string> names;
  for (const HelperRequest& request : requests()) names.emplace_back(request.name());
  return names;
}

// Includes frames whose body is no request of this daemon, so this list can be longer than
// requests().
std::vector<std::uint64_t> FakeDaemon::requestIDs() const {
  std::vector<std::uint64_t> ids;
  for (const std::string& line : frameLog()) {
    const auto frame = DaemonFraming::decodeFrame(line);
    if (frame && frame->id) ids.push_back(*frame->id);
  }
  return ids;
}

// Empties requests(), requestNames() and requestIDs() with it, as they are read from this log; the
// secrets taken stay.
void FakeDaemon::clearLog() {
  std::lock_guard guard(lock_);
  frames_.clear();
}

std::vector<SecretsChange> FakeDaemon::secretsTaken() const {
  std::lock_guard guard(lock_);
  return secrets_;
}

std::size_t FakeDaemon::heldCount() const {
  std::lock_guard guard(lock_);
  return held_.size();
}

// Later held requests move down by one: after releasing 0, the former 1 is 0. The reply runs after
// the lock is let go, as it writes to the connection.
void FakeDaemon::release(std::size_t index, HelperResponse response) {
  std::function<void(HelperResponse)> reply;
  {
    std::lock_guard guard(lock_);
    if (index >= held_.size()) throw std::out_of_range("no such held request");
    reply = std::move(held_[index].reply);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  reply(std::move(response));
}

}  // namespace pelorin::testlab
