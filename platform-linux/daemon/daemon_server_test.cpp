#include "platform-linux/daemon/daemon_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/daemon_framing.h"
#include "core/protocol/daemon_line_buffer.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request_handler.h"
#include "core/socket/unix_socket_connector.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::daemon_server_test {
namespace {

// A server over a private directory whose requests are all answered `ok`.
class ServerFixture {
 public:
  explicit ServerFixture(std::shared_ptr<PeerAuthorizing> authorizer = nullptr,
                         DaemonServer::CredentialsReader credentials = PeerCredentials::read,
                         std::optional<std::string> group = std::nullopt,
                         std::string socketName = "run/daemon.sock", double lineDeadline = 10) {
    configuration.socketPath = directory.file(socketName);
    configuration.lineDeadline = lineDeadline;
    configuration.groupName = std::move(group);
    if (!authorizer) {
      authorizer = std::make_shared<GroupPeerAuthorizer>(
          "pelorin", [] { return std::nullopt; },
          [](std::uint32_t) { return std::set<std::uint32_t>{}; });
    }
    server = std::make_unique<DaemonServer>(
        configuration, authorizer,
        std::make_shared<HelperRequestHandler>(
            [](HelperRequest, std::uint32_t, HelperReply reply) { reply(HelperResponse::ok()); }),
        [this](const std::string& line) {
          std::lock_guard guard(lock);
          logLines.push_back(line);
        },
        std::move(credentials));
  }

  std::shared_ptr<UnixLineConnection> connect() const {
    return UnixSocketConnector::connect(configuration.socketPath, 2.0);
  }
  std::vector<std::string> log() {
    std::lock_guard guard(lock);
    return logLines;
  }

