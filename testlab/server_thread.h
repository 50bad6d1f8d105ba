#pragma once

#include <functional>
#include <thread>

#include "core/base/file_descriptor.h"

namespace pelorin::testlab {

// A thread that waits on one socket and calls `onReadable` each time it can
// be read, until the object goes away. Shared by the lab's small servers.
class ServerThread {
 public:
  ServerThread(int socket, std::function<void()> onReadable);
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

 private:
  void loop(int socket);

  FileDescriptor wake_;  // an eventfd that asks the thread to end
  std::function<void()> onReadable_;
  std::thread thread_;
};

}  // namespace pelorin::testlab
