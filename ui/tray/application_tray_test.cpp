// The application's tray steps: what the tray's signals do to the window,
// the agent and the quit, with a stand-in main window.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "testlab/ui/fake_tray.h"
#include "ui/shell/application.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/qt_printers.h"
#include "ui/tray/tray_controller.h"

namespace pelorin::application_tray_test {
using namespace pelorin::ui;
namespace {

// One connection, switched off, behind a ready link. The id is lower case here on purpose of the
// checks below: pending() is looked up as "AB12", while the line sent to the agent has to contain
// "ab12".
const QJsonObject kReadyState{
    {"link", QJsonObject{{"kind", "ready"}}},
    {"rows", QJsonArray{QJsonObject{
                 {"id", "ab12"}, {"kind", "internal"}, {"title", "Офис"}, {"isOn", false}}}}};

// Takes the state by value, so the insert changes a copy and the shared constant stays as it is
// for the other tests. The added edit is a new form with isDirty false, and the quit still has to
// ask about it.
QJsonObject withNewForm(QJsonObject state) {
  state.insert("edits", QJsonArray{QJsonObject{{"target", QJsonObject{{"kind", "exit"}}},
                                               {"isDirty", false},
                                               {"exit", QJsonObject{{"isNew", true}}}}});
  return state;
}

// Runs an Application against the fake agent, with no tray host on the bus,
// and calls `step` once the agent's state has arrived; the step ends the run.
struct AppRun {
  // The default wait of 600000 ms is ten minutes, far longer than a test runs, so a missing host
  // does not open a window by itself. Tests that want the wait to be over pass 0. `commands`
  // scripts the agent's replies, for example with a delay.
  explicit AppRun(const QJsonObject& state, int trayWaitMs = 600000, bool background = true,
                  bool fakeTray = false, const QJsonObject& commands = {})
      : agent(QJsonObject{{"state", state}, {"commands", commands}}) {
    // No session bus: the tray has no host here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelorin-test-bus");
    // Set before the Application is built and run, so the wait chosen by the test is already in
    // the environment by then.
    qputenv("PELORIN_TRAY_WAIT_MS", QByteArray::number(trayWaitMs));
    UiOptions options;
    options.agentPath = agent.program();
    options.agentArgs = agent.arguments();
    options.resolvedLanguage = "ru";
    options.background = background;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    application = std::make_unique<Application>(app, options);
    application->setMainWindowUrl(
        QUrl::fromLocalFile(PELORIN_UI_SOURCE_DIR "/tray/testdata/QuitQuestionWindow.qml"));
    if (fakeTray) {
      // The factory keeps a raw pointer to the backend, whose owner is its Qt parent. It runs when
      // the probe first reports a host, so `backend` is null until probe.answer(true). The lambda
      // holds `this`, so an AppRun has to stay at one address.
      application->setTray(std::make_unique<TrayController>(&probe, [this](QObject* parent) {
        backend = new testlab::FakeBackend(parent);
        return backend;
      }));
    }
  }

  // The environment belongs to the whole process; without this the wait of one test would carry
  // over to whatever runs next.
  ~AppRun() { qunsetenv("PELORIN_TRAY_WAIT_MS"); }

  // Blocks in the application's event loop until something quits it, so each step has to end in
  // quitUi() or in an action that leads to a quit. The agent's state arrives asynchronously, which
  // is why readiness is polled every 20 ms from inside that loop.
  int run(std::function<void()> step) {
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      AgentClient* client = AgentClient::instance();
      // The client may not exist yet on the first ticks, so the pointer is tested before its
      // state.
      if (client && client->connected() && client->linkReady()) {
        // Stopped before the step, because steps spin the event loop themselves (processEvents,
        // qWait) and a running timer would then enter the step a second time.
        poll.stop();
        step();
      }
    });
    poll.start();
    return application->run();
  }

  // Finds the first Qt Quick window, hidden ones included, so null means that none was built, not
  // that none is visible. The cast passes over other top-level windows, such as that of a widget
  // menu.
  QQuickWindow* window() const {
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* w : windows) {
      if (auto* quick = qobject_cast<QQuickWindow*>(w)) return quick;
    }
    return nullptr;
  }

  testlab::FakeAgent agent;
  testlab::FakeProbe probe;  // outlives the application's tray controller
  testlab::FakeBackend* backend = nullptr;
  // Members are destroyed in reverse order, so as the last one this goes first, while the probe
  // and the agent it works with still exist.
  std::unique_ptr<Application> application;
};