  testlab::TempDirectory directory;
  DaemonServer::Configuration configuration;
  std::unique_ptr<DaemonServer> server;
  std::mutex lock;
  std::vector<std::string> logLines;
};

std::string requestLine(std::uint64_t id) {
  DaemonFrame frame;
  frame.id = id;
  frame.v = 1;
  frame.request = HelperCoding::document(HelperRequest{HelperRequest::Snapshot{}});
  return DaemonFraming::encode(frame);
}

DaemonFrame readFrame(LineChannel& channel) {
  const auto line = channel.readLine(5);
  if (!line) throw std::runtime_error("no frame");
  return DaemonFraming::decodeFrame(*line).value();
}

TEST(DaemonServer, ServesAnAdmittedPeerAndRemovesItsSocketWhenStopped) {
  ServerFixture fixture;
  fixture.server->bindListener();
  fixture.server->startAccepting();
  struct stat status {};
  ASSERT_EQ(::stat(fixture.configuration.socketPath.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  auto client = fixture.connect();  // root: admitted
  ASSERT_TRUE(client->sendLine(requestLine(7)));
  const DaemonFrame reply = readFrame(*client);
  EXPECT_EQ(reply.id, 7U);
  EXPECT_TRUE(reply.response.has_value());

  fixture.server->stop();
  fixture.server->stop();  // a second stop does nothing
  EXPECT_NE(::stat(fixture.configuration.socketPath.c_str(), &status), 0);
  EXPECT_FALSE(client->readLine(3));
  EXPECT_TRUE(client->isClosed());
}

TEST(DaemonServer, ASecondServerOnTheSameDirectoryIsAlreadyRunningAndLeavesTheFirstAlone) {
  ServerFixture first;
  first.server->bindListener();
  first.server->startAccepting();
  DaemonServer::Configuration configuration = first.configuration;
  DaemonServer second(
      configuration,
      std::make_shared<GroupPeerAuthorizer>(
          "pelorin", [] { return std::nullopt; },
          [](std::uint32_t) { return std::set<std::uint32_t>{}; }),
      std::make_shared<HelperRequestHandler>(
          [](HelperRequest, std::uint32_t, HelperReply reply) { reply(HelperResponse::ok()); }),
      nullptr);
  try {
    second.bindListener();
    FAIL() << "bound twice";
  } catch (const DaemonServerError& error) {
    EXPECT_TRUE(error.isAlreadyRunning());
    EXPECT_EQ(error.description(), "уже запущена другая копия службы (замок " +
                                       first.directory.file("run") + "/daemon.lock)");
  }
  auto client = first.connect();
  ASSERT_TRUE(client->sendLine(requestLine(1)));
  EXPECT_EQ(readFrame(*client).id, 1U);
}

TEST(DaemonServer, SocketPathLimitsAndStrangersAtThePath) {
  {
    testlab::TempDirectory base;
    std::string prefix = base.path().string() + "/";
    const std::string fits = prefix + std::string(107 - prefix.size() - 12, 'a') + "/daemon.sock";
    ASSERT_EQ(fits.size(), 107U);
    try {
      DaemonServer::socketAddress(fits);
    } catch (const DaemonServerError& error) {
      FAIL() << error.description();
    }
    const std::string tooLong = fits + "x";
    try {
      DaemonServer::socketAddress(tooLong);
      FAIL() << "108 bytes accepted";
    } catch (const DaemonServerError& error) {
      EXPECT_EQ(error.description(), "путь к сокету длиннее 107 байт: " + tooLong);
    }
  }
  ServerFixture fixture;
  std::filesystem::create_directories(fixture.directory.file("run"));
  std::ofstream(fixture.configuration.socketPath) << "mine";
  try {
    fixture.server->bindListener();
    FAIL() << "bound over a regular file";
  } catch (const DaemonServerError& error) {
    EXPECT_EQ(error.description(), fixture.configuration.socketPath +
                                       " существует и это не сокет: удалите файл вручную");
  }
  std::ifstream kept(fixture.configuration.socketPath);
  std::string contents;
  kept >> contents;
  EXPECT_EQ(contents, "mine");
  EXPECT_EQ(std::filesystem::directory_iterator(fixture.directory.file("run")) ==
                std::filesystem::directory_iterator(),
            false);
  for (const auto& entry : std::filesystem::directory_iterator(fixture.directory.file("run"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".daemon.sock."));
  }
}

TEST(DaemonServer, AMissingGroupLeavesTheSocketToRootAlone) {
  ServerFixture fixture(nullptr, PeerCredentials::read, "pelorin-no-such-group");
  fixture.server->bindListener();
  struct stat status {};
  ASSERT_EQ(::stat(fixture.configuration.socketPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  ASSERT_EQ(fixture.log().size(), 1U);
  EXPECT_EQ(fixture.log()[0],
            "группа pelorin-no-such-group не найдена, служба доступна только root: создайте её "
            "(groupadd --system pelorin-no-such-group)");
}

TEST(DaemonServer, ARefusedPeerGetsOneUnauthorizedFrame) {
  ServerFixture fixture(nullptr, [](int) -> std::optional<PeerCredentials> {
    return PeerCredentials{4242, 1000, 1000, std::vector<std::uint32_t>{}};
  });
  fixture.server->bindListener();
  fixture.server->startAccepting();
  auto client = fixture.connect();
  const DaemonFrame refusal = readFrame(*client);
  EXPECT_FALSE(refusal.id);
  ASSERT_TRUE(refusal.error);
  EXPECT_EQ(refusal.error->code, "unauthorized");
  EXPECT_EQ(refusal.error->message,
            "Нет доступа к службе Пелорина: добавьте пользователя в группу pelorin");
  EXPECT_FALSE(client->readLine(3));
  EXPECT_TRUE(client->isClosed());
  EXPECT_EQ(fixture.log().back(),
            "соединение отклонено: uid 1000, gid 1000, pid 4242 не в группе службы");
}

// A peer that connects again and again after its refusal: the log gets at
// most one line a second for that user, and another user's refusal is
// logged all the same.
TEST(DaemonServer, ALoopOfRefusedConnectionsWritesAtMostOneLineASecondPerUser) {
  std::atomic<std::uint32_t> uid{1000};
  ServerFixture fixture(nullptr, [&uid](int) -> std::optional<PeerCredentials> {
    return PeerCredentials{4242, uid.load(), 1000, std::vector<std::uint32_t>{}};
  });
  fixture.server->bindListener();
  fixture.server->startAccepting();
  const auto refusedLines = [&](std::uint32_t user) {
    const std::string start = "соединение отклонено: uid " + std::to_string(user) + ",";
    std::vector<std::string> lines;
    for (const std::string& line : fixture.log()) {
      if (line.starts_with(start)) lines.push_back(line);
    }
    return lines;
  };
  const auto began = std::chrono::steady_clock::now();
  constexpr int kTries = 300;
  for (int index = 0; index < kTries; ++index) {
    auto client = fixture.connect();
    ASSERT_EQ(readFrame(*client).error->code, "unauthorized") << index;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::vector<std::string> lines = refusedLines(1000);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "соединение отклонено: uid 1000, gid 1000, pid 4242 не в группе службы");
  EXPECT_LE(static_cast<double>(lines.size()), seconds + 1) << lines.size() << " in " << seconds;
  // A later line counts the refusals held back before it.
  for (std::size_t index = 1; index < lines.size(); ++index)
    EXPECT_NE(lines[index].find(" (пропущено таких же строк: "), std::string::npos) << lines[index];

  uid = 1001;
  auto other = fixture.connect();
  ASSERT_EQ(readFrame(*other).error->code, "unauthorized");
  EXPECT_EQ(refusedLines(1001), std::vector<std::string>{"соединение отклонено: uid 1001, gid "
                                                         "1000, pid 4242 не в группе службы"});
}

TEST(DaemonServer, The33rdConnectionIsBusyAndTheOthersGoOn) {
  ServerFixture fixture;
  fixture.server->bindListener();
  fixture.server->startAccepting();
  std::vector<std::shared_ptr<UnixLineConnection>> clients;
  for (int index = 0; index < 32; ++index) {
    clients.push_back(fixture.connect());
    ASSERT_TRUE(clients.back()->sendLine(requestLine(1)));
    ASSERT_EQ(readFrame(*clients.back()).id, 1U);  // admitted and served
  }
  auto surplus = fixture.connect();
  const DaemonFrame busy = readFrame(*surplus);
  ASSERT_TRUE(busy.error);
  EXPECT_EQ(busy.error->code, "busy");
  EXPECT_EQ(busy.error->message, "Служба Пелорина занята: слишком много соединений");
  EXPECT_FALSE(surplus->readLine(3));
  EXPECT_EQ(fixture.log().back(), "слишком много соединений (32): uid 0 отклонён");
  for (auto& client : clients) {
    ASSERT_TRUE(client->sendLine(requestLine(2)));
    EXPECT_EQ(readFrame(*client).id, 2U);
  }
}

// A line `excess` bytes over the limit gets its frameTooLarge, and the
// request after it (sent with it, or on its own once the frame came) is
// served.
void expectTooLargeThenServed(std::size_t excess, bool nextInTheSameWrite) {
  ServerFixture fixture;
  fixture.server->bindListener();
  fixture.server->startAccepting();
  auto client = fixture.connect();
  const std::string over(fixture.configuration.limits.maxLineBytes + excess, 'x');
  ASSERT_TRUE(client->sendLine(over + "\n" + (nextInTheSameWrite ? requestLine(3) : "")));
  const DaemonFrame tooLarge = readFrame(*client);
  ASSERT_TRUE(tooLarge.error);
  EXPECT_EQ(tooLarge.error->code, "frameTooLarge");
  if (!nextInTheSameWrite) {
    ASSERT_TRUE(client->sendLine(requestLine(3)));
  }
  EXPECT_EQ(readFrame(*client).id, 3U);
}

TEST(DaemonServer, ALineOverTheLimitGetsItsFrameAndTheNextLineIsServed) {
  // Well past the limit: the line feed cannot arrive in the read that crosses it.
  expectTooLargeThenServed(262144, false);
}

// Admits every peer; the peers' users are set by the test, one connection
// after the other.
class EveryoneAdmitted : public PeerAuthorizing {
 public:
  bool authorize(const PeerCredentials&) override { return true; }
};

class UsersFixture : public ServerFixture {
 public:
  explicit UsersFixture(double lineDeadline = 10)
      : ServerFixture(
            std::make_shared<EveryoneAdmitted>(),
            [this](int) -> std::optional<PeerCredentials> {
              return PeerCredentials{4242, nextUser.load(), 100, std::nullopt};
            },
            std::nullopt, "run/daemon.sock", lineDeadline) {
    server->bindListener();
    server->startAccepting();
  }

  // A connection of the user, served (a request answered) or refused.
  std::shared_ptr<UnixLineConnection> connectAs(std::uint32_t uid) {
    nextUser = uid;
    auto client = connect();
    // The answer to a first request (or the refusal, which may come before
    // the request is sent) shows that the peer was admitted or refused
    // before the next one connects.
    client->sendLine(requestLine(1));
    return client;
  }
  static bool served(LineChannel& client) {
    const auto line = client.readLine(5);
    if (!line) return false;
    const auto frame = DaemonFraming::decodeFrame(*line);
    return frame && frame->id == 1U && frame->response;
  }
  static std::string busyText(LineChannel& client) {
    const auto line = client.readLine(5);
    if (!line) return "no frame";
    const auto frame = DaemonFraming::decodeFrame(*line);
    if (!frame || !frame->error) return "not an error: " + *line;
    return frame->error->code + ": " + frame->error->message;
  }

  std::atomic<std::uint32_t> nextUser{0};
};

constexpr const char* kBusy = "busy: Служба Пелорина занята: слишком много соединений";

TEST(DaemonServer, OneUserHoldsEightConnectionsAndTheLastSlotStaysForRoot) {
  UsersFixture fixture;
  std::vector<std::shared_ptr<UnixLineConnection>> held;
  for (int index = 0; index < 8; ++index) {
    held.push_back(fixture.connectAs(1000));
    ASSERT_TRUE(UsersFixture::served(*held.back())) << index;
  }
  auto ninth = fixture.connectAs(1000);
  EXPECT_EQ(UsersFixture::busyText(*ninth), kBusy);
  EXPECT_EQ(fixture.log().back(),
            "слишком много соединений одного пользователя (8): uid 1000 отклонён");
  // Another user is served meanwhile.
  auto other = fixture.connectAs(1001);
  EXPECT_TRUE(UsersFixture::served(*other));

  // Three more users fill every slot but root's.
  held.push_back(other);
  for (std::uint32_t uid : {1001U, 1002U, 1003U}) {
    const int count = uid == 1001U ? 7 : 8;
    for (int index = 0; index < count && held.size() < 31; ++index) {
      held.push_back(fixture.connectAs(uid));
      ASSERT_TRUE(UsersFixture::served(*held.back())) << uid << " " << index;
    }
  }
  ASSERT_EQ(held.size(), 31U);
  auto stranger = fixture.connectAs(1004);
  EXPECT_EQ(UsersFixture::busyText(*stranger), kBusy);
  EXPECT_EQ(fixture.log().back(), "слишком много соединений (32): uid 1004 отклонён");
  auto root = fixture.connectAs(0);
  EXPECT_TRUE(UsersFixture::served(*root));
  auto secondRoot = fixture.connectAs(0);
  EXPECT_EQ(UsersFixture::busyText(*secondRoot), kBusy);

  // A peer that hung up frees its slot for the next one at once, even
  // before its thread has seen it go.
  root->close();
  auto nextRoot = fixture.connectAs(0);
  EXPECT_TRUE(UsersFixture::served(*nextRoot));
  for (auto& client : held) {
    ASSERT_TRUE(client->sendLine(requestLine(2)));
    EXPECT_EQ(readFrame(*client).id, 2U);
  }
}

// A request of about `bytes`: a snapshot whose frame carries padding.
std::string paddedRequestLine(std::uint64_t id, std::size_t bytes) {
  std::string line = requestLine(id);
  const std::string padding = "\"padding\":\"" + std::string(bytes, 'p') + "\",";
  line.insert(1, padding);
  return line;
}

// Whether the request is answered (its id comes back) within a bound far
// past the second the server promises, and far short of how long the lines
// that block it could last; counted from the moment the request is being
// sent, since the sending itself waits while the server reads nothing.
bool answeredSoon(UnixLineConnection& client, const std::string& request, std::uint64_t id) {
  std::thread sender([&client, &request] { client.sendLine(request); });
  const auto line = client.readLine(3);
  sender.join();
  if (!line) return false;
  const auto frame = DaemonFraming::decodeFrame(*line);
  return frame && frame->id == id;
}

// Sends the first `whole` bytes of `bytes` (a server that reads what a
// connection has of its own takes them) and then what the socket takes of
// the rest now, without waiting for it.
void sendBeginning(const UnixLineConnection& client, const std::string& bytes, std::size_t whole) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count =
        ::send(client.descriptor(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT);
    if (count < 0 && errno == EAGAIN && sent < whole) {
      pollfd writable{client.descriptor(), POLLOUT, 0};
      ::poll(&writable, 1, 5000);
      continue;
    }
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

TEST(DaemonServer, OneUsersUnfinishedLinesHoldAQuarterAndOthersLargeRequestsAreAnswered) {
  // Lines may take long to end: what ends a stalled line is not the deadline.
  UsersFixture fixture(60);
  const std::int64_t quarter = fixture.configuration.lineBudgetBytes / 4;
  std::vector<std::shared_ptr<UnixLineConnection>> stalled;
  for (int index = 0; index < 8; ++index) {
    stalled.push_back(fixture.connectAs(1000));
    ASSERT_TRUE(UsersFixture::served(*stalled.back())) << index;
  }
  // Eight lines of 200 KB that never end: each past the bytes a connection
  // has of its own.
  for (const auto& client : stalled)
    sendBeginning(*client, std::string(200 * 1024, '['), DaemonLineBuffer::kOwnBytes + 16 * 1024);
  ASSERT_TRUE(testlab::waitUntil([&] { return fixture.server->lineBytesHeld() >= quarter; }));
  // Were each line given its room, the eight would hold the whole budget:
  // the user holds no more than a quarter, and the rest of the lines wait.
  testlab::waitUntil(
      [&] { return fixture.server->lineBytesHeld() >= fixture.configuration.lineBudgetBytes; },
      std::chrono::milliseconds(500));
  EXPECT_LE(fixture.server->lineBytesHeldBy(1000), quarter);

  // Root and another user: small and large requests are answered meanwhile.
  auto root = fixture.connectAs(0);
  ASSERT_TRUE(UsersFixture::served(*root));
  auto other = fixture.connectAs(1001);
  ASSERT_TRUE(UsersFixture::served(*other));
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(answeredSoon(*root, paddedRequestLine(2, bytes), 2));
    EXPECT_TRUE(answeredSoon(*other, paddedRequestLine(3, bytes), 3));
  }

  // Thirty-two lines of 8 MiB from two more users, eight connections each,
  // while the stalled lines still hold: a fifth user's requests, small and
  // large, are answered among them.
  // Lines of the longest length that are no frame: each read whole, then refused.
  const std::string largest = std::string(8388608 - 64, 'x') + "\n";
  std::vector<std::shared_ptr<UnixLineConnection>> senders;
  for (const std::uint32_t uid : {1002U, 1003U}) {
    for (int index = 0; index < 8; ++index) {
      senders.push_back(fixture.connectAs(uid));
      ASSERT_TRUE(UsersFixture::served(*senders.back())) << uid << " " << index;
    }
  }
  auto fifth = fixture.connectAs(1004);
  ASSERT_TRUE(UsersFixture::served(*fifth));
  std::vector<std::thread> writers;
  for (const auto& client : senders) {
    writers.emplace_back([&largest, client] {
      for (int line = 0; line < 2; ++line) client->sendLine(largest);
    });
  }
  ASSERT_TRUE(testlab::waitUntil([&] { return fixture.server->lineBytesHeldBy(1002) > 0; }));
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(answeredSoon(*fifth, paddedRequestLine(5, bytes), 5));
  }
  for (auto& writer : writers) writer.join();
  for (const auto& client : senders) {
    for (int line = 0; line < 2; ++line) {
      const auto answer = client->readLine(30);
      ASSERT_TRUE(answer);
      const auto frame = DaemonFraming::decodeFrame(*answer);
      ASSERT_TRUE(frame && frame->error) << *answer;
    }
  }
}

TEST(DaemonServer, ALineOneByteOverTheLimitIsTooLarge) {
  expectTooLargeThenServed(1, true);
}

TEST(GroupPeerAuthorizer, AdmitsRootAndMembersOfTheServiceGroup) {
  struct Case {
    const char* name;
    PeerCredentials peer;
    std::optional<std::uint32_t> group;
    std::set<std::uint32_t> userGroups;
    bool admitted;
  };
  using Groups = std::vector<std::uint32_t>;
  const std::vector<Case> cases = {
      {"root without a group", {1, 0, 0, std::nullopt}, std::nullopt, {}, true},
      {"no service group", {1, 1000, 1000, Groups{900}}, std::nullopt, {900}, false},
      {"primary group", {1, 1000, 900, Groups{}}, 900, {}, true},
      {"reported supplementary", {1, 1000, 1000, Groups{5, 900}}, 900, {}, true},
      {"empty reported list", {1, 1000, 1000, Groups{}}, 900, {900}, false},
      {"not reported, user database", {1, 1000, 1000, std::nullopt}, 900, {1000, 900}, true},
      {"not reported, not a member", {1, 1000, 1000, std::nullopt}, 900, {1000}, false},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    GroupPeerAuthorizer authorizer(
        "pelorin", [&] { return entry.group; }, [&](std::uint32_t) { return entry.userGroups; });
    EXPECT_EQ(authorizer.authorize(entry.peer), entry.admitted);
  }
}

}  // namespace
}  // namespace pelorin::daemon_server_test
