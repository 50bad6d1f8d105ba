/*
 * Runs the read loop of a daemon connection and answers each non-empty line with an error frame or
 * a reply. A line passes from the loop through decoding, the checks for shutdown and free places,
 * and on to the handler, whose reply callback may run later on another thread. The in-flight
 * counter is shared between the loop and those callbacks, while the two stop flags are shared by
 * all connections under one lock. A run of bad frames, silence, a closed peer or a stop ends the
 * loop.
 */
#include "core/protocol/daemon_sessions.h"

#include <atomic>
#include <chrono>

#include "core/protocol/daemon_framing.h"
#include "core/text/l10n.h"

namespace pelorin {

// Test and increment share one lock, because replies release places from other threads. With a
// limit of 16, a count of 15 becomes 16 and the next call is refused.
bool InFlightCounter::tryAcquire(std::int64_t limit) {
  std::lock_guard guard(lock_);
  if (count_ >= limit) return false;
  ++count_;
  return true;
}

// The count stops at zero, so an extra release can't make room beyond the limit.
void InFlightCounter::release() {
  std::lock_guard guard(lock_);
  if (count_ > 0) --count_;
}

std::int64_t InFlightCounter::count() const {
  std::lock_guard guard(lock_);
  return count_;
}

DaemonSessions::DaemonSessions(DaemonSessionLimits limits,
                               std::shared_ptr<DaemonRequestHandler> handler, Log log, Clock clock)
    : limits_(limits),
      handler_(std::move(handler)),
      log_(std::move(log)),
      clock_(std::move(clock)),
      refusals_(
          [this](const std::string& line) {
            // The log may be null, and calling an empty std::function throws.
            if (log_) log_(line);
          },
          [this] {
            return PacedLog::Instant(std::chrono::duration_cast<PacedLog::Instant::duration>(
                std::chrono::duration<double>(clock_())));
          }) {}

void DaemonSessions::serve(const std::shared_ptr<DaemonClientConnection>& connection) {
  // Starts at the connection's beginning, so a peer that never sends a line also runs into the
  // idle limit.
  double lastActivity = clock_();
  // Shared ownership, since a late reply may release its place after this function has returned.
  const auto counter = std::make_shared<InFlightCounter>();
  std::int64_t badFramesInARow = 0;

  while (true) {
    if (isStopped()) {
      connection->shutDown();
      return;
    }
    DaemonReadResult result = connection->readLine(kReadTimeout);
    switch (result.kind) {
      case DaemonReadResult::Kind::timeout:
        if (clock_() - lastActivity > limits_.idleTimeout) {
          connection->shutDown();
          return;
        }
        continue;
      case DaemonReadResult::Kind::closed:
        connection->shutDown();
        return;
      case DaemonReadResult::Kind::tooLong:
        ++badFramesInARow;
        // A peer that sends them again and again (on one connection after
        // the other) would otherwise rotate the real lines away.
        refusals_.write("uid " + std::to_string(connection->peerUID()),
                        "строка длиннее " + std::to_string(limits_.maxLineBytes) + " байт от " +
                            connection->peerDescription() + ": отброшена");
        // The line's bytes were dropped unparsed, so there is no id to answer to.
        send(*connection, DaemonFrame::errorFrame(std::nullopt, DaemonFrameErrors::frameTooLarge(
                                                                    limits_.maxLineBytes)));
        break;
      case DaemonReadResult::Kind::line:
        // An empty line is neither good nor bad, and keeps nobody's
        // connection open.
        if (result.text.empty()) continue;
        lastActivity = clock_();
        if (handleLine(result.text, connection, counter)) {
          badFramesInARow = 0;
        } else {
          ++badFramesInARow;
        }
        break;
    }
    // Only an unbroken run counts: with a limit of 3, two bad frames, a good one and two more bad
    // ones leave the count at 2. The last error frame was sent just before, hence closeAfterWrites
    // and not shutDown.
    if (badFramesInARow >= limits_.maxBadFrames) {
      connection->closeAfterWrites();
      return;
    }
  }
}

bool DaemonSessions::handleLine(const std::string& line,
                                const std::shared_ptr<DaemonClientConnection>& connection,
                                const std::shared_ptr<InFlightCounter>& counter) {
  DaemonFraming::DecodedLine decoded = DaemonFraming::decodeLine(line);
  const std::optional<DaemonFraming::Header>& header = decoded.header;
  // The id is checked first because every later answer is addressed with it.
  if (!header || !header->id) {
    send(*connection, DaemonFrame::errorFrame(std::nullopt, DaemonFrameErrors::unreadableFrame()));
    return false;
  }
  const std::uint64_t id = *header->id;
  // A frame that names no version is accepted.
  if (header->v && *header->v != DaemonFrame::kEnvelopeVersion) {
    send(*connection,
         DaemonFrame::errorFrame(id, DaemonFrameErrors::unsupportedEnvelope(*header->v)));
    return false;
  }

  const std::optional<DaemonFrame>& frame = decoded.frame;
  std::optional<DaemonRequest> request;
  if (frame && frame->request) {
    // A throwing decode is treated like an unknown request; otherwise the exception would leave
    // the connection's loop.
    try {
      request = handler_->decode(*frame->request, connection->peerUID());
    } catch (const std::exception&) {
      request.reset();
    }
  }
  // The header was readable, so this gets a normal failure reply under its id and does not count
  // as a bad frame. Past this check the frame is present, which the next one relies on.
  if (!frame || (frame->request && !request)) {
    send(*connection,
         DaemonFrame::reply(id, failureResponse(tr("Неизвестный запрос: обновите Пелорин"))));
    return true;
  }
  if (!frame->request) {
    send(*connection, DaemonFrame::errorFrame(id, DaemonFrameErrors::missingRequest()));
    return false;
  }

  // Comes before a place is taken, so this refusal has nothing to release. A request already past
  // this point still starts when shutdown begins.
  if (isShuttingDown() && !request->servedWhileStopping) {
    send(*connection, DaemonFrame::errorFrame(id, DaemonFrameErrors::shuttingDown()));
    return true;
  }
  // From here on the place is given back only by the reply callback, so each path below must end
  // in a reply.
  if (!counter->tryAcquire(limits_.maxInFlight)) {
    send(*connection, DaemonFrame::errorFrame(id, DaemonFrameErrors::busy()));
    return true;
  }

  // Made before the start so that the catch below can use it too. Copies share one answered flag:
  // if the handler replied and then threw, the second reply does nothing.
  DaemonReply reply = replyFor(id, connection, counter);
  try {
    request->start(reply);
  } catch (const std::exception& error) {
    // A handler fault still answers the request, once; what it says goes to
    // the log, the user reads a text in their language.
    if (log_) log_(std::string("запрос ") + std::to_string(id) + " не обработан: " + error.what());
    reply(failureResponse(tr("Служба не смогла выполнить запрос: %@", tr("внутренняя ошибка"))));
  }
  return true;
}

// The callback captures copies and shared pointers but not this, so it can run after the sessions
// object is gone, and it keeps the connection object alive until it is let go.
DaemonReply DaemonSessions::replyFor(std::uint64_t id,
                                     const std::shared_ptr<DaemonClientConnection>& connection,
                                     const std::shared_ptr<InFlightCounter>& counter) const {
  const auto answered = std::make_shared<std::atomic<bool>>(false);
  const DaemonSessionLimits limits = limits_;
  return [answered, counter, connection, id, limits](JSONValue response) {
    if (answered->exchange(true)) return;  // a second answer would free a place twice
    // Freed before the write, so a place counts requests without an answer, not replies still
    // being written.
    counter->release();
    connection->send(DaemonFraming::encode(DaemonFrame::reply(id, std::move(response))),
                     limits.maxPendingWrites, limits.writeTimeout);
  };
}

void DaemonSessions::send(DaemonClientConnection& connection, const DaemonFrame& frame) const {
  connection.send(DaemonFraming::encode(frame), limits_.maxPendingWrites, limits_.writeTimeout);
}

// Leaves stopped_ alone: the read loops go on and can still serve requests marked
// servedWhileStopping.
void DaemonSessions::beginShutdown() {
  std::lock_guard guard(lock_);
  shuttingDown_ = true;
}

void DaemonSessions::stop() {
  setStopped(true);
}

// Both flags change under one lock, so a stop also refuses new requests on connections whose loop
// has not yet seen it.
void DaemonSessions::setStopped(bool value) {
  std::lock_guard guard(lock_);
  shuttingDown_ = value;
  stopped_ = value;
}

bool DaemonSessions::isShuttingDown() const {
  std::lock_guard guard(lock_);
  return shuttingDown_;
}

bool DaemonSessions::isStopped() const {
  std::lock_guard guard(lock_);
  return stopped_;
}

}  // namespace pelorin
