/*
 * Turns rtnetlink messages into a plain "something changed" signal, without looking at what they
 * say. NetlinkChangeWatcher pushes: its thread polls the socket and calls back once messages have
 * been quiet for the debounce time. LinuxPowerNetworkEvents owns such a watcher and leaves wake
 * detection to the shared clock. NetlinkChangeMark pulls: it has no thread and drains its own
 * socket when asked.
 */
#include "platform-linux/network/netlink_change_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <variant>

#include "core/base/thread_name.h"
#include "platform-linux/network/rtnetlink_socket.h"

namespace pelorin {

namespace {

using WatchClock = std::chrono::steady_clock;
constexpr std::size_t kDrainBufferBytes = 8192;

}  // namespace

NetlinkChangeWatcher::NetlinkChangeWatcher(std::function<void()> onChange, double debounceSeconds)
    : onChange_(std::move(onChange)), debounceSeconds_(debounceSeconds) {}

NetlinkChangeWatcher::~NetlinkChangeWatcher() {
  stop();
}

// Does nothing when a thread is already held. Both descriptors are opened as locals and moved in
// only when both exist, so a failure leaves the members as they were; the thread starts last
// because watch() uses them at once.
std::optional<std::string> NetlinkChangeWatcher::start() {
  if (thread_.joinable()) return std::nullopt;
  auto opened = openRtnetlinkSocket(kGroups);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  FileDescriptor socket = std::move(std::get<FileDescriptor>(opened));
  FileDescriptor wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return std::string("eventfd: ") + std::strerror(errno);
  socket_ = std::move(socket);
  wake_ = std::move(wake);
  thread_ = std::thread([this] { watch(); });
  return std::nullopt;
}

// The eventfd write wakes poll(), which may be waiting without a timeout. The join must come
// before the resets, since the thread still uses both descriptors. Must not be called from
// onChange_, which runs on that thread and would be joining itself.
void NetlinkChangeWatcher::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  socket_.reset();
  wake_.reset();
}

// Each arrival moves the deadline: with a debounce of 0.5 s, messages at 0 s and 0.3 s give one
// call at about 0.8 s.
void NetlinkChangeWatcher::watch() {
  ThreadName::set("pelorin.netlink");
  std::optional<WatchClock::time_point> due;
  char buffer[kDrainBufferBytes];
  for (;;) {
    int timeout = -1;
    if (due) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on a zero timeout. A passed
      // deadline is raised to 0, as a negative timeout would wait forever.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - WatchClock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd watched[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(watched, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    // Checked before the socket and the deadline, so stopping drops a change still waiting out its
    // debounce.
    if (watched[1].revents) return;
    if (watched[0].revents) {
      // Drain everything that arrived; an error (an overrun included) ends
      // the drain and still counts as a change.
      while (::recv(socket_.get(), buffer, sizeof buffer, 0) > 0) {
      }
      due = WatchClock::now() + std::chrono::duration_cast<WatchClock::duration>(
                                    std::chrono::duration<double>(debounceSeconds_));
      continue;
    }
    if (due && WatchClock::now() >= *due) {
      due.reset();
      onChange_();
    }
  }
}

LinuxPowerNetworkEvents::LinuxPowerNetworkEvents(Log log, std::shared_ptr<ClockWakeDetector> clock,
                                                 double debounceSeconds)
    : log_(std::move(log)), clock_(std::move(clock)), debounceSeconds_(debounceSeconds) {}

LinuxPowerNetworkEvents::~LinuxPowerNetworkEvents() {
  stop();
}

// A failed subscription is only logged; no network change is then reported. The first handler is
// not used: wakes are learned through checkWake().
void LinuxPowerNetworkEvents::start(Handler, Handler onNetworkChange) {
  stop();
  auto watcher =
      std::make_unique<NetlinkChangeWatcher>(std::move(onNetworkChange), debounceSeconds_);
  if (auto error = watcher->start()) log_("подписка на смену сети не работает: " + *error);
  watcher_ = std::move(watcher);
}

bool LinuxPowerNetworkEvents::checkWake() {
  return clock_->checkWake();
}

std::string LinuxPowerNetworkEvents::wakeText() {
  return clock_->wakeText();
}

void LinuxPowerNetworkEvents::stop() {
  watcher_.reset();
}

NetlinkChangeMark::NetlinkChangeMark() {
  auto opened = openRtnetlinkSocket(kGroups);
  if (auto* socket = std::get_if<FileDescriptor>(&opened)) socket_ = std::move(*socket);
}

// The first look reports a change, and so does each look without a socket. The first look still
// drains the queue, so older messages are not reported again by the second.
bool NetlinkChangeMark::changedSinceLastLook() {
  std::lock_guard hold(lock_);
  bool changed = first_ || !socket_;
  first_ = false;
  if (!socket_) return true;
  char buffer[kDrainBufferBytes];
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      changed = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Nothing more to read, or an error: an overrun lost messages.
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) changed = true;
    return changed;
  }
}

}  // namespace pelorin