// The signal is handled directly, so the window can be looked up right after the emit. `asked`
// starts at -1 to tell a step that did not run from a window that was asked zero times.
TEST(ApplicationTray, QuitFromTheTrayWithAnUnsavedNewFormAsksInTheWindow) {
  AppRun run(withNewForm(kReadyState));
  int asked = -1;
  bool visible = false;
  run.run([&] {
    EXPECT_EQ(run.window(), nullptr);  // a background start builds no window
    emit run.application->tray()->quitRequested();
    QQuickWindow* window = run.window();
    ASSERT_NE(window, nullptr);
    asked = window->property("asked").toInt();
    visible = window->isVisible();
    // Ends the run without sending the agent app.quit, which is why the count below can prove that
    // the tray's request was held back by the question.
    run.application->quitUi();
  });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(visible);
  EXPECT_EQ(run.agent.receivedCommands().count("app.quit"), 0);
}

// No window and no unsaved form, so the quit goes straight to the agent and the run ends without
// quitUi(). `hadWindow` starts as true so that the test fails if the step does not run.
TEST(ApplicationTray, QuitFromTheTrayWithNothingUnsavedQuitsWithoutAWindow) {
  AppRun run(kReadyState);
  bool hadWindow = true;
  run.run([&] {
    emit run.application->tray()->quitRequested();
    emit run.application->tray()->quitRequested();  // acts once
    hadWindow = run.window() != nullptr;
  });
  EXPECT_FALSE(hadWindow);
  EXPECT_EQ(run.agent.receivedCommands().count("app.quit"), 1);
}

// Once a window exists the question goes to it even with nothing unsaved: asked is 1, and the
// window, finding `unsaved` false, brings about the quit. The single app.quit shows that the
// request is not sent a second time by the tray's own path.
TEST(ApplicationTray, QuitFromTheTrayAsksAnExistingWindowThatQuitsItself) {
  AppRun run(kReadyState);
  int asked = -1;
  run.run([&] {
    run.application->showMainWindow();
    QQuickWindow* window = run.window();
    ASSERT_NE(window, nullptr);
    window->setProperty("unsaved", false);
    emit run.application->tray()->quitRequested();
    asked = window->property("asked").toInt();
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(run.agent.receivedCommands().count("app.quit"), 1);
}

TEST(ApplicationTray, MenuSwitchGoesThroughAgentToggle) {
  AppRun run(kReadyState);
  QVariantMap pendingSeen;
  run.run([&] {
    emit run.application->tray()->toggleRequested("ab12", true);
    // Read before the event loop turns again, so the agent's reply cannot have cleared the entry
    // yet.
    pendingSeen = AgentClient::instance()->pending();
    run.application->quitUi();
  });
  // Pending switches are keyed by the upper-case id: toggling "ab12" is found under "AB12". The
  // line sent to the agent keeps the original spelling, as checked below.
  EXPECT_EQ(pendingSeen.value("AB12"), QVariant(true));
  const QStringList lines = run.agent.receivedLines();
  const auto sent = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
    return line.contains("\"connection.setEnabled\"");
  });
  ASSERT_NE(sent, lines.end());
  EXPECT_TRUE(sent->contains("\"ab12\"")) << sent->toStdString();
  EXPECT_TRUE(sent->contains("\"on\":true")) << sent->toStdString();
}

// With a wait of 0 the first negative answer reports the tray unavailable, and a background start
// then has to open its window. That has happened by the time the agent's state is in, so the step
// just reads the result.
TEST(ApplicationTray, NoHostAndNoWaitShowsTheWindowAtOnce) {
  AppRun run(kReadyState, 0);
  bool visible = false;
  bool hasTray = true;
  bool available = true;
  run.run([&] {
    QQuickWindow* window = run.window();
    visible = window && window->isVisible();
    hasTray = window && window->property("hasTray").toBool();
    available = run.application->tray()->isAvailable();
    run.application->quitUi();
  });
  EXPECT_TRUE(visible);
  EXPECT_FALSE(hasTray);
  EXPECT_FALSE(available);
}

// Started in the foreground, so the window is there without showMainWindow(). With no tray to hide
// into, close() has to end the run by itself; the step calls no quitUi().
TEST(ApplicationTray, ClosingTheWindowWithoutTrayQuitsThroughTheAgent) {
  AppRun run(kReadyState, 600000, false);
  run.run([&] {
    QQuickWindow* window = run.window();
    ASSERT_NE(window, nullptr);
    window->close();
  });
  EXPECT_EQ(run.agent.receivedCommands().count("app.quit"), 1);
}

TEST(ApplicationTray, BackgroundStartWithAHostOpensNoWindow) {
  AppRun run(kReadyState, 600000, true, true);
  bool hadWindow = true;
  QString toolTip;
  run.run([&] {
    // The tray's probe was started once before the agent's state arrived; the test now plays the
    // host's answer.
    EXPECT_EQ(run.probe.starts, 1);
    run.probe.answer(true);
    // Lets updates queued for the next turn of the event loop reach the backend before the tool
    // tip is read.
    QCoreApplication::processEvents();
    hadWindow = run.window() != nullptr;
    toolTip = run.backend ? run.backend->toolTip : QString();
    run.application->quitUi();
  });
  EXPECT_FALSE(hadWindow);
  EXPECT_EQ(toolTip, "Пелорин: Всё выключено");
}

