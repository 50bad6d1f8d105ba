#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/protocol/helper_transport.h"
#include "core/socket/line_channel.h"
#include "core/socket/sockets.h"

namespace pelorin {

// The client side of the daemon's socket. All requests of one transport
// share one connection, opened at the first request and again after the
// daemon closed it; replies are matched to their callers by request id, in
// whatever order they come. Every request has its own time-out. Every
// failure (no daemon, no access, no answer in time, a closed connection, a
// garbled or refused reply) reaches its caller as a HelperTransportFailure
// with a text in the process's current language.
//
// `send` never blocks its caller: connecting and writing run on the
// transport's own writer thread ("pelorin.daemon.client-writer"), in the
// order of the calls. A daemon that accepts and never reads cannot hold up
// anyone but that thread: when a request times out while its line is still
// being written, the connection is closed, which ends the write and fails
// the requests it carried. One reader thread per opened connection
// ("pelorin.daemon.client-reader") reads the replies; time-outs fire on one
// shared timer thread. Dropping the transport closes its connection.
//
// A connection opened from a socket path is used only when the process
// holding the socket runs as root: whoever else listens there never sees a
// request, so never a password.
class DaemonSocketTransport final : public HelperTransport,
                                    public std::enable_shared_from_this<DaemonSocketTransport> {
 public:
  using Failure = HelperTransportFailure;
  // Opens a connection, waiting at most the time-out; throws
  // Sockets::Failure, or a HelperTransportFailure whose text is handed to
  // the caller as it is.
  using Connector = std::function<std::shared_ptr<LineChannel>(std::optional<double> timeout)>;
  // Seconds a request may wait for its reply.
  using TimeoutRule = std::function<double(const HelperRequest& request)>;

  // How long connecting may take before the daemon counts as hung.
  static constexpr double kConnectTimeout = 5.0;
  // How long a request whose write failed waits for the reader to hand over
  // the daemon's reason before it fails as a closed connection.
  static constexpr double kWriteFailureGrace = 1.0;

  // Connects to the Unix socket at `path`, and uses the connection only
  // when the socket's peer runs as `peerUser` (root unless a test says
  // otherwise).
  static std::shared_ptr<DaemonSocketTransport> fromSocketPath(std::string path,
                                                               TimeoutRule timeout,
                                                               std::uint32_t peerUser = 0);
  // The connector behind fromSocketPath.
  static Connector socketConnector(std::string path, std::uint32_t peerUser);
  // Connects with any connector; opens nothing yet.
  static std::shared_ptr<DaemonSocketTransport> fromConnector(Connector connector,
                                                              TimeoutRule timeout);

  // The standard rule: 60 s for replaceAll and prepareUninstall, 30 s for
  // probe and disableAll, 20 s for everything else.
  static double defaultTimeout(const HelperRequest& request);

  // The user's text and the code of a connection that could not be opened.
  static HelperTransportFailure connectFailure(const Sockets::Failure& failure);

  ~DaemonSocketTransport() override;
  DaemonSocketTransport(const DaemonSocketTransport&) = delete;
  DaemonSocketTransport& operator=(const DaemonSocketTransport&) = delete;

  void send(HelperRequest request, Completion done) override;

 private:
  struct Pending {
    Completion done;
    std::int64_t generation = 0;
  };

  struct Writer;

  DaemonSocketTransport(Connector connector, TimeoutRule timeout);
  // Connects when needed, registers and writes one request; on the writer
  // thread.
  void deliver(HelperRequest request, Completion done);

  static void readLoop(std::weak_ptr<DaemonSocketTransport> weak,
                       std::shared_ptr<LineChannel> channel, std::int64_t generation);
  // Removes the request and hands back its caller, when it was still
  // waiting.
  std::optional<Completion> take(std::uint64_t id);
  void finish(std::uint64_t id, HelperTransportResult result);
  void timeOut(std::uint64_t id, double seconds);
  void failPending(std::int64_t generation, const Failure& failure);
  void readerEnded(std::int64_t generation);
  // One reply line of the connection of `generation`.
  void handleLine(const std::string& line, std::int64_t generation);

  const Connector connector_;
  const TimeoutRule timeout_;
  std::mutex lock_;  // guards the four fields below
  std::shared_ptr<LineChannel> connection_;
  std::int64_t generation_ = 0;
  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, Pending> pending_;
  // The request whose line is being written and its channel (under lock_).
  std::optional<std::uint64_t> writing_;
  std::shared_ptr<LineChannel> writingChannel_;
  std::mutex writeLock_;  // one request line at a time
  std::shared_ptr<Writer> writer_;
};

}  // namespace pelorin
