/*
 * Drives the client through a whole life with a scripted fake agent: start, greeting, commands,
 * state, loss and quit. Each test starts from a fresh client; where an agent is needed, startWith
 * gives it a script and waitReady holds the test until the mirror has state. Replies and state
 * arrive through the event loop, so results are waited for with time limits, while effects that
 * must be immediate are checked right after the call. Tests about the mirror or the gateway
 * question alone feed the client directly, with no agent running.
 */
#include "ui/agent_link/agent_client.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "ui/shell/language.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

using testlab::FakeAgent;

// The id of a row in the state fixture, in upper case. Tests also pass it lowered, to show that
// lookups and pending switches ignore case.
constexpr const char* kOffice = "A1B2C3D4-0000-4000-8000-000000000001";

// The path is relative, so the tests must run from the directory that holds testdata. A failed
// open marks the test as failed but does not stop it: the parse of no data then gives an empty
// object.
QJsonObject fixtureState() {
  QFile file(QStringLiteral("testdata/two_rows_state.json"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QJsonDocument::fromJson(file.readAll()).object();
}

// A client on a fake agent with short timings.
class AgentClientTest : public testing::Test {
 protected:
  // A script may bring its own "state"; otherwise the fixture is used. Options and timings are set
  // before start so that they hold from the first launch.
  void startWith(QJsonObject script) {
    if (!script.contains("state")) script.insert("state", fixtureState());
    agent_ = std::make_unique<FakeAgent>(script);
    AgentProcess::Options options;
    options.program = agent_->program();
    options.arguments = agent_->arguments();
    // One minute outlasts the waits in these tests, so a crashed agent is not restarted while a
    // test still looks at the "lost" status.
    options.restartDelaysMs = {60000};
    options.stopGraceMs = 2000;
    client_.process()->setOptions(options);
    client_.setTimings(300, 300);
    client_.start();
  }
  // Waits for state, not just for the greeting, because the tests go on to read rows. A failed
  // ASSERT leaves only this helper: the calling test carries on with the failure recorded.
  void waitReady() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return client_.hasState(); }, 10000));
  }
  struct Reply {
    bool done = false;
    bool ok = false;
    QVariantMap body;
  };
  // The returned callback writes through a reference, so the Reply must outlive the call. It also
  // enforces the promise of one outcome per call, since a second run finds done already set.
  AgentClient::ReplyCallback into(Reply& reply) {
    return [&reply](bool ok, const QVariantMap& body) {
      EXPECT_FALSE(reply.done) << "a callback ran twice";
      reply = Reply{true, ok, body};
    };
  }

  // Declared before the client so that it is destroyed after it: members go in reverse order.
  std::unique_ptr<FakeAgent> agent_;
  AgentClient client_{nullptr};
};

TEST_F(AgentClientTest, CallWhileStoppedFailsAfterReturning) {
  Reply reply;
  client_.request("anything", {}, into(reply));
  // The failure must come through the event loop, never from inside request, so a caller can
  // finish its own set-up before its callback runs.
  EXPECT_FALSE(reply.done);
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.done; }, 1000));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            (QVariantMap{{"code", "noConnection"}, {"message", "Нет связи с агентом"}}));
  EXPECT_EQ(client_.status(), "stopped");
}

// The link's own texts in the English catalogue: a call with no agent, the
// greeting, a call that times out, and an agent that crashed.
TEST_F(AgentClientTest, LinkTextsReadInEnglish) {
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "en"));
  // Restores Russian when the test leaves early through a failed ASSERT too; the other tests
  // compare Russian texts and share the same application object.
  struct Russian {
    ~Russian() { applyLanguage(QCoreApplication::instance(), "ru"); }
  } russianAfter;
  Reply stopped;
  client_.request("anything", {}, into(stopped));
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.done; }, 1000));
  EXPECT_EQ(stopped.body.value("message"), "No connection to the agent");

  // The delayed greeting keeps the client in its connecting phase long enough for the text to be
  // read.
  startWith({{"helloDelayMs", 300},
             {"commands", QJsonObject{{"slow", QJsonObject{{"silent", true}}},
                                      {"die", QJsonObject{{"crash", true}}}}}});
  EXPECT_EQ(client_.statusText(), "Connecting to the agent…");
  waitReady();
  Reply slow;
  // The message gives whole seconds, rounded down: 1500 ms reads as 1 s.
  client_.request("slow", {}, into(slow), 1500);
  ASSERT_TRUE(QTest::qWaitFor([&] { return slow.done; }, 10000));
  EXPECT_EQ(slow.body.value("message"), "The agent did not answer the command within 1 s");
  // An empty callback is allowed, even for a call that ends in failure.
  client_.request("die", {}, {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return client_.status() == "lost"; }, 10000));
  EXPECT_EQ(client_.statusText(), "No connection to the agent");
  EXPECT_EQ(client_.statusDetail(), "The agent crashed");
  client_.shutdown();
}

