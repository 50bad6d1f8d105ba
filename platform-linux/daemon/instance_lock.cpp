/*
 * Takes a non-blocking exclusive flock and keeps the descriptor, so the lock lasts until close()
 * or the destructor.
 */
#include "platform-linux/daemon/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/socket/sockets.h"

namespace pelorin {

InstanceLock::InstanceLock(const std::string& path) {
  // O_CLOEXEC keeps programs the daemon executes from inheriting the descriptor, since an
  // inherited copy would hold the lock after the daemon is gone.
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw DaemonServerError("не удалось открыть " + path + ": " + Sockets::errorText(errno));
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) {
      throw DaemonServerError("уже запущена другая копия службы (замок " + path + ")", true);
    }
    throw DaemonServerError("flock " + path + ": " + Sockets::errorText(error));
  }
  descriptor_ = descriptor;
}

InstanceLock::~InstanceLock() {
  close();
}

void InstanceLock::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace pelorin
