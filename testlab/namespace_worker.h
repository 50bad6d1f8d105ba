#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testlab/network_namespace.h"

namespace pelorin::testlab {

// One long-lived thread inside a lab namespace. Everything it runs, and
// every program started from it, lives in that network namespace. With
// private folders, the thread also gets a mount namespace of its own in
// which each folder is an empty tmpfs, so that programs which keep fixed
// paths there (wireguard-go's /run/wireguard) neither see nor touch the
// machine's; "/sys" among them is the namespace's own sysfs instead, whose
// class/net lists the namespace's interfaces. Destroy it before its
// namespace.
class NamespaceWorker {
 public:
  explicit NamespaceWorker(const NetworkNamespace& space,
                           std::vector<std::string> privateFolders = {});
  ~NamespaceWorker();
  NamespaceWorker(const NamespaceWorker&) = delete;
  NamespaceWorker& operator=(const NamespaceWorker&) = delete;

  // Runs `work` on the thread and waits for it; exceptions come back here.
  template <typename Work>
  auto call(Work work) -> decltype(work()) {
    using Result = decltype(work());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

  // Runs a program to its end on the thread.
  ProgramResult exec(const std::vector<std::string>& argv, double timeLimitSeconds = 30);
  std::string execOrThrow(const std::vector<std::string>& argv, double timeLimitSeconds = 30);

 private:
  void post(std::function<void()> work);
  void loop(const std::string& space, const std::vector<std::string>& privateFolders,
            std::promise<void>& ready);

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pelorin::testlab
