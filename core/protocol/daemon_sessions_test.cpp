/*
 * Checks the session layer from the client's side: which bytes answer each line, which requests
 * reach the handler, and when a connection ends. One group of tests talks through socket pairs,
 * each served on its own thread, and the fixture stops the sessions and joins those threads at the
 * end. The other group hands serve a scripted connection on the test's own thread, and some of
 * these replace waiting with a clock the test moves. The handlers record calls, hold back answers
 * or misbehave on purpose.
 */
#include "core/protocol/daemon_sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/text/language_scope.h"
#include "testlab/protocol/daemon_session_peers.h"

namespace pelorin::daemon_sessions_test {
namespace {

using testlab::makeSocketPair;
using testlab::ScriptedConnection;
using testlab::SocketPair;
using testlab::TestHandler;

// One sessions object with the daemon's limits, a test handler and a log.
class DaemonSessionsTest : public ::testing::Test {
 protected:
  // Built on first use, so a test can still change limits or handler before its first call of
  // sessions() or connect(). Nothing guards the creation: call it on the test's thread.
  DaemonSessions& sessions() {
    if (!sessions_) {
      sessions_ =
          std::make_unique<DaemonSessions>(limits, handler, [this](const std::string& line) {
            std::lock_guard guard(logLock);
            logLines.push_back(line);
          });
    }
    return *sessions_;
  }

  // A connection served on a thread of its own, as the socket server does.
  SocketPair connect() {
    SocketPair pair = makeSocketPair(limits.maxLineBytes);
    // Fetched before the thread starts, so that the lazy creation stays on the test's thread and
    // two connections cannot race for it.
    DaemonSessions& served = sessions();
    threads.emplace_back([&served, connection = pair.daemon] { served.serve(connection); });
    return pair;
  }

  // stop() comes before the joins: a session that has not ended by itself would go on serving, and
  // the join would wait for it.
  ~DaemonSessionsTest() override {
    if (sessions_) sessions_->stop();
    for (std::thread& thread : threads) thread.join();
  }

  LanguageScope russian{AppLanguage::ru};
  DaemonSessionLimits limits;
  std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>();
  std::mutex logLock;
  std::vector<std::string> logLines;
  std::vector<std::thread> threads;

