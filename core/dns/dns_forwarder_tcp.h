#pragma once

// The TCP side of the DNS relay's listeners, the main one and the side ones:
// binds them, accepts client connections, reads their 2-byte-framed
// messages and hands each to the transactions' intake (several may be in
// progress on one connection), and writes the framed replies in the order
// they come.
//
// Loop thread only; `bind` also on the thread that opens the main listeners
// before the loop thread starts. Promises: at most `maxTCP` connections are
// open (one beyond is closed at once); a connection is closed when the
// client closes it, on a message of length 0, when its unsent replies would
// pass 65,536 bytes, when a message has not arrived whole within `tcpIdle`
// of its first byte, or after `tcpIdle` with nothing in progress and
// nothing received. Out of descriptors or memory, a listener rests a
// quarter of a second instead of waking the loop again and again.

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/base/bytes.h"
#include "core/base/file_descriptor.h"
#include "core/dns/dns_event_loop.h"
#include "core/dns/dns_forwarder_loop_state.h"

namespace pelorin::forwarder_detail {

class Transactions;

struct TCPListener {
  FileDescriptor fd;
  DNSEventLoop::Watch watch;
  bool paused = false;  // out of descriptors: waits for the resume timer
};

// Waits for input always, for output only while a write is pending.
struct TCPClient {
  FileDescriptor fd;
  DNSEventLoop::Watch watch;
  std::optional<DNSEventLoop::Timer> timer;
  Bytes input;
  std::string output;   // queued behind the write in progress
  std::string sending;  // the write in progress
  std::size_t sent = 0;
  bool waitsForOutput = false;
  bool writing = false;
  bool closed = false;
  int inProgress = 0;
  std::optional<ForwarderClock::time_point> messageStarted;  // first byte of a partial message
  ForwarderClock::time_point lastActivity = ForwarderClock::now();
};

class TCPClients {
 public:
  TCPClients(ForwarderLoopState& state, Transactions& transactions);

  // A non-blocking socket bound to `address` and listening; none, with
  // errno in `code`, when it cannot be opened, bound or made to listen.
  static std::shared_ptr<TCPListener> bind(const sockaddr_in& address, int& code);
  // Puts the listener on the loop's set; false when epoll_ctl fails.
  bool watch(const std::shared_ptr<TCPListener>& listener);
  // Takes the listener off the set and closes it; its connections stay.
  void unwatch(TCPListener& listener);

  // A query of the client is in progress: its reply is owed.
  void queryTaken(TCPClient& client) { client.inProgress += 1; }
  // Sets the client's idle or partial-message limit again.
  void armTimer(const std::shared_ptr<TCPClient>& client);
  // Queues one owed reply, framed, and writes what the kernel takes.
  void queueReply(const std::shared_ptr<TCPClient>& client, const Bytes& reply);

 private:
  void acceptClients(const std::shared_ptr<TCPListener>& listener);
  void pauseAccepting(const std::shared_ptr<TCPListener>& listener);
  void closeClient(const std::shared_ptr<TCPClient>& client);
  void clientReady(const std::shared_ptr<TCPClient>& client, std::uint32_t events);
  void readClient(const std::shared_ptr<TCPClient>& client);
  void writeClient(const std::shared_ptr<TCPClient>& client);
  void sendPending(const std::shared_ptr<TCPClient>& client);

  ForwarderLoopState& state_;
  Transactions& transactions_;
  std::set<std::shared_ptr<TCPClient>> clients_;
};

}  // namespace pelorin::forwarder_detail
