#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/uuid.h"
#include "core/protocol/daemon_sessions.h"
#include "core/protocol/engine_snapshot.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"
#include "core/protocol/secrets_change.h"
#include "core/protocol/session_snapshot.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// A stand-in for pelorin-daemon on a Unix socket in a private folder. The
// product's own DaemonSessions serve each connection; behind them a
// scripted handler answers like the daemon does: `hello` with its protocol
// and the digest of the configuration it last took, `snapshot` with that
// digest, the sessions and missing secrets the test sets, `probe` with a
// report of no lines on the network it reports, and `ok` to every change,
// which it keeps (the configuration's digest, the secrets). A
// script can answer any request otherwise: another response, a reply the
// client cannot decode, or a reply the test releases later (slow, or never:
// silent). Every line a client writes is kept in the frame log.
class FakeDaemon {
 public:
  // What the daemon does with one request.
  struct Action {
    enum class Kind : std::uint8_t {
      standard,  // the built-in answer
      respond,   // `response`
      garbled,   // a response body no client can decode
      hold,      // kept until `release`; never answered when not released
    };
    Kind kind = Kind::standard;
    std::optional<HelperResponse> response;

    static Action standard() { return {}; }
    static Action respond(HelperResponse response) { return {Kind::respond, std::move(response)}; }
    static Action garbled() { return {Kind::garbled, std::nullopt}; }
    static Action hold() { return {Kind::hold, std::nullopt}; }
  };
  using Script = std::function<Action(const HelperRequest& request)>;

  // Listens at once.
  explicit FakeDaemon(std::int64_t protocolVersion = 3);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::string socketPath() const { return folder_.file("d.sock"); }

  // The daemon goes away: no more listening, every connection ends, held
  // requests are dropped. `start` brings it back on the same path.
  void stop();
  void start();
  // Ends the open connections and drops the held requests; the daemon keeps
  // listening.
  void dropConnections();
  // Writes a line (its line feed added) to every open connection.
  void broadcast(const std::string& line);

  void setScript(Script script);
  void setProtocolVersion(std::int64_t version);
  void setMissingSecrets(std::vector<UUID> ids);
  void setSessions(std::vector<SessionSnapshot> sessions);
  // What `snapshot` reports beside the sessions, the digest and the missing
  // secrets (which stay the daemon's own): the physical network, stale
  // profiles, direct domains and the rest, as the real daemon reports them.
  void setSnapshot(EngineSnapshot snapshot);
  // The digest the daemon reports, as if it had taken that configuration.
  void setDigest(std::string digest);
  std::string digest() const;

  // Every line clients wrote, in order.
  std::vector<std::string> frameLog() const;
  // The requests decoded from them, and their case names.
  std::vector<HelperRequest> requests() const;
  std::vector<std::string> requestNames() const;
  // The ids of the request frames, in order.
  std::vector<std::uint64_t> requestIDs() const;
  void clearLog();
  // Every secrets change taken, in order.
  std::vector<SecretsChange> secretsTaken() const;

  // Requests held by the script, oldest first; `release` answers one.
  std::size_t heldCount() const;
  void release(std::size_t index, HelperResponse response);

 private:
  class LoggedConnection;
  struct Held {
    HelperRequest request;
    std::function<void(HelperResponse response)> reply;
  };

  void acceptLoop(int listener);
  void submit(HelperRequest request, std::function<void(JSONValue response)> reply);
  HelperResponse standardAnswer(const HelperRequest& request);

  TempDirectory folder_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<DaemonSessions> sessions_;
  int listener_ = -1;
  bool accepting_ = false;
  std::thread acceptor_;
  std::vector<std::thread> servers_;
  std::vector<std::shared_ptr<LoggedConnection>> connections_;

  Script script_;
  std::int64_t protocolVersion_;
  std::string digest_ = "none";
  std::vector<UUID> missing_;
  std::vector<SessionSnapshot> sessionSnapshots_;
  EngineSnapshot snapshot_;
  std::vector<std::string> frames_;
  std::vector<SecretsChange> secrets_;
  std::vector<Held> held_;
};

}  // namespace pelorin::testlab