 private:
  // Declared last and so destroyed first: its log callback uses logLock and logLines, which must
  // still exist.
  std::unique_ptr<DaemonSessions> sessions_;
};

// The answer carries no id, because none could be read from the line. The line feed belongs to it,
// as rawLine returns the line with its ending.
constexpr const char* kUnreadable =
    R"({"error":{"code":"badFrame","message":"кадр не разобран: нужен JSON-объект с номером id"},"v":1})"
    "\n";

TEST_F(DaemonSessionsTest, RefusedLinesGetExactlyTheirErrorFrames) {
  struct Case {
    const char* name;
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {"wrong envelope version", R"({"id":5,"v":2,"request":{"snapshot":{}}})",
       R"({"error":{"code":"unsupportedEnvelope","message":"версия конверта 2 не поддерживается: служба понимает 1"},"id":5,"v":1})"
       "\n"},
      {"not an object", "[1,2,3]", kUnreadable},
      {"not JSON", "hello daemon", kUnreadable},
      {"no id", R"({"request":{"snapshot":{}}})", kUnreadable},
      {"id as text", R"({"id":"5","request":{"snapshot":{}}})", kUnreadable},
      {"no request", R"({"id":5,"v":1})",
       R"({"error":{"code":"badFrame","message":"в кадре нет запроса"},"id":5,"v":1})"
       "\n"},
      {"unknown request", R"({"id":5,"v":1,"request":{"reboot":{}}})",
       R"({"id":5,"response":{"failure":{"_0":"Неизвестный запрос: обновите Пелорин"}},"v":1})"
       "\n"},
      {"request of a wrong form", R"({"id":6,"request":{"snapshot":true}})",
       R"({"id":6,"response":{"failure":{"_0":"Неизвестный запрос: обновите Пелорин"}},"v":1})"
       "\n"},
      {"known request without v", R"({"id":5,"request":{"snapshot":{}}})",
       R"({"id":5,"response":{"snapshot":{}},"v":1})"
       "\n"},
  };
  // The cases share one connection, and the table has at least five bad frames in a row, while
  // three close a connection under the default limit.
  limits.maxBadFrames = 100;
  SocketPair pair = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pair.client->sendLine(c.line);
    EXPECT_EQ(pair.client->rawLine(), c.answer);
  }
  EXPECT_EQ(handler->calls(), std::vector<std::string>{"snapshot"});
}

TEST_F(DaemonSessionsTest, OverLongLineIsRefusedOnceAndLogged) {
  SocketPair pair = connect();
  // More than the limit without a line feed: refused once, the rest of the
  // line dropped up to its line feed.
  pair.client->send(std::string(8388608 + 100, 'x'));
  // The refusal comes while the line is still open: no line feed has been sent yet.
  EXPECT_EQ(pair.client->rawLine(),
            R"({"error":{"code":"frameTooLarge","message":"строка длиннее 8388608 байт"},"v":1})"
            "\n");
  // These bytes still belong to the refused line, so they get no second answer; the hello after
  // the line feed starts a new line and is served.
  pair.client->send(std::string(100000, 'y') +
                    "\n"
                    R"({"id":1,"request":{"hello":{}}})"
                    "\n");
  EXPECT_EQ(pair.client->rawLine(), R"({"id":1,"response":{"hello":{}},"v":1})"
                                    "\n");
  std::lock_guard guard(logLock);
  EXPECT_EQ(logLines, std::vector<std::string>{
                          "строка длиннее 8388608 байт от uid 1000, gid 1000: отброшена"});
}

// A member who sends over-long lines again and again, on one connection
// after the other (each closes after three bad frames), gets each refused,
// and the log a line a second per user with the count of those left out.
TEST(DaemonSessionsRefusals, OverLongLinesAreLoggedOnceASecondPerUserWithTheCountLeftOut) {
  LanguageScope russian{AppLanguage::ru};
  double now = 100;
  std::vector<std::string> log;
  DaemonSessions sessions(
      DaemonSessionLimits{}, std::make_shared<TestHandler>(),
      [&](const std::string& line) { log.push_back(line); }, [&] { return now; });
  const std::string refusal = "строка длиннее 8388608 байт от uid 1001, gid 1000: отброшена";
  const auto connectAndSendOverLongLines = [&](std::uint32_t uid, int lines) {
    std::deque<DaemonReadResult> script;
    // Three is the number of bad frames that closes a connection, so with lines up to 3 every one
    // is still answered.
    for (int index = 0; index < lines; ++index) script.push_back(DaemonReadResult::tooLong());
    auto connection = std::make_shared<ScriptedConnection>(std::move(script), uid);
    sessions.serve(connection);
    const std::vector<std::string> sent = connection->sent();
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(lines));
    for (const std::string& answer : sent)
      EXPECT_NE(answer.find("\"frameTooLarge\""), std::string::npos) << answer;
  };
  for (int connection = 0; connection < 30; ++connection) connectAndSendOverLongLines(1001, 3);
  connectAndSendOverLongLines(1002, 1);
  EXPECT_EQ(log, (std::vector<std::string>{
                     refusal, "строка длиннее 8388608 байт от uid 1002, gid 1000: отброшена"}));

  // Worked through: 30 connections of 3 lines make 90 refusals at time 100, the first logged and
  // 89 left out. The one at 100.5 falls within the second and makes 90. At 101 a full second has
  // passed, so the next is logged with that count.
  now += 0.5;
  connectAndSendOverLongLines(1001, 1);
  EXPECT_EQ(log.size(), 2u);
  now += 0.5;
  connectAndSendOverLongLines(1001, 1);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.back(), refusal + " (пропущено таких же строк: 90)");
}

