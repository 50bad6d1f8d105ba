#pragma once

#include <sys/un.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/paced_log.h"
#include "core/protocol/daemon_sessions.h"
#include "platform-linux/daemon/daemon_connection.h"
#include "platform-linux/daemon/instance_lock.h"
#include "platform-linux/daemon/peer_authorizing.h"
#include "platform-linux/daemon/peer_credentials.h"

namespace pelorin {

// The listening side of the daemon's socket. The socket file appears at its
// final path only with its group, its mode and a listening socket behind it
// (bound under a temporary name, then renamed). The server holds the
// instance lock, runs one accept thread ("pelorin.daemon.accept"), admits
// each peer by its kernel credentials and a limit on open connections,
// answers a refused peer with one error frame, and serves every admitted
// peer on a thread of its own ("pelorin.daemon.client") through
// DaemonSessions.
class DaemonServer {
 public:
  struct Configuration {
    std::string socketPath;
    // The socket file's group; none: the group it was created with.
    std::optional<std::string> groupName;
    std::uint16_t mode = 0660;
    std::int64_t maxConnections = 32;
    // Connections one user other than root may hold at once, and the slots
    // only root may take.
    std::int64_t maxConnectionsPerUser = 8;
    std::int64_t slotsKeptForRoot = 1;
    // Seconds a line that has begun may take to end.
    double lineDeadline = 10;
    // The memory that long lines of all connections may hold at once (the
    // first bytes of each connection's line are outside it).
    std::int64_t lineBudgetBytes = 64 * 1024 * 1024;
    DaemonSessionLimits limits;
  };

  using Log = std::function<void(const std::string& line)>;
  using CredentialsReader = std::function<std::optional<PeerCredentials>(int descriptor)>;
  using FatalHandler = std::function<void(const std::string& reason)>;

  // Opens nothing and starts no thread.
  DaemonServer(Configuration configuration, std::shared_ptr<PeerAuthorizing> authorizer,
               std::shared_ptr<DaemonRequestHandler> handler, Log log,
               CredentialsReader peerCredentials = PeerCredentials::read);
  ~DaemonServer();
  DaemonServer(const DaemonServer&) = delete;
  DaemonServer& operator=(const DaemonServer&) = delete;

  // Hands over a lock taken earlier, so that binding does not take a second.
  void setInstanceLock(std::unique_ptr<InstanceLock> lock);
  // Called when accepting ends by itself (a broken listener).
  void setFatalHandler(FatalHandler handler);

  // The directory, the instance lock and the listening socket. Throws
  // DaemonServerError; leaves no temporary file behind.
  void bindListener();
  // Starts the accept thread, once.
  void startAccepting();
  // The first steps of a stop, for the service's stop path: from now on new
  // connections are refused, requests other than hello and snapshot are
  // answered as shutting down, and the socket file is gone.
  void beginStop();
  // Stops everything: socket file, listener, connections, accept thread,
  // instance lock. Harmless when repeated.
  void stop();

  // What the long lines of every connection, and those of one user, hold
  // of the memory they share now.
  std::int64_t lineBytesHeld() const { return lineBudget_->taken(); }
  std::int64_t lineBytesHeldBy(std::uint32_t uid) const { return lineBudget_->takenBy(uid); }

  // Connections open at this moment.
  std::size_t connectionCount() const;
  const Configuration& configuration() const { return configuration_; }

  // The Unix address of a path; throws when it has more than 107 bytes.
  static sockaddr_un socketAddress(const std::string& path);
  // Makes the directory (0755, with parents) unless it exists; throws when
  // something else is there.
  static void ensureDirectory(const std::string& path);

 private:
  void applySocketOwnership(const std::string& path);
  void acceptLoop(int listener);
  void handleAcceptError(int error, const std::string& operation, bool& ended);
  void acceptStopped(const std::string& reason);
  void admit(int descriptor);
  void refuse(const std::shared_ptr<DaemonConnection>& connection, const std::string& code,
              const std::string& text);
  void serveClient(const std::shared_ptr<DaemonConnection>& connection);
  // Whether the peer fits in the table as a whole and among its user's
  // connections; drops the entries of peers that hung up before it says no.
  // Under the lock.
  struct Room {
    bool total = true;
    bool ofUser = true;
  };
  Room roomFor(std::uint32_t uid);
  bool isAccepting() const;

  const Configuration configuration_;
  const std::shared_ptr<PeerAuthorizing> authorizer_;
  const std::shared_ptr<DaemonRequestHandler> handler_;
  const Log log_;
  const CredentialsReader peerCredentials_;
  const std::shared_ptr<DaemonLineBudget> lineBudget_;
  // The lines about refused peers: at most one a second per user, with the
  // count of those held back (a loop of refused connections would
  // otherwise rotate the real lines away).
  PacedLog refusals_;

  mutable std::mutex lock_;  // guards everything below
  std::shared_ptr<DaemonSessions> sessions_;
  int listener_ = -1;
  std::unique_ptr<InstanceLock> instanceLock_;
  bool socketCreated_ = false;
  bool accepting_ = false;
  std::map<const DaemonConnection*, std::shared_ptr<DaemonConnection>> connections_;
  bool acceptThreadStarted_ = false;
  std::thread acceptThread_;
  std::int64_t clientThreads_ = 0;
  std::condition_variable clientsEnded_;
  FatalHandler fatalHandler_;
};

}  // namespace pelorin
