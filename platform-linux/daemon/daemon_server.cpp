/*
 * Publishes a Unix stream socket, accepts peers on one thread and hands each admitted connection
 * to a detached thread that runs the shared sessions object. Binding comes first, since accepting
 * does nothing without a listener; a stop undoes both, after which the server may be bound again.
 * One mutex guards the listener, the connection table, the thread count and the flags; slow work
 * such as writing a refusal, joining a thread or calling the fatal handler happens outside it. The
 * accepting flag ties the parts together: the accept loop polls it, admission checks it under the
 * lock, and a stop clears it before anything else is torn down.
 */
#include "platform-linux/daemon/daemon_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/base/thread_name.h"
#include "core/protocol/daemon_framing.h"
#include "core/socket/sockets.h"
#include "core/text/l10n.h"
#include "platform-linux/daemon/system_users.h"

namespace pelorin {

namespace {

// Linux gives a socket address 108 bytes for the path; one is kept for the terminating zero.
constexpr std::size_t kLongestSocketPath = 107;
// Refusals are written on the accept thread, so this bounds how long a peer that does not read can
// delay the next one.
constexpr double kRefusalWriteLimit = 1.0;
// How long a stop waits for the client threads to leave.
constexpr std::chrono::seconds kClientsLeaveLimit{5};

// "/run/x/daemon.sock" gives "/run/x", "/daemon.sock" gives "/", and a bare "daemon.sock" gives
// ".", so the result is never empty.
std::string parentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void sleepHalfSecond() {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Refused connections are logged per user, at most once a second.
std::string refusalKey(std::uint32_t uid) {
  // Both refusal reasons, not in the group and too many connections, use this key, so together
  // they share one user's pace.
  return "uid " + std::to_string(uid);
}

}  // namespace

// The initialisers read the members, not the parameters, which are already moved from; this relies
// on the declaration order in the class. An empty log becomes a function that does nothing, so
// log_ can be called without a check.
DaemonServer::DaemonServer(Configuration configuration, std::shared_ptr<PeerAuthorizing> authorizer,
                           std::shared_ptr<DaemonRequestHandler> handler, Log log,
                           CredentialsReader peerCredentials)
    : configuration_(std::move(configuration)),
      authorizer_(std::move(authorizer)),
      handler_(std::move(handler)),
      log_(log ? std::move(log) : [](const std::string&) {}),
      peerCredentials_(peerCredentials ? std::move(peerCredentials) : PeerCredentials::read),
      // The pages a large line took go back to the system once it is read,
      // not kept by the allocator for the next one.
      lineBudget_(std::make_shared<DaemonLineBudget>(configuration_.lineBudgetBytes,
                                                     [] { ::malloc_trim(0); })),
      refusals_(log_),
      sessions_(std::make_shared<DaemonSessions>(configuration_.limits, handler_, log_)) {}

// A std::thread destroyed while still joinable ends the process, so the accept thread has to be
// joined or detached first.
DaemonServer::~DaemonServer() {
  stop();
}

void DaemonServer::setInstanceLock(std::unique_ptr<InstanceLock> lock) {
  std::lock_guard guard(lock_);
  instanceLock_ = std::move(lock);
}

// The handler is called on the accept thread, without the lock held, so it may call back into the
// server.
void DaemonServer::setFatalHandler(FatalHandler handler) {
  std::lock_guard guard(lock_);
  fatalHandler_ = std::move(handler);
}

sockaddr_un DaemonServer::socketAddress(const std::string& path) {
  const std::optional<sockaddr_un> address = Sockets::unixAddress(path);
  if (!address) {
    throw DaemonServerError("путь к сокету длиннее " + std::to_string(kLongestSocketPath) +
                            " байт: " + path);
  }
  return *address;
}

void DaemonServer::ensureDirectory(const std::string& path) {
  struct stat status {};
  // lstat does not follow links, so a symbolic link to a directory is rejected too. A directory
  // that already exists keeps its mode.
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) throw DaemonServerError(path + " не каталог");
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (!error) {
    ::chmod(path.c_str(), 0755);
    return;
  }
  throw DaemonServerError("не удалось создать каталог " + path + ": " + error.message());
}

void DaemonServer::applySocketOwnership(const std::string& path) {
  mode_t mode = configuration_.mode;
  if (configuration_.groupName) {
    const std::string& group = *configuration_.groupName;
    const SystemUsers::GroupLookup lookup = SystemUsers::lookupGroup(group);
    switch (lookup.kind) {
      case SystemUsers::GroupLookup::Kind::found:
        // 4294967295 is -1 as a group id, which chown takes as "leave unchanged"; the call is
        // skipped for it. The owner is passed as -1 for that same meaning.
        if (lookup.groupID != 4294967295U &&
            ::chown(path.c_str(), static_cast<uid_t>(-1), lookup.groupID) != 0) {
          throw DaemonServerError("chown " + path + ": " + Sockets::errorText(errno));
        }
        break;
      case SystemUsers::GroupLookup::Kind::failed:
        log_("не удалось узнать группу " + group + ": " + Sockets::errorText(lookup.error) +
             "; группа файла сокета не изменена");
        break;
      case SystemUsers::GroupLookup::Kind::missing:
        // Without the group, the group and other bits are dropped: 0660 becomes 0600.
        mode &= 0600;
        log_("группа " + group +
             " не найдена, служба доступна только root: создайте её (groupadd " + "--system " +
             group + ")");
        break;
    }
  }
  // The mode is widened only after the group is set, so the group bits never open the socket to
  // the group it was created with.
  if (::chmod(path.c_str(), mode) != 0) {
    throw DaemonServerError("chmod " + path + ": " + Sockets::errorText(errno));
  }
}

void DaemonServer::bindListener() {
  const std::string& socketPath = configuration_.socketPath;
  // Called only for its exception: a path that is too long fails before a directory or a lock file
  // is made.
  socketAddress(socketPath);
  const std::string directory = parentDirectory(socketPath);
  ensureDirectory(directory);
  {
    std::lock_guard guard(lock_);
    // Taken before the socket path is touched, so a second copy fails here and leaves the running
    // one's socket in place. The directory must exist by now, because the lock file lives in it.
    if (!instanceLock_) instanceLock_ = std::make_unique<InstanceLock>(directory + "/daemon.lock");
  }

  struct stat status {};
  // Only a leftover socket may be replaced by the rename below; a regular file or a link stays as
  // it is.
  if (::lstat(socketPath.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
    throw DaemonServerError(socketPath + " существует и это не сокет: удалите файл вручную");
  }

  const std::string temporary = directory + "/.daemon.sock." + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  const sockaddr_un address = socketAddress(temporary);

  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) throw DaemonServerError("socket: " + Sockets::errorText(errno));
  // Does not return. Callers build the text from errno before the call, so the cleanup here cannot
  // change the reported error.
  const auto fail = [&](const std::string& text) {
    ::close(descriptor);
    ::unlink(temporary.c_str());
    throw DaemonServerError(text);
  };

  // With this mask the socket file is created as 0600, closed to others until its ownership is
  // applied. The mask belongs to the whole process, so it is restored right after the bind.
  const mode_t previousMask = ::umask(0177);
  const int bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  ::umask(previousMask);
  if (bound != 0) fail("bind " + temporary + ": " + Sockets::errorText(bindError));

  try {
    applySocketOwnership(temporary);
  } catch (const DaemonServerError& error) {
    fail(error.description());
  }
  if (::listen(descriptor, 64) != 0) fail("listen: " + Sockets::errorText(errno));
  // The rename replaces an old socket in one step, and the descriptor already listens, so a client
  // finds either the old file or a working one.
  if (::rename(temporary.c_str(), socketPath.c_str()) != 0) {
    fail("rename " + temporary + " → " + socketPath + ": " + Sockets::errorText(errno));
  }

  std::lock_guard guard(lock_);
  listener_ = descriptor;
  socketCreated_ = true;
  if (sessions_->isStopped()) {
    // A server bound again after a stop serves with fresh sessions.
    sessions_ = std::make_shared<DaemonSessions>(configuration_.limits, handler_, log_);
  }
}

void DaemonServer::startAccepting() {
  std::lock_guard guard(lock_);
  if (listener_ < 0 || acceptThreadStarted_) return;
  acceptThreadStarted_ = true;
  // Set before the thread starts, or its loop could see false and end at once.
  accepting_ = true;
  acceptThread_ = std::thread([this, listener = listener_] {
    ThreadName::set("pelorin.daemon.accept");
    acceptLoop(listener);
  });
}

bool DaemonServer::isAccepting() const {
  std::lock_guard guard(lock_);
  return accepting_;
}

void DaemonServer::acceptLoop(int listener) {
  bool ended = false;
  while (!ended && isAccepting()) {
    pollfd entry{listener, POLLIN, 0};
    // The timeout lets the loop notice a cleared accepting flag within 250 ms even when nobody
    // connects.
    const int ready = ::poll(&entry, 1, 250);
    if (ready < 0) {
      if (errno != EINTR) handleAcceptError(errno, "poll", ended);
      continue;
    }
    if (ready == 0) continue;
    // When input is reported along with an error bit, accept is tried first and its errno decides.
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(entry.revents & POLLIN)) {
      acceptStopped("слушающий сокет сломан (poll: " + std::to_string(entry.revents) + ")");
      return;
    }
    const int descriptor = ::accept(listener, nullptr, nullptr);
    if (descriptor >= 0) {
      ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
      admit(descriptor);
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == EAGAIN || error == ECONNABORTED) continue;
    // The waiting connection stays queued, so poll would report it again immediately; the pause
    // keeps the loop from spinning until descriptors are free.
    if (error == ENFILE || error == EMFILE) {
      log_("accept: не хватает дескрипторов, жду");
      sleepHalfSecond();
      continue;
    }
    handleAcceptError(error, "accept", ended);
  }
}