TEST_F(DaemonSessionsTest, HostileLinesOnManyConnectionsLeaveEveryoneAnswered) {
  // Each connection sends a frame nested as deep as the line limit allows,
  // a whole line of "[", and then a hello. The first two are refused as
  // unreadable without being parsed; the hello is answered. (Lines of the
  // daemon's full 8 MiB are measured by daemon_sessions_bench; lines of 64 KiB
  // keep this test quick under the sanitizers.)
  limits.maxLineBytes = 64 * 1024;
  const auto lineBytes = static_cast<std::size_t>(limits.maxLineBytes);
  const std::string head = R"({"id":7,"request":{"probe":{"_0":)";
  const std::string tail = "}}}";
  // With a limit of 65536 bytes, a head of 33 and a tail of 3 this gives (65536 - 36) / 2 = 32750
  // brackets each way, and the line comes to exactly 65536 bytes: as long as it may be without
  // being refused as too large.
  const std::size_t depth = (lineBytes - head.size() - tail.size()) / 2;
  const std::string depthBomb = head + std::string(depth, '[') + std::string(depth, ']') + tail;
  const std::string brackets(lineBytes, '[');
  const std::string hello = R"({"id":9,"request":{"hello":{}}})";
  const std::string helloAnswer = R"({"id":9,"response":{"hello":{}},"v":1})"
                                  "\n";

  constexpr int kConnections = 32;
  std::vector<SocketPair> pairs;
  // All pairs are in the vector before a writer takes a reference to one: later growth would move
  // them and leave the references dangling.
  for (int i = 0; i < kConnections; ++i) pairs.push_back(connect());
  std::vector<std::thread> writers;
  for (SocketPair& pair : pairs) {
    // A write of a whole long line can block until the other side reads, so writing goes on beside
    // the reading of answers instead of before it.
    writers.emplace_back([&pair, &depthBomb, &brackets, &hello] {
      pair.client->sendLine(depthBomb);
      pair.client->sendLine(brackets);
      pair.client->sendLine(hello);
    });
  }
  for (SocketPair& pair : pairs) {
    EXPECT_EQ(pair.client->rawLine(60), kUnreadable);
    EXPECT_EQ(pair.client->rawLine(60), kUnreadable);
    // Two bad frames stay below the three that close a connection, so the hello is still served.
    EXPECT_EQ(pair.client->rawLine(60), helloAnswer);
  }
  for (std::thread& writer : writers) writer.join();
  // One hello per connection and no probe: the nested frames did not reach the handler, though
  // each names a probe.
  EXPECT_EQ(handler->calls(), std::vector<std::string>(kConnections, "hello"));
  SocketPair late = connect();
  late.client->sendLine(hello);
  EXPECT_EQ(late.client->rawLine(), helloAnswer);
}

TEST_F(DaemonSessionsTest, ThreeBadFramesInARowCloseAfterTheAnswers) {
  SocketPair pair = connect();
  for (int i = 0; i < 3; ++i) pair.client->sendLine("not a frame");
  int answers = 0;
  EXPECT_TRUE(pair.client->closedByDaemon(&answers));
  EXPECT_EQ(answers, 3);
}

// The run of bad frames goes 1, 2, back to 0 at the unknown but well-formed request, then 1, 2,
// and 0 again at the hello. Without the first reset the fourth line would make three and close the
// connection.
TEST_F(DaemonSessionsTest, AGoodFrameResetsTheRunOfBadOnes) {
  SocketPair pair = connect();
  pair.client->sendLine("bad");
  pair.client->sendLine(R"({"id":1})");                           // no request: bad too
  pair.client->sendLine(R"({"id":2,"request":{"nothing":{}}})");  // unknown, but well-formed
  pair.client->sendLine("bad");
  pair.client->sendLine("bad");
  pair.client->sendLine("");  // empty lines neither count nor reset
  pair.client->sendLine("\r");
  pair.client->sendLine(R"({"id":3,"request":{"hello":{}}})");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pair.client->rawLine());
  const std::optional<DaemonFrame> last = pair.client->frame();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->id, 3u);
  EXPECT_FALSE(pair.client->rawLine(0.2));  // nothing for the empty lines, and still open
}

TEST_F(DaemonSessionsTest, WhileStoppingOnlyHelloAndSnapshotAreServed) {
  SocketPair pair = connect();
  sessions().beginShutdown();
  pair.client->sendLine(R"({"id":1,"request":{"hello":{"clientVersion":"2.3.28"}}})");
  pair.client->sendLine(R"({"id":2,"request":{"snapshot":{}}})");
  pair.client->sendLine(
      R"({"id":3,"request":{"setEnabled":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":true}}})");
  EXPECT_EQ(pair.client->frame()->response, JSONValue::parse(R"({"hello":{}})"));
  EXPECT_EQ(pair.client->frame()->response, JSONValue::parse(R"({"snapshot":{}})"));
  EXPECT_EQ(
      pair.client->rawLine(),
      R"({"error":{"code":"shuttingDown","message":"Служба Пелорина останавливается: повторите через несколько секунд"},"id":3,"v":1})"
      "\n");
  EXPECT_EQ(handler->calls(), (std::vector<std::string>{"hello", "snapshot"}));
}

