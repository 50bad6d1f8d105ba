#pragma once

#include <stdexcept>
#include <string>

namespace pelorin {

// A failure of the daemon's socket server or of its instance lock, with its
// text for the operator.
class DaemonServerError : public std::runtime_error {
 public:
  explicit DaemonServerError(std::string description, bool isAlreadyRunning = false)
      : std::runtime_error(std::move(description)), isAlreadyRunning_(isAlreadyRunning) {}

  std::string description() const { return what(); }
  // Another process holds the instance lock.
  bool isAlreadyRunning() const { return isAlreadyRunning_; }

 private:
  bool isAlreadyRunning_;
};

// The lock that keeps a second copy of the daemon from running: an
// exclusive flock on a file that is never deleted, held while the
// descriptor is open.
class InstanceLock {
 public:
  // Throws DaemonServerError (isAlreadyRunning when another process holds it).
  explicit InstanceLock(const std::string& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  int descriptor() const { return descriptor_; }
  // Releases the lock now.
  void close();

 private:
  int descriptor_ = -1;
};

}  // namespace pelorin