void DaemonServer::handleAcceptError(int error, const std::string& operation, bool& ended) {
  // These errors mean the listener itself is unusable and a retry cannot help; any other is logged
  // and tried again after the pause.
  if (error == EBADF || error == EFAULT || error == EINVAL || error == ENOTSOCK) {
    acceptStopped(operation + ": " + Sockets::errorText(error));
    ended = true;
    return;
  }
  log_(operation + ": " + Sockets::errorText(error) + ", повторю через 0,5 с");
  sleepHalfSecond();
}

void DaemonServer::acceptStopped(const std::string& reason) {
  FatalHandler handler;
  {
    std::lock_guard guard(lock_);
    // With accepting already off a stop is under way, so the error is neither logged nor reported
    // as fatal.
    if (!accepting_) return;
    handler = fatalHandler_;
  }
  log_("приём соединений остановлен: " + reason);
  if (handler) handler(reason);
}

void DaemonServer::refuse(const std::shared_ptr<DaemonConnection>& connection,
                          const std::string& code, const std::string& text) {
  // The frame has no id because no request has been read from this peer.
  connection->writeAll(DaemonFraming::encode(DaemonFrame::errorFrame(std::nullopt, code, text)),
                       kRefusalWriteLimit);
  connection->shutDownOnce();
}