TEST_F(DaemonSessionsTest, RequestsInFlightAreLimitedPerConnection) {
  SocketPair first = connect();
  SocketPair second = connect();
  for (int id = 1; id <= 16; ++id)
    first.client->sendLine(R"({"id":)" + std::to_string(id) + R"(,"request":{"probe":{}}})");
  // Wait until all sixteen are held by the handler, so the seventeenth surely meets a full
  // connection.
  ASSERT_TRUE(handler->waitForWaiting(16));
  first.client->sendLine(R"({"id":17,"request":{"probe":{}}})");
  EXPECT_EQ(
      first.client->rawLine(),
      R"({"error":{"code":"busy","message":"Служба Пелорина занята: слишком много запросов сразу"},"id":17,"v":1})"
      "\n");

  second.client->sendLine(
      R"({"id":1,"request":{"snapshot":{}}})");  // another connection is not affected
  EXPECT_EQ(second.client->frame()->id, 1u);

  // The oldest probe is answered first, so id 1 comes back and frees one place, which id 18 then
  // takes: 16 - 1 + 1 = 16.
  handler->answerOne();
  const std::optional<DaemonFrame> answered = first.client->frame();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->id, 1u);
  EXPECT_EQ(answered->response, JSONValue::parse(R"({"probe":{"_0":{}}})"));
  first.client->sendLine(R"({"id":18,"request":{"probe":{}}})");
  EXPECT_TRUE(handler->waitForWaiting(16));
  for (int i = 0; i < 16; ++i) handler->answerOne();
  // Ids 2 to 16 and 18 are still due, sixteen in all. The set makes the order irrelevant and would
  // come out smaller if an id were answered twice.
  std::set<std::uint64_t> ids;
  for (int i = 0; i < 16; ++i) ids.insert(*first.client->frame()->id);
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_TRUE(ids.contains(18));
}

TEST_F(DaemonSessionsTest, RepliesGoOutInTheOrderTheHandlerAnswers) {
  SocketPair pair = connect();
  pair.client->sendLine(R"({"id":1,"request":{"probe":{}}})");
  ASSERT_TRUE(handler->waitForWaiting(1));
  pair.client->sendLine(R"({"id":2,"request":{"snapshot":{}}})");
  EXPECT_EQ(pair.client->frame()->id, 2u);
  handler->answerOne();
  EXPECT_EQ(pair.client->frame()->id, 1u);
}

TEST_F(DaemonSessionsTest, StopEndsEveryConnectionWithinAboutASecond) {
  SocketPair first = connect();
  SocketPair second = connect();
  first.client->sendLine(R"({"id":1,"request":{"hello":{}}})");
  ASSERT_TRUE(first.client->rawLine());
  const auto started = std::chrono::steady_clock::now();
  // The fixture's destructor calls stop() again after this, so a second stop has to be harmless.
  sessions().stop();
  EXPECT_TRUE(first.client->closedByDaemon());
  EXPECT_TRUE(second.client->closedByDaemon());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_TRUE(sessions().isShuttingDown());
}

TEST_F(DaemonSessionsTest, PeerClosingEndsTheSession) {
  SocketPair pair = connect();
  pair.client.reset();
  // The join is the check itself: a session that outlives its client would hang the test. The
  // vector is cleared because the destructor must not join these threads again.
  for (std::thread& thread : threads) thread.join();
  threads.clear();
}

// --- the loop with a scripted connection and a clock the test moves --------------

// A scripted connection whose every time-out moves the test's clock on.
class ClockedConnection : public ScriptedConnection {
 public:
  ClockedConnection(std::deque<DaemonReadResult> script, double& clock, double gap)
      : ScriptedConnection(std::move(script)), clock_(clock), gap_(gap) {}
  DaemonReadResult readLine(double timeout) override {
    // Lines and the end of the script take no time on this clock; only a time-out adds gap_,
    // whatever time-out the caller asked for.
    DaemonReadResult next = ScriptedConnection::readLine(timeout);
    if (next.kind == DaemonReadResult::Kind::timeout) {
      clock_ += gap_;
      ++timeouts;
    }
    return next;
  }
  int timeouts = 0;

 private:
  double& clock_;
  const double gap_;
};

