// The agent's tests stand the lab's FakeDaemon in for pelorin-daemon. Here
// its standard replies are set beside the real daemon's, run in the routed
// lab's client namespace, to the same requests: both must have the same
// keys at every level and the same types (values may differ).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_text.h"
#include "core/protocol/daemon_frame.h"
#include "core/protocol/daemon_framing.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/daemon/service_process.h"
#include "testlab/json_shape.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/validation/validation_samples.h"
#include "testlab/wait_until.h"

namespace pelorin::fake_daemon_contract_test {
namespace {

const std::string kDaemon = PELORIN_DAEMON_PROGRAM;

// One request on a connection of its own, and the response object of the
// reply as it came (none when nothing came).
std::optional<JSONValue> exchange(const std::string& socketPath, const HelperRequest& request) {
  // Every failure on the way, from the socket to a reply without "response", ends as nullopt. That
  // lets the test poll with this function while the daemon is still starting and its socket can't
  // be reached.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  std::optional<JSONValue> response;
  // A read that gets nothing for 30 seconds fails, so a silent daemon ends the exchange instead of
  // hanging the test.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    DaemonFrame frame;
    frame.id = 1;
    frame.v = DaemonFrame::kEnvelopeVersion;
    frame.request = HelperCoding::document(request);
    const std::string line = DaemonFraming::encode(frame);
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      std::string text;
      char buffer[65536];
      ssize_t count;
      // A stream may deliver one line in several pieces, so reading goes on until a line feed is
      // there. The text is searched first, so no further read blocks once the line is complete.
      while (text.find('\n') == std::string::npos &&
             (count = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, count);
      if (const std::size_t end = text.find('\n'); end != std::string::npos) {
        const JSONValue reply = parseJSON(text.substr(0, end));
        if (reply.contains("response")) response = reply["response"];
      }
    }
  }
  ::close(fd);
  return response;
}

// Unlike the agent's comparison, nothing is taken out of the real side's shape: every difference
// counts.
std::string differences(const JSONValue& standIn, const JSONValue& real, const std::string& name) {
  std::string text;
  for (const std::string& line :
       testlab::shapeDifferences(testlab::shapeOf(standIn, name), testlab::shapeOf(real, name)))
    text += "\n  " + line;
  return text;
}

// The real daemon starts first and is given time to find the lab's network; the fake is then told
// of the same network and connections. After that both get the same requests in the same order.
TEST(FakeDaemonContract, EveryStandardReplyHasTheRealDaemonsForm) {
  PELORIN_REQUIRE_ROOT();
  testlab::RoutedLab lab;
  testlab::TempDirectory root;
  const std::string serviceRoot = root.file("service");
  const std::string socket = serviceRoot + "/run/pelorin/daemon.sock";
  // The daemon runs inside the client's network namespace, while the test stays outside. They
  // still meet, because a Unix socket with a path is found through the file system and not through
  // the network namespace.
  testlab::ProgramRun daemon(
      {"ip", "netns", "exec", lab.client().name(), kDaemon, "--root", serviceRoot, "--group", "",
       "--assume-physical", testlab::RoutedLab::clientInterface},
      root.file("daemon.log"));
  // Used twice: to wait until the daemon answers at all, and as the first request compared.
  const HelperRequest hello{HelperRequest::Hello{"2.3.28", "ru"}};
  ASSERT_TRUE(testlab::waitUntil([&] { return exchange(socket, hello).has_value(); }))
      << daemon.output();
  // The service has found the lab's network: its snapshot names it.
  const HelperRequest snapshot{HelperRequest::Snapshot{}};
  // An answer to hello doesn't mean that the network is known yet. Comparing earlier could find no
  // "physical" in the real snapshot while the fake has it.
  ASSERT_TRUE(testlab::waitUntil([&] {
    std::optional<JSONValue> reply = exchange(socket, snapshot);
    return reply && (*reply)["snapshot"]["_0"].contains("physical");
  })) << daemon.output();

  // The stand-in as tests set it up: the same network and connections.
  testlab::FakeDaemon fake;
  EngineSnapshot reported;
  reported.physical = PhysicalNetwork{};
  reported.physical->interface = testlab::RoutedLab::clientInterface;
  reported.physical->router = IPv4Address::parse("192.0.2.1");
  fake.setSnapshot(reported);
  const InternalProfile office = testlab::sampleProfile("Офис", {"10.20.0.0/16"});
  ExitProfile exit = testlab::sampleExit("Хельсинки");
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  configuration.exits = {exit};
  // The sessions carry the ids of the profile and the exit in the configuration, so both sides
  // speak of the same two connections.
  SessionSnapshot officeSession;
  officeSession.id = office.id;
  SessionSnapshot exitSession;
  exitSession.id = exit.id;
  exitSession.kind = ProfileKind::exit;
  fake.setSessions({officeSession, exitSession});

  // The order matters because the daemon keeps its state between connections: the configuration is
  // applied before the requests that name its profile and exit by id.
  const std::vector<std::pair<std::string, HelperRequest>> requests = {
      {"hello", hello},
      {"applyConfiguration", HelperRequest{HelperRequest::ApplyConfiguration{configuration}}},
      {"updateSecrets",
       HelperRequest{HelperRequest::UpdateSecrets{
           {SecretsChange{SecretsChange::Internal{office.id, InternalSecrets{"пароль"}}},
            SecretsChange{SecretsChange::Exit{exit.id, ExitSecrets{testlab::kKeyB, ""}}}}}}},
      {"snapshot", snapshot},
      {"setEnabled", HelperRequest{HelperRequest::SetEnabled{office.id, false}}},
      {"probe", HelperRequest{HelperRequest::Probe{office.id}}},
      {"disableAll", HelperRequest{HelperRequest::DisableAll{}}},
      {"clearLogs", HelperRequest{HelperRequest::ClearLogs{std::nullopt}}},
      {"replaceAll",
       HelperRequest{HelperRequest::ReplaceAll{
           configuration, SecretsBundle{{{office.id, InternalSecrets{"пароль"}}},
                                        {{exit.id, ExitSecrets{testlab::kKeyB, ""}}}}}}},
  };
  for (const auto& [name, request] : requests) {
    const std::optional<JSONValue> real = exchange(socket, request);
    const std::optional<JSONValue> standIn = exchange(fake.socketPath(), request);
    // ASSERT, because both replies are dereferenced below; a missing one ends the test with the
    // daemon's output.
    ASSERT_TRUE(real && standIn) << name << "\n" << daemon.output();
    EXPECT_EQ(differences(*standIn, *real, name), "")
        << name << ": " << standIn->dump() << "\nthe real daemon: " << real->dump();
  }
  // The daemon must also end by itself with status 0 when told to stop.
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(), 0) << daemon.output();
}

}  // namespace
}  // namespace pelorin::fake_daemon_contract_test
