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
// still returned after the channel closed. A peer that sends more than
// maxLineBytes before a line feed speaks no protocol of ours: the channel
// closes and the bytes of that line are dropped.
class UnixLineConnection final : public LineChannel {
 public:
  // As long as the longest line the daemon accepts.
  static constexpr std::size_t kDefaultMaxLineBytes = 8 * 1024 * 1024;

  explicit UnixLineConnection(FileDescriptor socket,
                              std::size_t maxLineBytes = kDefaultMaxLineBytes);
  ~UnixLineConnection() override;
  UnixLineConnection(const UnixLineConnection&) = delete;
  UnixLineConnection& operator=(const UnixLineConnection&) = delete;

  bool sendLine(std::string_view line) override;
  std::optional<std::string> readLine(double timeoutSeconds) override;
  bool isClosed() const override;
  // Shuts the socket down in both directions, once however often it is
  // called; the descriptor stays open until the connection is destroyed.
  void close() override;

  // The socket, for asking the system about its peer.
  int descriptor() const { return socket_.get(); }

 private:
  std::optional<std::string> takeBufferedLine();
  void markClosed();

  FileDescriptor socket_;
  const std::size_t maxLineBytes_;
  std::string buffer_;       // touched by the reading thread only
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  mutable std::mutex lock_;
  bool closed_ = false;    // guarded by lock_
  bool shutDown_ = false;  // guarded by lock_
};

}  // namespace pelorin
