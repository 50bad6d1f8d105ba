/*
 * Runs AgentProcess against a scripted FakeAgent and checks how it restarts, words its failures,
 * writes requests and stops. Each test sets its options before start, then waits with
 * QTest::qWaitFor, which runs the event loop through which the results come. Signal spies record
 * what was emitted, and their arguments are compared with exact values. Failure texts are compared
 * whole where possible, so the catalogue in use matters: Russian is expected unless a Language
 * object has switched it.
 */
#include "ui/agent_link/agent_process.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include "ui/shell/language.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

using testlab::FakeAgent;

// Restart delays of 50, 120 and 300 ms replace the default seconds, and all three differ so that a
// test can tell which one was used. Fields not set here keep their defaults, such as the hello
// timeout of 30000 ms.
AgentProcess::Options fakeOptions(const FakeAgent& agent) {
  AgentProcess::Options options;
  options.program = agent.program();
  options.arguments = agent.arguments();
  options.restartDelaysMs = {50, 120, 300};
  options.stopGraceMs = 2000;
  return options;
}

TEST(AgentProcess, RestartsWaitLongerAndCountFromOneAfterStableRun) {
  // The first four launches end with code 3 after hello, and the next one keeps running.
  FakeAgent agent(QJsonObject{{"exitAfterHello", 3}, {"exitTimes", 4}});
  AgentProcess process;
  AgentProcess::Options options = fakeOptions(agent);
  // Must be shorter than the 450 ms wait below, or the attempt count would not have been reset by
  // then.
  options.stableResetMs = 300;
  process.setOptions(options);
  QSignalSpy restarts(&process, &AgentProcess::restartScheduled);
  QSignalSpy lost(&process, &AgentProcess::connectionLost);
  process.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return restarts.size() == 4; }, 20000));
  // Pairs of delay and attempt number. There are three delays for four failures, so attempt 4
  // repeats the last delay, 300 ms, while the number goes on growing.
  const QList<QList<int>> expected{{50, 1}, {120, 2}, {300, 3}, {300, 4}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(restarts.at(i).at(0).toInt(), expected[i][0]);
    EXPECT_EQ(restarts.at(i).at(1).toInt(), expected[i][1]);
  }
  EXPECT_EQ(lost.at(0).at(0).toString(), "Агент завершился (код 3)");
  EXPECT_TRUE(lost.at(0).at(1).toBool());

  // The fifth launch stays: after stableResetMs of a working link the count
  // starts again.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return process.state() == AgentProcess::State::Ready; }, 10000));
  // Leaves 150 ms beyond stableResetMs for the reset to happen before the agent is told to exit.
  QTest::qWait(450);
  // An exit with code 0 that nobody asked for is a lost connection too, and it schedules a restart
  // like the others.
  process.sendRequest("fake.exit", {{"code", 0}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return restarts.size() == 5; }, 10000));
  EXPECT_EQ(restarts.last().at(0).toInt(), 50);
  EXPECT_EQ(restarts.last().at(1).toInt(), 1);
  EXPECT_EQ(lost.last().at(0).toString(), "Агент завершился (код 0)");
  // Unlike requestStop, this returns with the process already stopped, so Idle can be checked at
  // once.
  process.stop();
  EXPECT_EQ(process.state(), AgentProcess::State::Idle);
}