TEST_F(AgentClientTest, CallsMadeWhileHandshakingLeaveInOrderAfterHello) {
  startWith({{"helloDelayMs", 300}});
  EXPECT_EQ(client_.status(), "connecting");
  EXPECT_EQ(client_.statusText(), "Связь с агентом…");
  Reply first, second, third;
  client_.request("first.cmd", {}, into(first));
  client_.request("second.cmd", {{"n", 2}}, into(second));
  client_.request("third.cmd", {}, into(third));
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.done && second.done && third.done; }, 10000));
  EXPECT_TRUE(first.ok && second.ok && third.ok);
  const QStringList commands = agent_->receivedCommands();
  ASSERT_GE(commands.size(), 4);
  // Only the first four are compared, as other commands can follow, such as the client's own
  // dismissal of the fixture's info notice.
  EXPECT_EQ(commands.mid(0, 4), (QStringList{"hello", "first.cmd", "second.cmd", "third.cmd"}));
  EXPECT_EQ(client_.status(), "ready");
  EXPECT_EQ(client_.agentVersion(), "0.0-fake");
  client_.shutdown();
}

TEST_F(AgentClientTest, UnansweredCallTimesOutOnce) {
  startWith({{"commands", QJsonObject{{"slow", QJsonObject{{"silent", true}}}}}});
  waitReady();
  Reply reply;
  // Again rounded down: 2500 ms is reported as 2 s.
  client_.request("slow", {}, into(reply), 2500);
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.done; }, 10000));
  EXPECT_EQ(reply.body,
            (QVariantMap{{"code", "timeout"}, {"message", "Агент не ответил на команду за 2 с"}}));
  client_.shutdown();
}

TEST_F(AgentClientTest, KilledAgentFailsCallsThenEmptiesTheMirrorInOrder) {
  // The 200 ms before the crash leave time to connect the watchers below while all three calls are
  // still open.
  startWith({{"commands", QJsonObject{{"slow", QJsonObject{{"silent", true}}},
                                      {"die", QJsonObject{{"delayMs", 200}, {"crash", true}}}}}});
  waitReady();
  ASSERT_EQ(client_.rows()->count(), 2);
  QStringList events;
  Reply a, b;
  client_.request("slow", {}, [&](bool, const QVariantMap& body) {
    events.append("call " + body.value("code").toString());
  });
  client_.request("slow", {}, [&](bool, const QVariantMap& body) {
    events.append("call " + body.value("code").toString());
  });
  client_.request("die", {}, [&](bool, const QVariantMap& body) {
    events.append("call " + body.value("code").toString());
  });
  using Signal = void (AgentClient::*)();
  const QList<std::pair<Signal, QString>> watched{
      {&AgentClient::linkChanged, "linkChanged"},
      {&AgentClient::headlineChanged, "headlineChanged"},
      {&AgentClient::badgeChanged, "badgeChanged"},
      {&AgentClient::stateChanged, "stateChanged"},
      {&AgentClient::hasStateChanged, "hasStateChanged"},
      {&AgentClient::statusChanged, "statusChanged"}};
  for (const auto& [signal, name] : watched) {
    // The init capture copies the name into the lambda; a structured binding cannot be captured
    // directly before C++20.
    QObject::connect(&client_, signal, &client_, [&events, name = name] { events.append(name); });
  }
  // The count is read inside the handler, so the entry shows what a listener would see at that
  // moment.
  QObject::connect(client_.rows(), &JsonListModel::countChanged, &client_,
                   [&] { events.append(QStringLiteral("rows %1").arg(client_.rows()->count())); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return client_.status() == "lost"; }, 10000));
  // The order is a contract for listeners. The status changes first, so a failing call's callback
  // already sees the lost link. The calls fail next, the crashing one included, and only then is
  // the mirror emptied. The rows are gone before stateChanged, and hasStateChanged closes the
  // sequence.
  EXPECT_EQ(events, (QStringList{"statusChanged", "call noConnection", "call noConnection",
                                 "call noConnection", "badgeChanged", "headlineChanged",
                                 "linkChanged", "rows 0", "stateChanged", "hasStateChanged"}));
  EXPECT_EQ(client_.statusText(), "Нет связи с агентом");
  EXPECT_EQ(client_.statusDetail(), "Агент аварийно завершился");
  EXPECT_TRUE(client_.state().isEmpty());
  EXPECT_EQ(client_.notices()->count(), 0);
  client_.shutdown();
}

