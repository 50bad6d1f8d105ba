/*
 * Carries signals from the kernel to a work queue through a thread that polls two descriptors: a
 * signalfd for the signals and an eventfd for the stop. The thread and the watcher share one state
 * object, whose mutex guards the callback. Destruction clears the callback, wakes the thread,
 * joins it and only then closes the descriptors.
 */
#include "agent/app/signal_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/thread_name.h"

namespace pelorin {

namespace {

sigset_t signalSet(std::initializer_list<int> signals) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int number : signals) ::sigaddset(&set, number);
  return set;
}

}  // namespace

struct SignalWatcher::State {
  int signalDescriptor = -1;
  int stopDescriptor = -1;
  std::thread thread;
  std::mutex lock;
  std::function<void(int)> deliver;
};

void SignalWatcher::blockInThisThread(std::initializer_list<int> signals) {
  const sigset_t set = signalSet(signals);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::initializer_list<int> signals, WorkQueue& queue,
                             std::function<void(int)> onSignal)
    : state_(std::make_shared<State>()) {
  // An unblocked signal would take its default action instead of waiting for the signalfd. The
  // mask covers this thread and those it starts later, not threads already running.
  blockInThisThread(signals);
  const sigset_t set = signalSet(signals);
  state_->signalDescriptor = ::signalfd(-1, &set, SFD_CLOEXEC);
  state_->stopDescriptor = ::eventfd(0, EFD_CLOEXEC);
  if (state_->signalDescriptor < 0 || state_->stopDescriptor < 0) {
    throw std::system_error(errno, std::generic_category(), "signalfd");
  }
  // The queue is held by reference and must outlive the watcher. Each posted item has its own copy
  // of `onSignal`, so one already queued does not depend on the watcher.
  state_->deliver = [&queue, onSignal = std::move(onSignal)](int number) {
    queue.post([onSignal, number] { onSignal(number); });
  };
  state_->thread = std::thread([state = state_] {
    ThreadName::set("pelorin.agent.signals");
    while (true) {
      pollfd watched[2] = {{state->signalDescriptor, POLLIN, 0},
                           {state->stopDescriptor, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop is looked at first, so a signal arriving together with it is not delivered.
      if (watched[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(state->signalDescriptor, &info, sizeof info) != sizeof info) continue;
      // The lock is held across the post: once the destructor has cleared `deliver`, no further
      // signal can be posted.
      std::lock_guard guard(state->lock);
      if (state->deliver) state->deliver(static_cast<int>(info.ssi_signo));
    }
  });
}

SignalWatcher::~SignalWatcher() {
  {
    std::lock_guard guard(state_->lock);
    state_->deliver = nullptr;
  }
  const std::uint64_t one = 1;
  (void)!::write(state_->stopDescriptor, &one, sizeof one);
  // Joining before the closes keeps the thread from polling a descriptor number that is closed or
  // already reused.
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->signalDescriptor);
  ::close(state_->stopDescriptor);
}

}  // namespace pelorin