// One way to lose the agent: the script makes the fake agent fail during the handshake, or the
// command makes it fail once Ready. In the cases below willRestart goes with Waiting, and its
// opposite with Incompatible.
struct FailureCase {
  const char* name;
  QJsonObject script;
  QString command;  // sent once Ready; empty: nothing
  QString reason;
  QString english;  // the reason in the English catalogue
  bool willRestart;
  AgentProcess::State stateAfter;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// The interface's catalogue of one language for one test, then Russian again.
struct Language {
  // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
  // constructor.
  explicit Language(const char* code) {
    EXPECT_TRUE(applyLanguage(QCoreApplication::instance(), code));
  }
  // Runs also when an ASSERT leaves the test early, so the next test still finds the Russian
  // catalogue.
  ~Language() { applyLanguage(QCoreApplication::instance(), "ru"); }
};

// Each failure in both catalogues (the parameter's second half: English).
class AgentProcessFailures : public testing::TestWithParam<std::tuple<FailureCase, bool>> {};

TEST_P(AgentProcessFailures, ReportTheReason) {
  const auto& [c, english] = GetParam();
  // Declared before the process, so it is destroyed after it and the catalogue stays in place for
  // the whole run.
  const Language language(english ? "en" : "ru");
  FakeAgent agent(c.script);
  AgentProcess process;
  AgentProcess::Options options = fakeOptions(agent);
  // Appears in the expected text: 1500 ms is reported as 1.5 s in the SilentHello case.
  options.helloTimeoutMs = 1500;
  // Long enough that no second launch happens during the test, which keeps the state at Waiting
  // and the signal counts at one.
  options.restartDelaysMs = {60000};
  process.setOptions(options);
  QSignalSpy lost(&process, &AgentProcess::connectionLost);
  QSignalSpy restarts(&process, &AgentProcess::restartScheduled);
  process.start();
  // Cases without a command fail during the handshake, so waiting for Ready there would time out.
  if (!c.command.isEmpty()) {
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return process.state() == AgentProcess::State::Ready; }, 10000));
    process.sendRequest(c.command, {});
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return lost.size() == 1; }, 10000));
  EXPECT_EQ(lost.at(0).at(0).toString(), english ? c.english : c.reason);
  // The flag in the signal, the number of scheduled restarts and the final state must all tell the
  // same story.
  EXPECT_EQ(lost.at(0).at(1).toBool(), c.willRestart);
  EXPECT_EQ(restarts.size(), c.willRestart ? 1 : 0);
  EXPECT_EQ(process.state(), c.stateAfter);
  process.stop();
}

// Five cases times two languages give ten tests. The OtherMajorVersion case has the agent answer
// with major 2 against the default protocolMajor of 1.
INSTANTIATE_TEST_SUITE_P(
    AgentProcess, AgentProcessFailures,
    testing::Combine(
        testing::Values(
            FailureCase{"UnannouncedExitZero",
                        {},
                        "fake.exit",
                        "Агент завершился (код 0)",
                        "The agent exited (code 0)",
                        true,
                        AgentProcess::State::Waiting},
            FailureCase{"Crash",
                        {},
                        "fake.crash",
                        "Агент аварийно завершился",
                        "The agent crashed",
                        true,
                        AgentProcess::State::Waiting},
            FailureCase{"SilentHello",
                        {{"helloSilent", true}},
                        "",
                        "Агент не ответил на hello за 1.5 с",
                        "The agent did not answer hello within 1.5 s",
                        true,
                        AgentProcess::State::Waiting},
            FailureCase{"HelloErrorWithoutMessage",
                        {{"helloError", QJsonObject{{"code", "badRequest"}}}},
                        "",
                        "Агент отклонил рукопожатие (badRequest)",
                        "The agent rejected the handshake (badRequest)",
                        false,
                        AgentProcess::State::Incompatible},
            FailureCase{"OtherMajorVersion",
                        {{"hello", QJsonObject{{"protocol", QJsonObject{{"major", 2}}}}}},
                        "",
                        "Агент говорит на протоколе 2.x, интерфейс — на 1.x. Обновите Пелорин.",
                        "The agent speaks protocol 2.x, the interface speaks 1.x. Update Pelorin.",
                        false,
                        AgentProcess::State::Incompatible}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FailureCase, bool>>& info) {
      // Test names must be unique within the suite, hence the suffix: Crash runs in Russian and
      // CrashInEnglish in English.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "InEnglish" : "");
    });

TEST(AgentProcess, ProgramThatCannotStartIsRetried) {
  AgentProcess process;
  AgentProcess::Options options;
  options.program = "/nonexistent/pelorin-agent";
  // Keeps the restart pending, so the stop below is requested while the process is waiting, with
  // no agent running.
  options.restartDelaysMs = {60000};
  process.setOptions(options);
  QSignalSpy lost(&process, &AgentProcess::connectionLost);
  process.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return lost.size() == 1; }, 10000));
  // Compares the beginning alone, since the text after the colon is the cause of the failed start
  // and may differ between systems.
  EXPECT_TRUE(lost.at(0).at(0).toString().startsWith(
      "Не удалось запустить агента (/nonexistent/pelorin-agent): "));
  EXPECT_EQ(process.state(), AgentProcess::State::Waiting);
  process.requestStop();
  // Attached after requestStop, which works because the signal comes later from the event loop.
  // Were it emitted inside the call, this spy would miss it and the wait would time out.
  QSignalSpy stopped(&process, &AgentProcess::stopped);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() == 1; }, 5000));
  EXPECT_EQ(process.state(), AgentProcess::State::Idle);
  // A completed stop needs start, not restartNow.
  process.restartNow();
  EXPECT_EQ(process.state(), AgentProcess::State::Idle);
}

