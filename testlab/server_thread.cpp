/*
 * Calls a function on a thread of its own whenever a socket has something to report. The thread
 * sleeps in poll() on the socket and an eventfd; the destructor writes to the eventfd to wake it,
 * then joins.
 */
#include "testlab/server_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace pelorin::testlab {

ServerThread::ServerThread(int socket, std::function<void()> onReadable)
    : wake_(::eventfd(0, EFD_CLOEXEC)), onReadable_(std::move(onReadable)) {
  if (!wake_) throw std::runtime_error("eventfd failed");
  thread_ = std::thread([this, socket] { loop(socket); });
}

ServerThread::~ServerThread() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void ServerThread::loop(int socket) {
  while (true) {
    pollfd entries[2] = {{socket, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Tested before the socket, so a request to stop wins over waiting data.
    if (ready < 0 || (entries[1].revents & POLLIN)) return;
    if (entries[0].revents & (POLLIN | POLLERR | POLLHUP)) onReadable_();
  }
}

}  // namespace pelorin::testlab