void DaemonServer::admit(int descriptor) {
  const std::optional<PeerCredentials> peer = peerCredentials_(descriptor);
  if (!peer) {
    refusals_.write("без SO_PEERCRED",
                    "не удалось узнать, кто подключился (SO_PEERCRED): соединение закрыто");
    ::close(descriptor);
    return;
  }
  // Made before the authorisation check because a refusal is also sent through the connection.
  auto connection = DaemonConnection::make(
      *peer, descriptor, configuration_.limits.maxLineBytes,
      DaemonConnection::InputLimits{configuration_.lineDeadline, lineBudget_});
  if (!authorizer_->authorize(*peer)) {
    refusals_.write(refusalKey(peer->uid), "соединение отклонено: uid " +
                                               std::to_string(peer->uid) + ", gid " +
                                               std::to_string(peer->gid) + ", pid " +
                                               std::to_string(peer->pid) + " не в группе службы");
    refuse(connection, std::string(DaemonErrorCode::unauthorized),
           tr("Нет доступа к службе Пелорина: добавьте пользователя в группу pelorin"));
    return;
  }
  std::shared_ptr<DaemonSessions> sessions;
  bool busy = false;
  bool tooMany = false;
  bool tooManyOfUser = false;
  {
    // The flag, the room check and the table entry share one lock hold, so a stop either finds
    // this connection in the table or has it refused here.
    std::lock_guard guard(lock_);
    if (!accepting_) {
      busy = true;
    } else {
      const Room room = roomFor(peer->uid);
      tooMany = !room.total;
      tooManyOfUser = !room.ofUser;
      busy = tooMany || tooManyOfUser;
    }
    if (!busy) {
      connections_[connection.get()] = connection;
      // Counted before the thread exists, so a stop that begins now already waits for it.
      clientThreads_ += 1;
      sessions = sessions_;
    }
  }
  if (busy) {
    // The user's own limit is named first when both are reached. When neither is, the server is
    // stopping, and the peer gets the busy frame without a log line.
    if (tooManyOfUser) {
      refusals_.write(refusalKey(peer->uid),
                      "слишком много соединений одного пользователя (" +
                          std::to_string(configuration_.maxConnectionsPerUser) + "): uid " +
                          std::to_string(peer->uid) + " отклонён");
    } else if (tooMany) {
      refusals_.write(refusalKey(peer->uid),
                      "слишком много соединений (" + std::to_string(configuration_.maxConnections) +
                          "): uid " + std::to_string(peer->uid) + " отклонён");
    }
    refuse(connection, std::string(DaemonErrorCode::busy),
           tr("Служба Пелорина занята: слишком много соединений"));
    return;
  }
  std::thread([this, connection, sessions] {
    ThreadName::set("pelorin.daemon.client");
    sessions->serve(connection);
    std::lock_guard guard(lock_);
    // Does nothing if roomFor already dropped the entry. The captured pointer keeps the connection
    // alive, so the key cannot belong to a newer one.
    connections_.erase(connection.get());
    clientThreads_ -= 1;
    // Notified under the lock, so a waiting stop cannot see the count at zero before this call is
    // done.
    clientsEnded_.notify_all();
  }).detach();
}

