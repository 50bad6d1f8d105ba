/*
 * Sends helper requests to the daemon over one shared Unix socket and hands each caller its
 * result. A request is queued for the writer thread, which connects if needed, enters the
 * completion in pending_ under a fresh id, starts its time-out and writes the frame. A reader
 * thread per connection matches answers to entries by id. An answer, a time-out, a failed write
 * and a lost connection compete for the same entry, and whichever removes it calls the completion,
 * so that runs at most once.
 */
#include "core/protocol/daemon_socket_transport.h"

#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "core/base/thread_name.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/protocol/daemon_framing.h"
#include "core/protocol/helper_coding.h"
#include "core/socket/unix_socket_connector.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The one timer thread of every transport of the process. It lives until
// the process ends: a time-out may still be due when the last transport goes.
WorkQueue& transportTimers() {
  // Time-out completions run on this one thread, so a slow one holds up the time-outs of every
  // other transport.
  static auto* queue = new AsioWorkQueue(
      AsioWorkQueue::Options{.label = "pelorin.transport-timeouts", .workerThreads = 1});
  return *queue;
}

std::string wholeSecondsText(double seconds) {
  // Casting a NaN or an infinity to an integer is undefined, so these read "0", as negative values
  // do. A fraction is dropped: 20.9 gives "20".
  if (!std::isfinite(seconds) || seconds < 0) return "0";
  return std::to_string(static_cast<std::int64_t>(seconds));
}

}  // namespace

// The writer thread of one transport: runs its jobs one after the other.
// The thread holds the state, not the transport, and ends once the
// transport is gone and the jobs left have run.
struct DaemonSocketTransport::Writer {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;

  static void run(const std::shared_ptr<Writer>& writer) {
    ThreadName::set("pelorin.daemon.client-writer");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock guard(writer->lock);
        writer->wake.wait(guard, [&] { return writer->stopping || !writer->jobs.empty(); });
        // Reached with no jobs only when stopping. The jobs left at that point run first; they
        // find the transport gone and fail their requests.
        if (writer->jobs.empty()) return;
        job = std::move(writer->jobs.front());
        writer->jobs.pop_front();
      }
      // Run without the lock, so that post() is not held up by a connection attempt or a long
      // write.
      job();
    }
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard guard(lock);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }
  void stop() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    wake.notify_one();
  }
};

DaemonSocketTransport::DaemonSocketTransport(Connector connector, TimeoutRule timeout)
    : connector_(std::move(connector)),
      timeout_(std::move(timeout)),
      writer_(std::make_shared<Writer>()) {
  // Detached, not joined: a job can hold the last reference to the transport, and its destructor
  // then runs on this very thread, which cannot join itself.
  std::thread(Writer::run, writer_).detach();
}