TEST(DaemonSessionsIdle, ShutsDownAConnectionWithoutRequestsForLongerThanTheLimit) {
  struct Case {
    const char* name;
    double gapBetweenLines;
    std::optional<std::string> line;  // after each time-out
    int timeoutsRead;                 // 5: served to the end of the script
  };
  const std::string request = R"({"id":1,"request":{"snapshot":{}},"v":1})";
  // The cases put the limit between 299 and 301 s. Silence of 301 s ends the connection at the
  // first time-out. A request every 299 s restarts the count, so all five are read. An empty line
  // does not: the second time-out brings 598 s.
  for (const Case& c :
       {Case{"silent 301 s", 301, std::nullopt, 1}, Case{"a request every 299 s", 299, request, 5},
        Case{"an empty line every 299 s", 299, "", 2}}) {
    SCOPED_TRACE(c.name);
    double clock = 0;
    std::deque<DaemonReadResult> script;
    for (int i = 0; i < 5; ++i) {
      script.push_back(DaemonReadResult::timeout());
      if (c.line) script.push_back(DaemonReadResult::line(*c.line));
    }
    auto connection = std::make_shared<ClockedConnection>(script, clock, c.gapBetweenLines);
    DaemonSessions sessions({}, std::make_shared<TestHandler>(), nullptr, [&] { return clock; });
    sessions.serve(connection);
    EXPECT_TRUE(connection->wasShutDown());
    EXPECT_EQ(connection->timeouts, c.timeoutsRead);
  }
}

TEST(DaemonSessionsReply, ASecondAnswerIsIgnored) {
  class TwiceHandler : public DaemonRequestHandler {
   public:
    std::optional<DaemonRequest> decode(const JSONValue&, std::uint32_t) override {
      return DaemonRequest{false, [](DaemonReply reply) {
                             reply(JSONValue::parse(R"({"ok":{}})"));
                             reply(JSONValue::parse(R"({"failure":{"_0":"twice"}})"));
                           }};
    }
  };
  DaemonSessionLimits limits;
  // With one request allowed in flight, id 2 is served only if the first answer to id 1 has freed
  // the place; the second answer must not send another frame for the same id.
  limits.maxInFlight = 1;
  DaemonSessions sessions(limits, std::make_shared<TwiceHandler>(), nullptr);
  auto connection = std::make_shared<ScriptedConnection>(std::deque<DaemonReadResult>{
      DaemonReadResult::line(R"({"id":1,"request":{"x":{}}})"),
      DaemonReadResult::line(R"({"id":2,"request":{"x":{}}})"),
  });
  sessions.serve(connection);
  EXPECT_EQ(connection->sent(), (std::vector<std::string>{
                                    R"({"id":1,"response":{"ok":{}},"v":1})"
                                    "\n",
                                    R"({"id":2,"response":{"ok":{}},"v":1})"
                                    "\n",
                                }));
}

TEST(DaemonSessionsReply, AHandlerFaultStillAnswersOnce) {
  class ThrowingHandler : public DaemonRequestHandler {
   public:
    std::optional<DaemonRequest> decode(const JSONValue&, std::uint32_t) override {
      // Throws before any reply, so the session itself has to answer, or the client would wait for
      // id 4 until it gave up.
      return DaemonRequest{false, [](DaemonReply) { throw std::runtime_error("engine gone"); }};
    }
  };
  // What the fault says goes to the log; the user reads a text of the table.
  const struct {
    AppLanguage language;
    const char* answer;
  } cases[] = {
      {AppLanguage::ru,
       R"({"id":4,"response":{"failure":{"_0":"Служба не смогла выполнить запрос: внутренняя ошибка"}},"v":1})"
       "\n"},
      {AppLanguage::en,
       R"({"id":4,"response":{"failure":{"_0":"The service could not carry out the request: internal error"}},"v":1})"
       "\n"},
  };
  for (const auto& c : cases) {
    LanguageScope language(c.language);
    std::vector<std::string> log;
    DaemonSessions sessions({}, std::make_shared<ThrowingHandler>(),
                            [&](const std::string& line) { log.push_back(line); });
    auto connection = std::make_shared<ScriptedConnection>(
        std::deque<DaemonReadResult>{DaemonReadResult::line(R"({"id":4,"request":{"x":{}}})")});
    sessions.serve(connection);
    EXPECT_EQ(connection->sent(), std::vector<std::string>{c.answer});
    // The log line keeps its wording under both languages and carries the exception's text, which
    // the client's answer leaves out.
    EXPECT_EQ(log, std::vector<std::string>{"запрос 4 не обработан: engine gone"});
  }
}

}  // namespace
}  // namespace pelorin::daemon_sessions_test
