/*
 * Runs queued work on one thread that has moved into a network namespace, and if asked into a
 * mount namespace of its own. The constructor waits until the thread has entered them or failed;
 * after that, call wraps work in a task, post queues it and loop runs it in order. lock_ guards
 * the queue and the stopping flag, and changed_ wakes the thread for either.
 */
#include "testlab/namespace_worker.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <stdexcept>

#include "core/base/file_descriptor.h"

namespace pelorin::testlab {

namespace {

// Both changes apply to the calling thread alone, so this must run on the worker's thread.
// Programs it starts inherit them.
void enterNamespaces(const std::string& space, const std::vector<std::string>& privateFolders) {
  FileDescriptor handle(::open(("/var/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC));
  if (!handle) throw std::runtime_error("cannot open namespace " + space);
  if (::setns(handle.get(), CLONE_NEWNET) != 0) {
    throw std::runtime_error("setns " + space + ": " + std::strerror(errno));
  }
  if (privateFolders.empty()) return;
  // A mount namespace for this thread alone (it stops sharing its file
  // system context with the other threads), nothing propagating back.
  if (::unshare(CLONE_NEWNS) != 0)
    throw std::runtime_error(std::string("unshare: ") + std::strerror(errno));
  // A new mount namespace may still share mount events with the old one; without this, the mounts
  // below could appear on the machine itself.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    throw std::runtime_error(std::string("mount private: ") + std::strerror(errno));
  }
  for (const std::string& folder : privateFolders) {
    // /sys shows the namespace's own interfaces, as under `ip netns exec`.
    if (folder == "/sys") {
      // A sysfs mount shows the network namespace of the thread that makes it, so setns has to
      // come first.
      if (::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        throw std::runtime_error(std::string("mount sysfs: ") + std::strerror(errno));
      continue;
    }
    if (::mount("pelorin-lab", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
      throw std::runtime_error("mount tmpfs on " + folder + ": " + std::strerror(errno));
    }
  }
}

}  // namespace

NamespaceWorker::NamespaceWorker(const NetworkNamespace& space,
                                 std::vector<std::string> privateFolders) {
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  thread_ = std::thread([this, name = space.name(), folders = std::move(privateFolders), &ready] {
    loop(name, folders, ready);
  });
  try {
    // Rethrows what entering the namespaces threw. The thread has then left loop, but must be
    // joined, since destroying a joinable std::thread ends the process.
    started.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

NamespaceWorker::~NamespaceWorker() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock, so the thread cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void NamespaceWorker::loop(const std::string& space, const std::vector<std::string>& privateFolders,
                           std::promise<void>& ready) {
  try {
    enterNamespaces(space, privateFolders);
  } catch (...) {
    ready.set_exception(std::current_exception());
    return;
  }
  ready.set_value();
  while (true) {
    std::function<void()> next;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [this] { return stopping_ || !work_.empty(); });
      // An empty queue here means stopping_ is set. Work queued before the destructor ran is
      // therefore still done.
      if (work_.empty()) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    // Runs without the lock, so others can queue work meanwhile. Work must not use call() on its
    // own worker: it would wait for the thread it occupies.
    next();
  }
}

void NamespaceWorker::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    work_.push_back(std::move(work));
  }
  changed_.notify_all();
}

ProgramResult NamespaceWorker::exec(const std::vector<std::string>& argv, double timeLimitSeconds) {
  // Capturing by reference is sound because call returns after the work is done.
  return call([&] { return runProgram(argv, timeLimitSeconds); });
}

std::string NamespaceWorker::execOrThrow(const std::vector<std::string>& argv,
                                         double timeLimitSeconds) {
  return call([&] { return runOrThrow(argv, timeLimitSeconds); });
}

}  // namespace pelorin::testlab