DaemonSocketTransport::Connector DaemonSocketTransport::socketConnector(std::string path,
                                                                        std::uint32_t peerUser) {
  return [path = std::move(path),
          peerUser](std::optional<double> limit) -> std::shared_ptr<LineChannel> {
    std::shared_ptr<UnixLineConnection> channel = UnixSocketConnector::connect(path, limit);
    ucred peer{};
    socklen_t length = sizeof(peer);
    // The kernel reports who is at the other end, so a process of another user that holds the path
    // gets no request: the channel is closed before a line is written.
    const bool known =
        ::getsockopt(channel->descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    if (known && peer.uid == peerUser) return channel;
    channel->close();
    if (!known) {
      throw HelperTransportFailure{tr("не удалось проверить, кто держит сокет %@: %@", path,
                                      Sockets::Failure("SO_PEERCRED", errno).text()),
                                   std::nullopt};
    }
    throw HelperTransportFailure{
        tr("сокет %@ держит не служба Пелорина (процесс пользователя %@, а не root): запросы "
           "туда не отправляются",
           path, std::to_string(peer.uid)),
        std::nullopt};
  };
}

std::shared_ptr<DaemonSocketTransport> DaemonSocketTransport::fromSocketPath(
    std::string path, TimeoutRule timeout, std::uint32_t peerUser) {
  return fromConnector(socketConnector(std::move(path), peerUser), std::move(timeout));
}

std::shared_ptr<DaemonSocketTransport> DaemonSocketTransport::fromConnector(Connector connector,
                                                                            TimeoutRule timeout) {
  if (!timeout) timeout = defaultTimeout;
  // The object has to belong to a shared_ptr: without one weak_from_this() is empty and queued
  // requests would fail as if the transport were gone.
  return std::shared_ptr<DaemonSocketTransport>(
      new DaemonSocketTransport(std::move(connector), std::move(timeout)));
}

// The seconds run from the moment deliver has a connection, so neither the wait in the writer's
// queue nor connecting counts.
double DaemonSocketTransport::defaultTimeout(const HelperRequest& request) {
  if (request.as<HelperRequest::ReplaceAll>() || request.as<HelperRequest::PrepareUninstall>()) {
    return 60;
  }
  if (request.as<HelperRequest::Probe>() || request.as<HelperRequest::DisableAll>()) return 30;
  return 20;
}

HelperTransportFailure DaemonSocketTransport::connectFailure(const Sockets::Failure& failure) {
  switch (failure.code()) {
    case ENOENT:
    case ECONNREFUSED:
      return {tr("служба Пелорина не запущена") + " (sudo systemctl start pelorin-daemon)",
              std::string(HelperTransportFailure::notRunning)};
    case EPERM:
    case EACCES:
      return {tr("нет доступа к службе Пелорина") +
                  tr(": добавьте пользователя в группу pelorin и войдите заново"),
              std::string(DaemonErrorCode::unauthorized)};
    case ETIMEDOUT:
      return {tr("служба Пелорина не принимает соединения (перегружена или зависла): sudo "
                 "systemctl restart pelorin-daemon"),
              std::nullopt};
    default:
      return {tr("не удалось подключиться к службе Пелорина: %@", failure.text()), std::nullopt};
  }
}

DaemonSocketTransport::~DaemonSocketTransport() {
  writer_->stop();
  // The reader holds the channel; closing it lets the reader end.
  if (connection_) connection_->close();
}

void DaemonSocketTransport::send(HelperRequest request, Completion done) {
  std::weak_ptr<DaemonSocketTransport> weak = weak_from_this();
  // The pair sits behind a shared_ptr so that the job can be copied, as std::function requires,
  // and still move both parts out when it runs.
  auto job =
      std::make_shared<std::pair<HelperRequest, Completion>>(std::move(request), std::move(done));
  writer_->post([weak, job] {
    if (auto self = weak.lock()) {
      self->deliver(std::move(job->first), std::move(job->second));
    } else {
      job->second(Failure{tr("служба Пелорина закрыла соединение"), std::nullopt});
    }
  });
}

void DaemonSocketTransport::deliver(HelperRequest request, Completion done) {
  const double seconds = timeout_(request);
  std::shared_ptr<LineChannel> channel;
  std::uint64_t id = 0;
  {
    std::unique_lock guard(lock_);
    // The reader may not have reported the end of this connection yet; a new request does not wait
    // for that.
    if (connection_ && connection_->isClosed()) connection_.reset();
    if (!connection_) {
      try {
        connection_ = connector_(kConnectTimeout);
      } catch (const Sockets::Failure& failure) {
        // Unlocked before the call: a completion may come back into the transport, whose methods
        // take lock_.
        guard.unlock();
        done(connectFailure(failure));
        return;
      } catch (const HelperTransportFailure& failure) {
        guard.unlock();
        done(failure);
        return;
      }
      if (!connection_) {
        guard.unlock();
        done(connectFailure(Sockets::Failure("connect", ECONNREFUSED)));
        return;
      }
      // Entries and readers carry this number, so a reader that ends late fails only requests of
      // its own or earlier connections. If reader 3 ends while connection 4 is open, connection_
      // and the entries of 4 stay.
      generation_ += 1;
      std::thread(readLoop, weak_from_this(), connection_, generation_).detach();
    }
    channel = connection_;
    id = nextID_++;
    // Entered before the line is written, since the answer can arrive before sendLine returns.
    pending_[id] = Pending{std::move(done), generation_};
  }

  std::weak_ptr<DaemonSocketTransport> weak = weak_from_this();
  // Started before the write, because this timer is what ends a write that the daemon does not
  // read.
  transportTimers().postDelayed(Seconds(std::max(seconds, 0.0)), [weak, id, seconds] {
    if (auto self = weak.lock()) self->timeOut(id, seconds);
  });

  DaemonFrame frame;
  frame.id = id;
  frame.v = DaemonFrame::kEnvelopeVersion;
  frame.request = HelperCoding::document(request);
  const std::string line = DaemonFraming::encode(frame);
  bool written = false;
  {
    // writeLock_ is taken before lock_. During sendLine only writeLock_ is held, so the reader and
    // timeOut can still take lock_.
    std::lock_guard guard(writeLock_);
    {
      std::lock_guard state(lock_);
      // A request that timed out while it waited for its turn is not sent.
      if (!pending_.contains(id)) return;
      writing_ = id;
      writingChannel_ = channel;
    }
    written = channel->sendLine(line);
    std::lock_guard state(lock_);
    writing_.reset();
    writingChannel_.reset();
  }
  if (written) return;
  // A daemon that refuses a connection writes its reason and closes it, so
  // the request's write can fail before the reader has read that reason:
  // the reader gets a moment to hand it over before the write's failure
  // counts.
  transportTimers().postDelayed(Seconds(kWriteFailureGrace), [weak, id] {
    if (auto self = weak.lock()) {
      self->finish(id, Failure{tr("служба Пелорина закрыла соединение"), std::nullopt});
    }
  });
}

std::optional<HelperTransport::Completion> DaemonSocketTransport::take(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  Completion done = std::move(found->second.done);
  pending_.erase(found);
  return done;
}

// An id with no entry, such as that of a late answer after the time-out, is ignored. The
// completion runs outside lock_.
void DaemonSocketTransport::finish(std::uint64_t id, HelperTransportResult result) {
  if (auto done = take(id)) (*done)(std::move(result));
}

// A request already written leaves the connection open for the others; only one still being
// written closes it.
void DaemonSocketTransport::timeOut(std::uint64_t id, double seconds) {
  // Taken first: closing the connection below wakes its reader, which fails
  // every request still pending on it as "closed", and this one timed out.
  std::optional<Completion> done = take(id);
  if (!done) return;
  {
    // Its line is still being written: the daemon reads nothing, and the
    // connection is of no use to anyone. Closing it ends the write.
    std::lock_guard guard(lock_);
    if (writing_ == id && writingChannel_) writingChannel_->close();
  }
  (*done)(Failure{tr("служба не ответила за %@ с", wholeSecondsText(seconds)), std::nullopt});
}

void DaemonSocketTransport::failPending(std::int64_t generation, const Failure& failure) {
  std::vector<Completion> taken;
  {
    std::lock_guard guard(lock_);
    for (auto entry = pending_.begin(); entry != pending_.end();) {
      if (entry->second.generation <= generation) {
        taken.push_back(std::move(entry->second.done));
        entry = pending_.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (auto& done : taken) done(failure);
}

void DaemonSocketTransport::readerEnded(std::int64_t generation) {
  {
    std::lock_guard guard(lock_);
    if (generation_ == generation) connection_.reset();
  }
  failPending(generation,
              Failure{tr("служба Пелорина перезапустилась или закрыла соединение"), std::nullopt});
}

void DaemonSocketTransport::handleLine(const std::string& line, std::int64_t generation) {
  const DaemonFraming::DecodedLine decoded = DaemonFraming::decodeLine(line);
  const auto garbled = [&] {
    // The header can be readable when the rest is not. Then only its request fails; without an id
    // the line is dropped and the request waits for its time-out.
    if (decoded.header && decoded.header->id) {
      finish(*decoded.header->id,
             Failure{tr("служба Пелорина ответила непонятно: обновите Пелорин"), std::nullopt});
    }
  };
  if (!decoded.frame) return garbled();
  const DaemonFrame& frame = *decoded.frame;
  if (frame.response && frame.id) {
    std::optional<HelperResponse> response;
    try {
      response = HelperCoding::decode<HelperResponse>(*frame.response);
    } catch (const std::exception&) {
      return garbled();
    }
    return finish(*frame.id, std::move(*response));
  }
  if (!frame.error) return;
  const Failure failure{frame.error->message, frame.error->code};
  if (frame.id && !frame.response) return finish(*frame.id, failure);
  // An error without an id speaks of the connection as a whole, for instance a refusal, so it
  // fails what is pending on it.
  failPending(generation, failure);
}

void DaemonSocketTransport::readLoop(std::weak_ptr<DaemonSocketTransport> weak,
                                     std::shared_ptr<LineChannel> channel,
                                     std::int64_t generation) {
  ThreadName::set("pelorin.daemon.client-reader");
  for (;;) {
    std::optional<std::string> line = channel->readLine(1.0);
    // No line means either that the wait ran out or that the channel closed; only the latter ends
    // the loop.
    if (!line) {
      if (!channel->isClosed()) continue;
      if (auto self = weak.lock()) self->readerEnded(generation);
      return;
    }
    // A strong reference is held for one line only, not during the wait, so this thread does not
    // keep the transport alive.
    auto self = weak.lock();
    if (!self) return;
    self->handleLine(*line, generation);
  }
}

}  // namespace pelorin