TEST_F(AgentClientTest, ToggleIsPendingUnderUpperCasedIdUntilTheRowConfirms) {
  startWith({});
  waitReady();
  const QString id = QString::fromLatin1(kOffice).toLower();
  QSignalSpy pendingChanged(&client_, &AgentClient::pendingChanged);
  client_.toggle(id, true);
  // Pending is set before any reply, and effectiveOn then gives the wanted value, here true,
  // instead of the fallback false.
  EXPECT_TRUE(client_.isPending(QString::fromLatin1(kOffice)));
  EXPECT_TRUE(client_.effectiveOn(kOffice, false));
  EXPECT_EQ(client_.pending().keys(), QStringList{kOffice});
  client_.toggle(kOffice, false);  // already pending: nothing is sent
  // The reply does not confirm: the settle timer clears it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !client_.isPending(kOffice); }, 5000));
  const QStringList lines = agent_->receivedLines();
  int sent = 0;
  for (const QString& line : lines) {
    if (line.contains("connection.setEnabled")) {
      ++sent;
      // Only the pending key is upper-cased; the agent gets the id as the caller wrote it.
      EXPECT_TRUE(line.contains(id)) << line.toStdString();
    }
  }
  EXPECT_EQ(sent, 1);
  client_.shutdown();
}

TEST_F(AgentClientTest, SwitchQuestionAndFailure) {
  const QJsonObject ask{{"id", kOffice}, {"title", "Шлюз занят"}, {"choices", QJsonArray{}}};
  startWith({{"commands",
              QJsonObject{{"connection.setEnabled", QJsonObject{{"ok", QJsonObject{{"ask", ask}}}}},
                          {"connection.connectGateway",
                           QJsonObject{{"error", QJsonObject{{"code", "failed"},
                                                             {"message", "Шлюз не ответил"}}}}}}}});
  waitReady();
  QSignalSpy failed(&client_, &AgentClient::switchFailed);
  client_.toggle(kOffice, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !client_.gatewayPrompt().isEmpty(); }, 5000));
  EXPECT_EQ(client_.gatewayPrompt().value("title"), "Шлюз занят");
  // A question ends the pending switch at once, without waiting for the settle timer, because the
  // choice now lies with the user.
  EXPECT_FALSE(client_.isPending(kOffice));

  client_.connectGateway(QString::fromLatin1(kOffice).toLower(), "takeOver");
  // Answering removes the question before the agent replies, so it cannot be answered twice.
  EXPECT_TRUE(client_.gatewayPrompt().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 1; }, 5000));
  // The signal carries the caller's lower-case form, not the upper-cased pending key, so the
  // caller can match it to its own id.
  EXPECT_EQ(failed.at(0).at(0).toString(), QString::fromLatin1(kOffice).toLower());
  EXPECT_EQ(failed.at(0).at(1).toString(), "Шлюз не ответил");
  EXPECT_FALSE(client_.isPending(kOffice));
  EXPECT_TRUE(agent_->receivedLines().last().contains("\"choice\":\"takeOver\""));
  client_.shutdown();
}

// A question that came with another command's reply (trusting a
// certificate switches the connection on) is shown like a switch's; one
// without an id is no question, and an equal one signals nothing.
TEST_F(AgentClientTest, OfferedGatewayQuestion) {
  // No agent is started: offering and dismissing a question work without a link.
  QSignalSpy changed(&client_, &AgentClient::gatewayPromptChanged);
  client_.offerGatewayPrompt({{"title", "Шлюз занят"}});
  client_.offerGatewayPrompt({{"id", ""}, {"title", "Шлюз занят"}});
  EXPECT_TRUE(client_.gatewayPrompt().isEmpty());
  EXPECT_EQ(changed.size(), 0);
  const QVariantMap ask{{"id", kOffice}, {"title", "Шлюз занят"}};
  client_.offerGatewayPrompt(ask);
  client_.offerGatewayPrompt(ask);
  EXPECT_EQ(client_.gatewayPrompt(), ask);
  EXPECT_EQ(changed.size(), 1);
  client_.dismissGatewayPrompt();
  EXPECT_TRUE(client_.gatewayPrompt().isEmpty());
}