DaemonServer::Room DaemonServer::roomFor(std::uint32_t uid) {
  const auto count = [&] {
    std::int64_t total = 0, ofUser = 0;
    for (const auto& [key, connection] : connections_) {
      total += 1;
      if (connection->peer().uid == uid) ofUser += 1;
    }
    return std::pair{total, ofUser};
  };
  const auto fits = [&](std::int64_t total, std::int64_t ofUser) {
    // Root may take every slot; everyone else leaves the last one to root
    // and holds at most its share.
    if (uid == 0) return Room{total < configuration_.maxConnections, true};
    // With the defaults of 32, 1 and 8, a user's connection fits while fewer than 31 are open and
    // fewer than 8 are theirs. At 31 open only root still fits, and at 32 nobody does.
    return Room{total < configuration_.maxConnections - configuration_.slotsKeptForRoot,
                ofUser < configuration_.maxConnectionsPerUser};
  };
  auto [total, ofUser] = count();
  Room room = fits(total, ofUser);
  if (room.total && room.ofUser) return room;
  // A peer that has hung up holds its slot no longer, even while its thread
  // is still on its way out.
  for (auto entry = connections_.begin(); entry != connections_.end();) {
    if (entry->second->peerHasHungUp()) {
      entry->second->shutDownOnce();
      // Only the slot is freed; clientThreads_ still counts the thread, so a stop goes on waiting
      // for it.
      entry = connections_.erase(entry);
    } else {
      ++entry;
    }
  }
  std::tie(total, ofUser) = count();
  return fits(total, ofUser);
}

void DaemonServer::beginStop() {
  bool created = false;
  std::shared_ptr<DaemonSessions> sessions;
  {
    std::lock_guard guard(lock_);
    created = socketCreated_;
    // Cleared under the lock so that the file is unlinked once, and only by a server that
    // published it; one that failed to bind leaves another's socket alone.
    socketCreated_ = false;
    accepting_ = false;
    sessions = sessions_;
  }
  sessions->beginShutdown();
  if (created) ::unlink(configuration_.socketPath.c_str());
}

void DaemonServer::stop() {
  beginStop();
  int listener = -1;
  std::thread acceptThread;
  std::unique_ptr<InstanceLock> instanceLock;
  std::vector<std::shared_ptr<DaemonConnection>> open;
  std::shared_ptr<DaemonSessions> sessions;
  {
    // Everything is moved out under the lock and used after it is released: the accept and client
    // threads need the lock to finish, so joining under it would deadlock. A repeated stop finds
    // -1 and empty objects.
    std::lock_guard guard(lock_);
    listener = std::exchange(listener_, -1);
    acceptThread = std::move(acceptThread_);
    acceptThreadStarted_ = false;
    instanceLock = std::move(instanceLock_);
    for (const auto& [key, connection] : connections_) open.push_back(connection);
    sessions = sessions_;
  }
  sessions->stop();
  for (const auto& connection : open) connection->shutDownOnce();
  open.clear();
  if (acceptThread.joinable()) {
    // The fatal handler runs on the accept thread and may call stop from there; a thread cannot
    // join itself.
    if (acceptThread.get_id() == std::this_thread::get_id()) {
      acceptThread.detach();
    } else {
      acceptThread.join();
    }
  }
  {
    std::unique_lock guard(lock_);
    clientsEnded_.wait_for(guard, kClientsLeaveLimit, [this] { return clientThreads_ == 0; });
  }
  // Closed only after the accept thread is dealt with, so a joined loop never polls a number that
  // another open has reused.
  if (listener >= 0) ::close(listener);
  // Released last, when the socket file is long gone, so a new copy that takes the lock cannot
  // have its own socket unlinked by this stop.
  if (instanceLock) instanceLock->close();
}

std::size_t DaemonServer::connectionCount() const {
  std::lock_guard guard(lock_);
  // Entries dropped for a peer that hung up are not counted, though their threads may still be
  // finishing.
  return connections_.size();
}

}  // namespace pelorin
