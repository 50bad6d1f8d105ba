/*
 * Exercises the notify sender against real Unix datagram sockets bound in the test process. Where
 * delivery is expected, the receiver is bound first, NOTIFY_SOCKET is pointed at it, and the bytes
 * read back are compared with the notice. The variable belongs to the whole process, so its guard
 * removes it at the end of the scope.
 */
#include "platform-linux/daemon/systemd_notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/base/file_descriptor.h"
#include "core/socket/sockets.h"
#include "testlab/temp_directory.h"

namespace pelorin::systemd_notify_test {
namespace {

// Sets NOTIFY_SOCKET for one test.
class NotifySocketVariable {
 public:
  explicit NotifySocketVariable(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("NOTIFY_SOCKET", value->c_str(), 1);
    } else {
      ::unsetenv("NOTIFY_SOCKET");
    }
  }
  ~NotifySocketVariable() { ::unsetenv("NOTIFY_SOCKET"); }
};

FileDescriptor datagramSocket(const sockaddr_un& address, socklen_t length) {
  FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    throw std::runtime_error("bind");
  }
  return socket;
}

std::optional<std::string> received(const FileDescriptor& socket) {
  if (!Sockets::waitReadable(socket.get(), 2)) return std::nullopt;
  char buffer[512];
  // One recv takes one datagram, so a notice split over two would come back short and fail the
  // comparison.
  const ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
  return std::string(buffer, static_cast<std::size_t>(count));
}

TEST(SystemdNotify, SendsEachNoticeInOneDatagram) {
  testlab::TempDirectory directory;
  const std::string path = directory.file("notify");
  const FileDescriptor socket = datagramSocket(*Sockets::unixAddress(path), sizeof(sockaddr_un));
  NotifySocketVariable variable(path);
  EXPECT_TRUE(SystemdNotify::send(SystemdNotify::kReady));
  EXPECT_EQ(received(socket), "READY=1\nSTATUS=работает");
  EXPECT_TRUE(SystemdNotify::send(SystemdNotify::kStopping));
  EXPECT_EQ(received(socket), "STOPPING=1\nSTATUS=останавливается");
}

TEST(SystemdNotify, AbstractSocketNames) {
  const std::string name = "pelorin-notify-test-" + std::to_string(::getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The first byte of sun_path stays zero, which marks the name as abstract.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Every byte within the length belongs to an abstract name, so the full structure size would
  // bind a different, zero-padded one. A 22-character name gives 25.
  const FileDescriptor socket =
      datagramSocket(address, static_cast<socklen_t>(name.size() + 3));  // zero, name, family
  NotifySocketVariable variable("@" + name);
  EXPECT_TRUE(SystemdNotify::send(SystemdNotify::kReady));
  EXPECT_EQ(received(socket), "READY=1\nSTATUS=работает");
}

TEST(SystemdNotify, WithoutASocketNothingIsSent) {
  // Unset and empty values return before sd_notify is called; the third reaches it and fails
  // because nothing is bound at that path.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"/nonexistent/notify"}}) {
    NotifySocketVariable variable(value);
    EXPECT_FALSE(SystemdNotify::send(SystemdNotify::kReady));
  }
}

}  // namespace
}  // namespace pelorin::systemd_notify_test