// The "already told" mark lives in QSettings and outlasts the process, so it is removed before the
// run and again at the end to keep runs independent.
TEST(ApplicationTray, ClosingWithATrayHidesAndTellsOnceItWasShown) {
  QSettings().remove("trayCloseNoticeShown");
  AppRun run(kReadyState, 600000, false, true);
  QList<bool> visibleAfterClose;
  int messages = -1;
  QStringList firstMessage;
  run.run([&] {
    run.probe.answer(true);
    ASSERT_NE(run.backend, nullptr);
    QQuickWindow* window = run.window();
    ASSERT_NE(window, nullptr);
    // The first notice cannot be shown, so the next close tries again; once
    // shown, it is not shown again.
    for (bool shown : {false, true, true}) {
      // Pass one is refused, so the message is attempted but not marked as shown; pass two
      // attempts it again and succeeds; pass three finds the mark and attempts nothing. The fake
      // backend records refused attempts too, hence 2 messages for three closes.
      run.backend->messagesShown = shown;
      run.application->showMainWindow();
      window->close();
      visibleAfterClose << window->isVisible();
    }
    messages = int(run.backend->messages.size());
    firstMessage = run.backend->messages.value(0);
    run.application->quitUi();
  });
  EXPECT_EQ(visibleAfterClose, (QList<bool>{false, false, false}));
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(firstMessage, (QStringList{"Пелорин", "Пелорин продолжает работать в трее", "6000"}));
  EXPECT_TRUE(QSettings().value("trayCloseNoticeShown").toBool());
  EXPECT_EQ(run.agent.receivedCommands().count("app.quit"), 0);
  QSettings().remove("trayCloseNoticeShown");
}

TEST(ApplicationTray, TrayStateFollowsTheAgentOncePerTurn) {
  // The switch's answer comes a moment later, so it is still in flight
  // when the menu is read on a busy machine.
  AppRun run(
      kReadyState, 600000, true, true,
      QJsonObject{{"connection.setEnabled", QJsonObject{{"ok", QJsonObject{}}, {"delayMs", 300}}}});
  int iconCalls = -1;
  int toolTipCalls = -1;
  QString toolTip;
  run.run([&] {
    run.probe.answer(true);
    ASSERT_NE(run.backend, nullptr);
    QCoreApplication::processEvents();  // the state that came with the link
    // Taken after the first state has been pushed, so the difference below counts just what the
    // switch causes.
    const int tips = run.backend->toolTipCalls;
    // A switch in flight, then its confirmation: the tool tip stays, the line follows.
    AgentClient::instance()->toggle("ab12", true);
    // Turns the event loop so that the deferred tray update runs, well within the 300 ms the agent
    // takes to confirm.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QList<QAction*> actions = run.application->tray()->menu()->actions();
    // Action 4 is the first connection line. Disabled and checked means it shows the requested
    // position while the answer is outstanding.
    EXPECT_FALSE(actions.value(4)->isEnabled());
    EXPECT_TRUE(actions.value(4)->isChecked());
    toolTipCalls = run.backend->toolTipCalls - tips;
    iconCalls = run.backend->iconCalls;
    toolTip = run.backend->toolTip;
    run.application->quitUi();
  });
  EXPECT_EQ(toolTipCalls, 0);
  EXPECT_EQ(iconCalls, 1);
  EXPECT_EQ(toolTip, "Пелорин: Всё выключено");
}

TEST(ApplicationTray, ATrayThatGoesAwayAndStaysAwayOpensTheWindow) {
  AppRun run(kReadyState, 600000, true, true);
  // Shortens the delay between losing the tray and opening the window to 200 ms, so the 600 ms
  // wait below is three times as long and would catch a timer that the returning host failed to
  // stop.
  run.application->setTrayLossDelayMs(200);
  bool windowWhileBack = true;
  bool windowAfterLoss = false;
  run.run([&] {
    run.probe.answer(true);
    // Gone and back at once: the icon is there again, no window.
    run.probe.answer(false);
    run.probe.answer(true);
    QTest::qWait(600);
    windowWhileBack = run.window() != nullptr && run.window()->isVisible();
    // Gone for good: the window opens in its place.
    run.probe.answer(false);
    // Returns as soon as the window is visible; the 10 seconds are just the limit for a slow
    // machine.
    windowAfterLoss = QTest::qWaitFor(
        [&] { return run.window() != nullptr && run.window()->isVisible(); }, 10000);
    run.application->quitUi();
  });
  EXPECT_FALSE(windowWhileBack);
  EXPECT_TRUE(windowAfterLoss);
}

}  // namespace
}  // namespace pelorin::application_tray_test
