/*
 * Checks the lab's building blocks against the real system: child programs, network namespaces,
 * workers inside them, veth links and the echo server. The process tests run anywhere, while the
 * others ask for root first because they create namespaces. Those build their namespaces before
 * the links, workers and servers that use them, so that destruction runs the other way round.
 * Results are read back through ip, ping, the file system or a plain socket.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/socket/sockets.h"
#include "testlab/http_echo_server.h"
#include "testlab/lab_process.h"
#include "testlab/namespace_worker.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/veth_pair.h"

namespace pelorin::testlab::network_lab_test {
namespace {

const IPv4Address kLeft = IPv4Address::fromOctets(203, 0, 113, 1);
const IPv4Address kRight = IPv4Address::fromOctets(203, 0, 113, 2);

bool namespaceExists(const std::string& name) {
  return std::filesystem::exists("/var/run/netns/" + name);
}

// Covers the kinds of status runProgram gives: the program's own exit code, 127 when it cannot
// start, and the negative signal number after a time limit.
TEST(LabProcess, RunsProgramsAndKeepsTheirOutput) {
  const ProgramResult echo = runProgram({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(echo.status, 3);
  // Both streams share one pipe, so the lines come in the order the shell wrote them.
  EXPECT_EQ(echo.output, "out\nerr\n");
  EXPECT_EQ(runProgram({"/nonexistent/program"}).status, 127);
  const ProgramResult slow = runProgram({"sleep", "10"}, 0.2);
  EXPECT_EQ(slow.status, -SIGKILL);
  EXPECT_THROW(runOrThrow({"false"}), std::runtime_error);
}

TEST(LabProcess, BackgroundProgramsStopByTheirPid) {
  BackgroundProgram sleeper({"sleep", "30"});
  EXPECT_GT(sleeper.pid(), 0);
  EXPECT_TRUE(sleeper.isRunning());
  sleeper.stop();
  EXPECT_FALSE(sleeper.isRunning());
  // Signal 0 just asks whether the pid exists. An unreaped child would still answer, so this shows
  // that stop() reaped it too.
  EXPECT_NE(::kill(sleeper.pid(), 0), 0);
}

TEST(NetworkNamespaceLab, LivesAsLongAsTheObject) {
  PELORIN_REQUIRE_ROOT();
  std::string name;
  {
    NetworkNamespace space;
    name = space.name();
    // The process id in the name is what lets a sweep tell a live program's namespaces from stale
    // ones.
    EXPECT_EQ(name.rfind("pel-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    EXPECT_TRUE(namespaceExists(name));
    // A new network namespace starts with its loopback down, so UP shows that it was brought up.
    EXPECT_NE(space.execOrThrow({"ip", "-o", "link", "show", "lo"}).find("UP"), std::string::npos);
    const ProgramResult links = space.exec({"ip", "-o", "link"});
    EXPECT_EQ(links.output.find("eth"), std::string::npos) << "nothing of the host inside";
    // What the work throws inside the namespace must reach the caller.
    EXPECT_THROW(space.run([] { throw std::runtime_error("inside"); }), std::runtime_error);
  }
  EXPECT_FALSE(namespaceExists(name));
}

TEST(NetworkNamespaceLab, SweepRemovesOnlyOurStaleNamespaces) {
  PELORIN_REQUIRE_ROOT();
  NetworkNamespace live;  // the first namespace of the program has swept once already
  // Looks for a pid no process has, starting high and moving up while signal 0 finds one.
  pid_t gone = 4'000'000;
  while (::kill(gone, 0) == 0) ++gone;
  // Has the form of the lab's own names, but with the pid of a process that does not exist.
  const std::string stale = "pel-" + std::to_string(gone) + "-1";
  // Begins with "pel" but not with "pel-", so a sweep that matched too loosely would delete it.
  const std::string foreign = "pelorin-unrelated-" + std::to_string(::getpid());
  runOrThrow({"ip", "netns", "add", stale});
  runOrThrow({"ip", "netns", "add", foreign});

  NetworkNamespace::sweepStale();
  EXPECT_FALSE(namespaceExists(stale));
  EXPECT_TRUE(namespaceExists(foreign));
  EXPECT_TRUE(namespaceExists(live.name()));
  // The sweep leaves this one alone, so the test has to remove it.
  runOrThrow({"ip", "netns", "delete", foreign});
}

TEST(NamespaceWorkerLab, RunsInsideTheNamespaceWithItsOwnFolders) {
  PELORIN_REQUIRE_ROOT();
  NetworkNamespace space;
  // Two workers share the network namespace, but each gets its own mount namespace and its own
  // empty /run.
  NamespaceWorker first(space, {"/run"});
  NamespaceWorker second(space, {"/run"});
  // Only the namespace's loopback is there.
  EXPECT_EQ(first.execOrThrow({"ip", "-o", "link", "show"}).find("eth"), std::string::npos);
  EXPECT_NE(first.execOrThrow({"ip", "-o", "link", "show"}).find("lo:"), std::string::npos);
  // Each worker's /run is its own, and the machine's stays untouched.
  first.call([] { std::filesystem::create_directory("/run/pelorin-lab-probe"); });
  EXPECT_TRUE(first.call([] { return std::filesystem::exists("/run/pelorin-lab-probe"); }));
  EXPECT_FALSE(second.call([] { return std::filesystem::exists("/run/pelorin-lab-probe"); }));
  EXPECT_FALSE(std::filesystem::exists("/run/pelorin-lab-probe"));
  // The workers' tmpfs covers /run in their own mount namespaces; here the machine's folder still
  // shows its contents.
  EXPECT_TRUE(std::filesystem::exists("/run/netns"));
  EXPECT_THROW(first.call([]() -> int { throw std::runtime_error("comes back"); }),
               std::runtime_error);
}

// "/sys" among the folders is the namespace's own sysfs: its interfaces
// and their counters, not the machine's.
TEST(NamespaceWorkerLab, SeesTheNamespacesOwnInterfacesUnderSys) {
  PELORIN_REQUIRE_ROOT();
  NetworkNamespace space;
  // Both ends stay in this namespace, which gives it an interface name the machine should not
  // have.
  space.execOrThrow(
      {"ip", "link", "add", "pelorin-probe0", "type", "veth", "peer", "name", "pelorin-probe1"});
  NamespaceWorker worker(space, {"/sys"});
  EXPECT_TRUE(worker.call([] {
    return std::filesystem::exists("/sys/class/net/pelorin-probe0/statistics/rx_packets");
  }));
  // The test's own thread still sees the machine's sysfs, so the worker's mount has not spread.
  EXPECT_FALSE(std::filesystem::exists("/sys/class/net/pelorin-probe0"));
}

TEST(VethPairLab, JoinsTwoNamespacesWithTheChosenMTU) {
  PELORIN_REQUIRE_ROOT();
  NetworkNamespace left, right;
  // Gives each end an address in the same /24, so the two reach each other without further routes,
  // and sets an MTU other than the usual 1500 to show that the value is applied.
  VethPair link({&left, "left0", {kLeft, 24}}, {&right, "right0", {kRight, 24}}, 1380);
  // Up when the constructor returns: the kernel passes packets on both ends
  // (a link whose carrier the kernel has not yet taken in drops them).
  for (const auto& [space, name] : {std::pair{&left, "left0"}, std::pair{&right, "right0"}}) {
    const std::string state = space->execOrThrow({"ip", "-o", "link", "show", name});
    // LOWER_UP reports the carrier, and "state UP" the kernel's operational state, which can lag
    // behind it.
    EXPECT_NE(state.find("LOWER_UP"), std::string::npos) << state;
    EXPECT_NE(state.find("state UP"), std::string::npos) << state;
  }
  EXPECT_NE(left.execOrThrow({"ip", "-o", "link", "show", "left0"}).find("mtu 1380"),
            std::string::npos);
  EXPECT_NE(right.execOrThrow({"ip", "-o", "addr", "show", "right0"}).find("203.0.113.2/24"),
            std::string::npos);
  EXPECT_TRUE(left.exec({"ping", "-c", "1", "-W", "2", "203.0.113.2"}).ok());
  // 1380 bytes fit unfragmented, 1381 do not.
  EXPECT_TRUE(
      left.exec({"ping", "-c", "1", "-W", "2", "-M", "do", "-s", "1352", "203.0.113.2"}).ok());
  // The payload is smaller than the packet: 1352 bytes plus 8 of ICMP header and 20 of IPv4 header
  // make 1380, so 1353 make 1381. "-M do" forbids fragmenting, so the larger one cannot be sent.
  EXPECT_FALSE(
      left.exec({"ping", "-c", "1", "-W", "1", "-M", "do", "-s", "1353", "203.0.113.2"}).ok());
}

// Sends one HTTP request from the namespace and returns the whole reply.
std::string fetch(const NetworkNamespace& space, IPv4Address address, std::uint16_t port,
                  const std::string& request) {
  // The socket comes from the given namespace, so its traffic uses that namespace's interfaces
  // although this thread is outside.
  FileDescriptor socket = space.socket(AF_INET, SOCK_STREAM);
  const sockaddr_in target = Sockets::inetAddress(address, port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
    return "";
  // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE that
  // would end the test program.
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return "";
  std::string reply;
  char chunk[1024];
  ssize_t count = 0;
  while ((count = ::recv(socket.get(), chunk, sizeof chunk, 0)) > 0) reply.append(chunk, count);
  // Reading goes on until the server closes the connection or an error occurs; no length is
  // parsed, so a server that kept the connection open would block this.
  return reply;
}

// The server must see the client's address on the link, and record the request with its query
// intact.
TEST(HttpEchoServerLab, AnswersWithTheCallersAddress) {
  PELORIN_REQUIRE_ROOT();
  NetworkNamespace client, server;
  VethPair link({&client, "client0", {kLeft, 24}}, {&server, "server0", {kRight, 24}});
  HttpEchoServer echo(server, kRight, 8080);
  const std::string reply =
      fetch(client, kRight, 8080, "GET /ip?x=1 HTTP/1.1\r\nHost: lab\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Length: 12\r\n"), std::string::npos) << reply;
  // The body starts after the blank line, whose four characters are skipped.
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "203.0.113.1\n");
  const auto requests = echo.requests();
  // An assertion that stops the test, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/ip?x=1");
  EXPECT_EQ(requests[0].peer, kLeft);
}

TEST(HttpEchoServerLab, FixedBody) {
  PELORIN_REQUIRE_ROOT();
  // One namespace is enough here, because client and server meet on its loopback address. Port 80
  // is the namespace's own, so a server on the machine does not get in the way.
  NetworkNamespace space;
  HttpEchoServer echo(space, IPv4Address::fromOctets(127, 0, 0, 1), 80,
                      HttpEchoServer::fixedBody("hello"));
  const std::string reply =
      fetch(space, IPv4Address::fromOctets(127, 0, 0, 1), 80, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "hello");
}

}  // namespace
}  // namespace pelorin::testlab::network_lab_test
