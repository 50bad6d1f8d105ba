#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/file_descriptor.h"
#include "core/socket/line_channel.h"

namespace pelorin {

// A line channel over a connected Unix stream socket (blocking mode). Lines
// end at "\n"; one "\r" before it is dropped. Lines already received are
// still returned after the channel closed.
class UnixLineConnection final : public LineChannel {
 public:
  explicit UnixLineConnection(FileDescriptor socket);
  ~UnixLineConnection() override;
  UnixLineConnection(const UnixLineConnection&) = delete;
  UnixLineConnection& operator=(const UnixLineConnection&) = delete;

  bool sendLine(std::string_view line) override;
  std::optional<std::string> readLine(double timeoutSeconds) override;
  bool isClosed() const override;
  // Shuts the socket down in both directions, once however often it is
  // called; the descriptor stays open until the connection is destroyed.
  void close() override;

 private:
  std::optional<std::string> takeBufferedLine();
  void markClosed();

  FileDescriptor socket_;
  std::string buffer_;  // touched by the reading thread only
  mutable std::mutex lock_;
  bool closed_ = false;    // guarded by lock_
  bool shutDown_ = false;  // guarded by lock_
};

}  // namespace pelorin
