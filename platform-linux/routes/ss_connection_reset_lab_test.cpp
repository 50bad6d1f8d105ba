// Closing a live TCP connection with the real `ss -K` inside the routed
// lab: the client's socket to the server is aborted, one to elsewhere stays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/routing/ss_connection_reset.h"
#include "core/socket/sockets.h"
#include "testlab/process/namespace_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"

namespace pelorin::ss_connection_reset_lab_test {
namespace {

using testlab::NamespaceCommandRunner;
using testlab::RoutedLab;

struct Connection {
  FileDescriptor client;
  FileDescriptor accepted;
};

Connection connect(const RoutedLab& lab, const FileDescriptor& listener, std::uint16_t port) {
  Connection connection{lab.client().socket(AF_INET, SOCK_STREAM), FileDescriptor()};
  sockaddr_in server = Sockets::inetAddress(RoutedLab::serverAddress, port);
  if (::connect(connection.client.get(), reinterpret_cast<sockaddr*>(&server), sizeof server) !=
      0) {
    throw std::runtime_error("connect failed");
  }
  connection.accepted = FileDescriptor(::accept(listener.get(), nullptr, nullptr));
  return connection;
}

// The routed lab with a listener on the server and the client's connection
// to it, the one each reset is to abort.
class SSConnectionResetLab : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE_TOOL("ss");
    RoutedLab::Options options;
    options.dns = false;
    lab_ = std::make_unique<RoutedLab>(options);
    listener_ = lab_->server().socket(AF_INET, SOCK_STREAM);
    sockaddr_in any = Sockets::inetAddress(RoutedLab::serverAddress, 0);
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener_.get(), 4), 0);
    socklen_t length = sizeof any;
    ASSERT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&any), &length), 0);
    doomed_ = connect(*lab_, listener_, ntohs(any.sin_port));
    ASSERT_TRUE(doomed_.accepted.valid());
    runner_ = std::make_shared<NamespaceCommandRunner>(lab_->client());
  }

  SSConnectionReset makeReset() const {
    return SSConnectionReset(runner_, *testlab::findProgram("ss"));
  }

  // Whether the client's socket was aborted.
  void expectAborted() const {
    char byte = 0;
    errno = 0;
    EXPECT_EQ(::recv(doomed_.client.get(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, ECONNABORTED);
  }

  std::unique_ptr<RoutedLab> lab_;
  FileDescriptor listener_;
  Connection doomed_;
  std::shared_ptr<NamespaceCommandRunner> runner_;
};

TEST_F(SSConnectionResetLab, AbortsAnEstablishedConnectionToTheDestination) {
  SSConnectionReset reset = makeReset();
  // Another destination first: the connection is left alone.
  EXPECT_EQ(reset.reset(RoutedLab::clientAddress, {*IPv4Network::parse("203.0.113.0/24")}),
            std::nullopt);
  int error = 0;
  socklen_t errorLength = sizeof error;
  ASSERT_EQ(::getsockopt(doomed_.client.get(), SOL_SOCKET, SO_ERROR, &error, &errorLength), 0);
  EXPECT_EQ(error, 0);

  EXPECT_EQ(
      reset.reset(RoutedLab::clientAddress, {*IPv4Network::parse("203.0.113.0/24"),
                                             *IPv4Network::checked(RoutedLab::serverAddress, 32)}),
      std::nullopt);
  expectAborted();
}

// A reset of many destinations lists the sockets first and runs `ss -K`
// only for the ones in use: the real listing must find the live socket.
TEST_F(SSConnectionResetLab, ManyDestinationsStillAbortTheOneInUse) {
  std::vector<IPv4Network> destinations;
  for (int index = 0; index < 1000; ++index) {
    destinations.push_back(*IPv4Network::checked(
        IPv4Address::fromOctets(198, 18, static_cast<std::uint8_t>(index / 250),
                                static_cast<std::uint8_t>(index % 250)),
        32));
  }
  destinations.insert(destinations.begin() + 700,
                      *IPv4Network::checked(RoutedLab::serverAddress, 32));
  EXPECT_EQ(makeReset().reset(RoutedLab::clientAddress, destinations), std::nullopt);
  expectAborted();
}

}  // namespace
}  // namespace pelorin::ss_connection_reset_lab_test