TEST(AgentProcess, RequestsAreCompactWithSortedKeysAndLanguage) {
  FakeAgent agent;
  AgentProcess process;
  AgentProcess::Options options = fakeOptions(agent);
  options.language = "en";
  process.setOptions(options);
  // Before start a request is refused with 0 and uses up no id. It is not queued either, as the
  // three received lines below show.
  EXPECT_EQ(process.sendRequest("before", {}), 0);
  QSignalSpy responses(&process, &AgentProcess::response);
  QSignalSpy deltas(&process, &AgentProcess::stateDelta);
  process.start();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return process.state() == AgentProcess::State::Ready; }, 10000));
  const qint64 id =
      process.sendRequest("x.y", {{"zeta", 1}, {"alpha", QVariantMap{{"b", 2}, {"a", "ё"}}}});
  // Ids are numbered in order of writing: hello took 1 and the first state request took 2.
  EXPECT_EQ(id, 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return responses.size() == 1; }, 10000));
  // The reply to the first "state" request is never a response.
  EXPECT_EQ(responses.at(0).at(0).toLongLong(), 3);
  // Read after the reply has arrived, so the agent has certainly received the third line.
  const QStringList lines = agent.receivedLines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0],
            QStringLiteral("{\"args\":{\"client\":\"pelorin-ui\",\"clientVersion\":\"%1\","
                           "\"language\":\"en\",\"protocol\":{\"major\":1,\"minor\":7}},"
                           "\"cmd\":\"hello\",\"id\":1}")
                .arg(QLatin1String(kBuildVersion)));
  // A request without arguments has no args member at all.
  EXPECT_EQ(lines[1], "{\"cmd\":\"state\",\"id\":2}");
  EXPECT_EQ(lines[2],
            "{\"args\":{\"alpha\":{\"a\":\"ё\",\"b\":2},\"zeta\":1},\"cmd\":\"x.y\",\"id\":3}");
  process.stop();
}

TEST(AgentProcess, TooLargeRequestFailsWithoutReachingTheAgent) {
  FakeAgent agent;
  AgentProcess process;
  AgentProcess::Options options = fakeOptions(agent);
  // The limit is 2097152 bytes. The text below fills it alone, so the JSON around it takes the
  // request over, and the message gives the limit as 2 MiB.
  options.maxRequestBytes = 2 * 1048576;
  process.setOptions(options);
  QSignalSpy responses(&process, &AgentProcess::response);
  process.start();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return process.state() == AgentProcess::State::Ready; }, 10000));
  const QString text(2 * 1048576, QLatin1Char('x'));
  // A refused request still gets a real id, so the caller can match the failure to it like any
  // other reply.
  const qint64 id = process.sendRequest("big", {{"text", text}});
  EXPECT_GT(id, 0);
  EXPECT_EQ(responses.size(), 0);  // delivered on the next turn of the event loop
  ASSERT_TRUE(QTest::qWaitFor([&] { return responses.size() == 1; }, 5000));
  EXPECT_EQ(responses.at(0).at(0).toLongLong(), id);
  EXPECT_FALSE(responses.at(0).at(1).toBool());
  const QVariantMap body = responses.at(0).at(2).toMap();
  EXPECT_EQ(body.value("code"), "tooLarge");
  EXPECT_EQ(body.value("message"), "Слишком большой текст: больше 2 МиБ");
  // Shows that the request was stopped on this side and that the link went on with its first two
  // commands.
  EXPECT_EQ(agent.receivedCommands(), (QStringList{"hello", "state"}));
  process.stop();
}

TEST(AgentProcess, StopEndsAnAgentThatIgnoresEverything) {
  FakeAgent agent(QJsonObject{{"ignoreEof", true}, {"ignoreTerm", true}});
  AgentProcess process;
  AgentProcess::Options options = fakeOptions(agent);
  // About 200 ms of grace and then 2 s before the kill make some 2.2 s, well within the 8 s wait
  // below.
  options.stopGraceMs = 200;
  process.setOptions(options);
  process.start();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return process.state() == AgentProcess::State::Ready; }, 10000));
  QSignalSpy stopped(&process, &AgentProcess::stopped);
  process.requestStop();
  // The state changes within the call, while the end of the agent is reported later by stopped.
  EXPECT_EQ(process.state(), AgentProcess::State::Stopping);
  // Input closed, SIGTERM ignored, then killed 2 s later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() == 1; }, 8000));
  EXPECT_EQ(process.state(), AgentProcess::State::Idle);
}

}  // namespace
}  // namespace pelorin::ui