TEST_F(AgentClientTest, InfoNoticesPassWithOneDismissWarningsStay) {
  startWith({});
  waitReady();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return agent_->receivedCommands().contains("notice.dismiss"); }, 5000));
  // With a period of 300 ms, 700 ms would reveal a repeated dismissal or one sent for a warning.
  QTest::qWait(700);  // more than two dismissal periods
  QStringList dismissals;
  for (const QString& line : agent_->receivedLines()) {
    if (line.contains("notice.dismiss")) dismissals.append(line);
  }
  ASSERT_EQ(dismissals.size(), 1);
  EXPECT_TRUE(dismissals[0].contains("N-INFO"));
  client_.shutdown();
}

TEST_F(AgentClientTest, QuitSendsOneAppQuitAndFinishesOnce) {
  startWith({});
  waitReady();
  QSignalSpy finished(&client_, &AgentClient::quitFinished);
  client_.quitApp();
  client_.quitApp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 5000));
  // The agent ends on its own after "app.quit" and the input closing; the
  // supervisor expected it and does not restart.
  EXPECT_EQ(agent_->receivedCommands().count("app.quit"), 1);
  client_.stopAgent();
  ASSERT_TRUE(QTest::qWaitFor([&] { return client_.status() == "stopped"; }, 5000));
  // Gives a late second quitFinished the chance to arrive before the count is checked again.
  QTest::qWait(50);
  EXPECT_EQ(finished.size(), 1);
}

TEST_F(AgentClientTest, MirrorLookupsAndKeySignals) {
  AgentClient& client = client_;
  QSignalSpy hasState(&client, &AgentClient::hasStateChanged);
  QSignalSpy blocker(&client, &AgentClient::blockerChanged);
  QSignalSpy state(&client, &AgentClient::stateChanged);
  QVariantMap fixture = fixtureState().toVariantMap();
  // Added to the fixture so that the second state below can take it away.
  fixture.insert("blocker", QVariantMap{{"kind", "noAccess"}});
  fixture.insert(
      "edits",
      QVariantList{QVariantMap{{"target", QVariantMap{{"kind", "directList"}, {"id", "X"}}}},
                   QVariantMap{{"target", QVariantMap{{"kind", "exit"}, {"id", "abc"}}}}});
  client.applyFixtureState(fixture);
  EXPECT_EQ(client.status(), "ready");
  EXPECT_EQ(hasState.size(), 1);
  EXPECT_TRUE(client.hasBlocker());
  EXPECT_TRUE(client.linkReady());
  EXPECT_EQ(client.rows()->count(), 2);
  EXPECT_EQ(client.internalRows()->count(), 1);
  EXPECT_EQ(client.exitRows()->count(), 1);
  EXPECT_EQ(client.row(QString::fromLatin1(kOffice).toLower()).value("title"), "Офис");
  EXPECT_FALSE(client.profile(QString::fromLatin1(kOffice).toLower()).isEmpty());
  // Without an id, the kind alone is enough: the entry matches although its target has the id "X".
  EXPECT_TRUE(client.hasEdit("directList"));
  // With an id, case is ignored, so "ABC" finds "abc", but the kind must match as well, which is
  // why "profile" below finds nothing.
  EXPECT_TRUE(client.hasEdit("exit", "ABC"));
  EXPECT_FALSE(client.hasEdit("profile", "abc"));

  // Removing "blocker" and changing a key without a property of its own.
  fixture.remove("blocker");
  fixture.insert("serverScripts", QVariantList{});
  // Cleared so that the counts below cover the second state only. The hasState spy is left as it
  // is: its count staying at 1 shows that a further state does not announce itself as the first.
  blocker.clear();
  state.clear();
  client.applyFixtureState(fixture);
  EXPECT_FALSE(client.hasBlocker());
  EXPECT_TRUE(client.blocker().isEmpty());
  EXPECT_EQ(blocker.size(), 1);
  // Two keys differ, one removed and one added, yet stateChanged fires once for the whole update.
  // A key without its own property is announced by this signal alone.
  EXPECT_EQ(state.size(), 1);
  EXPECT_EQ(hasState.size(), 1);
}

}  // namespace
}  // namespace pelorin::ui
