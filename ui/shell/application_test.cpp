#include "ui/shell/application.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <functional>

#include "testlab/ui/fake_tray.h"
#include "ui/shell/language.h"
#include "ui/shell/single_instance.h"
#include "ui/testing/fake_agent.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/settings_folder.h"
#include "ui/tray/tray_controller.h"

namespace pelorin::ui {
namespace {

// The interface's options for a run against `agent`, in English.
UiOptions optionsFor(const testlab::FakeAgent& agent) {
  UiOptions options;
  options.agentPath = agent.program();
  options.agentArgs = agent.arguments();
  options.resolvedLanguage = "en";
  return options;
}

// Without a tray, closing the window quits the program through the agent's
// "app.quit"; an agent that ignores everything is still ended in time.
TEST(Application, ClosingTheWindowWithoutTrayQuitsThroughTheAgent) {
  testlab::FakeAgent agent(
      QJsonObject{{"ignoreEof", true},
                  {"ignoreTerm", true},
                  {"commands", QJsonObject{{"app.quit", QJsonObject{{"silent", true}}}}}});
  UiOptions options = optionsFor(agent);
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  Application application(app, options);
  QElapsedTimer elapsed;
  // Once the agent is ready, close the window as its close button would.
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (AgentClient::instance() && AgentClient::instance()->connected()) {
      poll.stop();
      const auto windows = QGuiApplication::topLevelWindows();
      ASSERT_EQ(windows.size(), 1);
      EXPECT_TRUE(windows.first()->isVisible());
      elapsed.start();
      windows.first()->close();
    }
  });
  poll.start();
  EXPECT_EQ(application.run(), 0);
  EXPECT_LT(elapsed.elapsed(), 16000);
  EXPECT_EQ(agent.receivedCommands().count("app.quit"), 1);
}

// The window is closed (as its close button does, which without a tray
// quits through the agent) or the program quit at moments spread over the
// window's loading: the read-ahead of its files, the first frame, the
// panes and dialogs made after it. Each run ends cleanly, with nothing of
// the window's objects freed twice. (While the dialogs' files were still
// compiled on the engine's loader thread as other objects were built, this
// ended now and then in a corrupted heap.)
TEST(Application, TheWindowSurvivesACloseOrAQuitAtAnyMomentOfItsLoading) {
  qputenv("PELORIN_TRAY_WAIT_MS", "0");
  const int delays[] = {0, 1, 3, 6, 12, 25, 50, 100, 200, 400, 800, 1600};
  for (const bool quit : {false, true}) {
    for (const int delay : delays) {
      SCOPED_TRACE(std::string(quit ? "quit" : "close") + " after " + std::to_string(delay) +
                   " ms");
      testlab::FakeAgent agent;
      UiOptions options = optionsFor(agent);
      auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
      ASSERT_NE(app, nullptr);
      Application application(app, options);
      QTimer::singleShot(delay, &application, [quit] {
        AppController* controller = AppController::instance();
        const auto windows = QGuiApplication::topLevelWindows();
        if (quit) {
          controller->quit();
        } else if (!windows.isEmpty()) {
          windows.first()->close();
        } else {
          controller->closeWindow();
        }
      });
      // A run that does not end by itself ends here, and fails below.
      bool ended = true;
      QTimer::singleShot(30000, &application, [&] {
        ended = false;
        AppController::instance()->quitUi();
      });
      EXPECT_EQ(application.run(), 0);
      EXPECT_TRUE(ended);
    }
  }
  qunsetenv("PELORIN_TRAY_WAIT_MS");
}

// Runs the interface once against a fake agent: `whileShown` runs when the
// main window is first visible (and exposed on a real display); the run
// then ends through App.quitUi unless `whileShown` returned false.
void runOnce(const std::function<bool(QQuickWindow*)>& whileShown) {
  // No tray host here: the window learns so at once.
  qputenv("PELORIN_TRAY_WAIT_MS", "0");
  testlab::FakeAgent agent;
  UiOptions options = optionsFor(agent);
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  Application application(app, options);
  QTimer poll;
  poll.setInterval(20);
  bool done = false;
  int polls = 0, unseen = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const auto windows = QGuiApplication::topLevelWindows();
    auto* window = windows.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(windows.first());
    if (!window || !window->isVisible() || !window->isExposed()) {
      // A window that is never shown and exposed (about 60 s) ends the run
      // with a failure that says so, not a wait until the test's limit.
      if (++unseen <= 3000) return;
      ADD_FAILURE() << "the main window was never shown and exposed"
                    << (window
                            ? (window->isVisible() ? " (visible, not exposed)" : " (not visible)")
                            : " (no window)");
      done = true;
      poll.stop();
      if (AppController* controller = AppController::instance())
        controller->quitUi();
      else
        QCoreApplication::quit();
      return;
    }
    // A display that never reports what was asked ends the run all the
    // same (after about 20 s); the checks after the run then fail.
    if (!done) done = whileShown(window) || ++polls > 1000;
    if (done) {
      poll.stop();
      AppController::instance()->quitUi();
    }
  });
  poll.start();
  EXPECT_EQ(application.run(), 0);
}

// The messages of the shell's logging category while it lives (others go
// on to the handler before it).
class ShellLog {
 public:
  ShellLog() {
    current = this;
    previous_ = qInstallMessageHandler(&ShellLog::handle);
  }
  ~ShellLog() {
    qInstallMessageHandler(previous_);
    current = nullptr;
  }
  int count(const QString& part) const {
    return int(std::count_if(lines_.begin(), lines_.end(),
                             [&](const QString& line) { return line.contains(part); }));
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (current && context.category && QByteArray(context.category) == "pelorin.ui") {
      current->lines_.append(text);
    } else if (current && current->previous_) {
      current->previous_(type, context, text);
    }
  }
  static inline ShellLog* current = nullptr;
  QtMessageHandler previous_ = nullptr;
  QStringList lines_;
};

// One step of a scripted run: `act` runs once `ready` holds.
struct Step {
  std::function<bool()> ready;
  std::function<void()> act;
};

// A step that is ready once `ms` have passed since the step before it.
Step after(int ms, std::function<void()> act) {
  auto clock = std::make_shared<QElapsedTimer>();
  return {[clock, ms] {
            if (!clock->isValid()) clock->start();
            return clock->elapsed() >= ms;
          },
          std::move(act)};
}

// Takes the steps in order inside the application's event loop; after the
// last (or when one waits in vain for 20 s) the run ends through App.quitUi.
int runSteps(Application& application, QList<Step> steps) {
  QTimer poll;
  poll.setInterval(20);
  qsizetype next = 0;
  QElapsedTimer waiting;
  waiting.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    while (next < steps.size() && steps[next].ready()) {
      steps[next++].act();
      waiting.start();
    }
    if (next < steps.size() && waiting.elapsed() < 20000) return;
    EXPECT_EQ(next, steps.size()) << "a step's condition never held";
    poll.stop();
    application.quitUi();
  });
  poll.start();
  return application.run();
}

// A start in the background with a tray host present, against a fake agent
// whose state the steps change through its "fake.state" cue.
struct BackgroundStart {
  explicit BackgroundStart(bool background = true) : agent(QJsonObject{{"state", state(false)}}) {
    qputenv("PELORIN_TRAY_WAIT_MS", "600000");
    UiOptions options = optionsFor(agent);
    options.background = background;
    application = std::make_unique<Application>(
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()), options);
    auto controller = std::make_unique<TrayController>(&probe, [this](QObject* parent) {
      auto* backend = new testlab::FakeBackend(parent);
      backends << backend;
      return backend;
    });
    tray = controller.get();
    application->setTray(std::move(controller));
  }
  ~BackgroundStart() { qunsetenv("PELORIN_TRAY_WAIT_MS"); }

  static QJsonObject state(bool blocked) {
    QJsonObject state{{"link", QJsonObject{{"kind", "ready"}}}, {"rows", QJsonArray{}}};
    if (blocked) {
      state.insert("blocker", QJsonObject{{"kind", "noService"},
                                          {"title", "Служба не запущена"},
                                          {"guidance", "Запустите службу"}});
    }
    return state;
  }
  static void push(bool blocked) {
    AgentClient::instance()->call("fake.state", {{"state", state(blocked).toVariantMap()}});
  }
  static bool blocked() { return AgentClient::instance()->hasBlocker(); }
  static QQuickWindow* window() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (auto* quick = qobject_cast<QQuickWindow*>(window)) return quick;
    }
    return nullptr;
  }
  static bool windowVisible() { return window() && window()->isVisible(); }

  testlab::FakeAgent agent;
  testlab::FakeProbe probe;               // outlives the application's tray controller
  QList<testlab::FakeBackend*> backends;  // the tray icons made, owned by the controller
  TrayController* tray = nullptr;         // owned by the application
  std::unique_ptr<Application> application;
};

// The window's files are read ahead from the start: a window shown at once
// waits for that load to end, one shown later from the background is made
// from it, and a window file that cannot load leaves no window.
TEST(Application, MainWindowLoadsWhetherReadAheadOrOnDemand) {
  struct Case {
    const char* name;
    bool background;
    bool broken;
  };
  const Case cases[] = {{"shown at start", false, false},
                        {"shown later from the background", true, false},
                        {"a window file that cannot load", true, true}};
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile broken(dir.filePath("Broken.qml"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("import QtQuick\nWindow { visible: true; NoSuchType {} }\n");
  broken.close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundStart start(c.background);
    if (c.broken) start.application->setMainWindowUrl(QUrl::fromLocalFile(broken.fileName()));
    bool windowBeforeShow = !c.background;
    bool shown = false;
    QString title;
    const auto linked = [] {
      return AgentClient::instance() && AgentClient::instance()->linkReady();
    };
    const int code = runSteps(*start.application, {{linked,
                                                    [&] {
                                                      windowBeforeShow = start.window() != nullptr;
                                                      start.application->showMainWindow();
                                                    }},
                                                   after(100, [&] {
                                                     shown = start.windowVisible();
                                                     if (start.window())
                                                       title = start.window()->title();
                                                   })});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(windowBeforeShow, !c.background);
    EXPECT_EQ(shown, !c.broken);
    EXPECT_EQ(title, c.broken ? QString() : QStringLiteral("Pelorin"));
  }
}

// A blocker that comes and goes opens nothing; one that lasts opens the
// window once; after that, later blockers leave a hidden window hidden.
TEST(Application, LastingBlockerOpensTheWindowOnce) {
  BackgroundStart start;
  // While the blocker is there its timer could only fire after a minute;
  // once it is gone the timer is shortened, which would restart it had it
  // not been stopped.
  start.application->setBlockerDelayMs(60000);
  bool windowBeforeBlocker = true;
  bool windowAfterPassingBlocker = true;
  bool windowAfterLastingBlocker = false;
  double opacity = -1;
  bool windowAfterLaterBlocker = true;
  const auto idle = [] {
    AgentClient* agent = AgentClient::instance();
    return agent && agent->connected() && agent->linkReady();
  };
  const int code = runSteps(
      *start.application, {{idle,
                            [&] {
                              start.probe.answer(true);
                              windowBeforeBlocker = start.window() != nullptr;
                              start.push(true);
                            }},
                           {BackgroundStart::blocked, [&] { start.push(false); }},
                           {[] { return !BackgroundStart::blocked(); },
                            [&] { start.application->setBlockerDelayMs(50); }},
                           after(600,
                                 [&] {
                                   windowAfterPassingBlocker = start.windowVisible();
                                   start.push(true);
                                 }),
                           {BackgroundStart::windowVisible,
                            [&] {
                              windowAfterLastingBlocker = true;
                              // The offscreen platform has no first frame to wait for.
                              opacity = start.window()->opacity();
                              start.application->hideMainWindow();
                              start.push(false);
                            }},
                           {[] { return !BackgroundStart::blocked(); }, [&] { start.push(true); }},
                           {BackgroundStart::blocked, [] {}},
                           after(600, [&] { windowAfterLaterBlocker = start.windowVisible(); })});
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(windowBeforeBlocker);
  EXPECT_FALSE(windowAfterPassingBlocker);
  EXPECT_TRUE(windowAfterLastingBlocker);
  EXPECT_EQ(opacity, 1.0);
  EXPECT_FALSE(windowAfterLaterBlocker);
}

// A window the user opened before any blocker is not opened again by one.
TEST(Application, BlockerAfterTheWindowWasShownLeavesItHidden) {
  BackgroundStart start;
  start.application->setBlockerDelayMs(50);
  bool reopened = true;
  const int code =
      runSteps(*start.application,
               {{[] { return AgentClient::instance() && AgentClient::instance()->linkReady(); },
                 [&] {
                   start.probe.answer(true);
                   start.application->showMainWindow();
                   start.application->hideMainWindow();
                   start.push(true);
                 }},
                {BackgroundStart::blocked, [] {}},
                after(600, [&] { reopened = start.windowVisible(); })});
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(reopened);
}

// A second start while an interface runs hands over without loading any of
// the window or starting the agent.
TEST(Application, SecondStartHandsOverBeforeLoadingTheWindow) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  SingleInstance first;
  const bool acquired = first.tryAcquire();
  testlab::FakeAgent agent(QJsonObject{{"state", BackgroundStart::state(false)}});
  UiOptions options;
  options.agentPath = agent.program();
  options.agentArgs = agent.arguments();
  options.background = true;
  int code = -1;
  bool readsAhead = true;
  {
    Application second(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), options);
    code = second.run();
    readsAhead = second.readsAhead();
  }
  qputenv("XDG_RUNTIME_DIR", before);
  ASSERT_TRUE(acquired);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(readsAhead);
  EXPECT_TRUE(agent.receivedCommands().isEmpty());
}

// In English the tray and the link read in English when the agent is lost:
// the tray's line and tool tip, the link's status and why it was lost.
TEST(Application, LostAgentReadsInEnglish) {
  BackgroundStart start;  // in English
  QString toolTip;
  QStringList menu;
  QString statusText;
  QString statusDetail;
  // The tray follows the link's loss in its own turn of the event loop.
  const auto lost = [&] {
    AgentClient* agent = AgentClient::instance();
    return agent && agent->status() == QLatin1String("lost") && !start.backends.isEmpty() &&
           start.backends.last()->toolTip.endsWith(agent->statusText());
  };
  const int code =
      runSteps(*start.application,
               {{[] { return AgentClient::instance() && AgentClient::instance()->linkReady(); },
                 [&] {
                   start.probe.answer(true);
                   AgentClient::instance()->process()->sendRequest("fake.crash", {});
                 }},
                {lost, [&] {
                   AgentClient* agent = AgentClient::instance();
                   statusText = agent->statusText();
                   statusDetail = agent->statusDetail();
                   if (!start.backends.isEmpty()) toolTip = start.backends.last()->toolTip;
                   for (const QAction* action : start.tray->menu()->actions())
                     menu << action->text();
                 }}});
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(statusText, "No connection to the agent");
  EXPECT_EQ(statusDetail, "The agent crashed");
  EXPECT_EQ(toolTip, "Pelorin: No connection to the agent");
  EXPECT_EQ(menu,
            (QStringList{"Open Pelorin", "No connection to the agent", "", "Settings…", "Quit"}));
}

// "Do not show again" on the missing-tray hint holds in later runs.
TEST(Application, DismissedTrayHintStaysHiddenInLaterRuns) {
  testlab::SettingsFolder folder;
  bool shownFirst = false;
  runOnce([&](QQuickWindow*) {
    AppController* app = AppController::instance();
    shownFirst = app->trayHintVisible();
    app->dismissTrayHint();
    return true;
  });
  EXPECT_TRUE(shownFirst);
  EXPECT_TRUE(folder.text().contains("trayHintDismissed=true")) << folder.text().toStdString();
  bool shownLater = true;
  runOnce([&](QQuickWindow*) {
    shownLater = AppController::instance()->trayHintVisible();
    return true;
  });
  EXPECT_FALSE(shownLater);
}

// A damaged settings file does not stop the interface: it starts with the
// defaults and the file is set aside, not overwritten.
TEST(Application, DamagedSettingsFileGivesDefaults) {
  testlab::SettingsFolder folder;
  ASSERT_TRUE(folder.write("trayHintDismissed=true\n\x01\x02\x03\n"));
  bool shown = false;
  runOnce([&](QQuickWindow*) {
    shown = AppController::instance()->trayHintVisible();
    return true;
  });
  EXPECT_TRUE(shown);
  const QStringList aside = QDir(QFileInfo(folder.file()).absolutePath())
                                .entryList({"pelorin-ui.conf.bad-*"}, QDir::Files);
  EXPECT_EQ(aside.size(), 1);
}

// Tests that need a real X server run themselves again under xvfb-run (the
// offscreen platform neither stores placements nor waits for frames): true
// in the first run, which has then checked the second; false inside Xvfb.
bool reranUnderXvfb(const char* test) {
  if (!qEnvironmentVariableIsEmpty("PELORIN_ON_XVFB")) return false;
  const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
  if (xvfbRun.isEmpty()) {
    [] { GTEST_SKIP() << "needs xvfb-run (package xvfb), which is missing"; }();
    return true;
  }
  // A dbus-launch first on the PATH that notes it was asked and fails.
  QTemporaryDir tools;
  const QString launched = tools.filePath("dbus-launch-ran");
  {
    QFile script(tools.filePath("dbus-launch"));
    [&] { ASSERT_TRUE(script.open(QIODevice::WriteOnly)); }();
    script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexit 1\n").arg(launched).toUtf8());
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PATH", tools.path() + ":" + env.value("PATH"));
  env.insert("PELORIN_ON_XVFB", "1");
  env.insert("PELORIN_TEST_PLATFORM", "xcb");
  // No session bus, as in the first run. Without an address, the C library
  // of D-Bus starts one through the X server (dbus-launch --autolaunch, a bus
  // daemon living until the server ends) while the interface waits in its
  // constructor, before any timer of the test runs: a run that hung there
  // waited for the test's limit.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelorin-test-bus");
  env.insert("LSAN_OPTIONS",
             "suppressions=" PELORIN_UI_SOURCE_DIR "/testing/quick_test_leaks.supp");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(
      xvfbRun,
      {"-a", "-s", "-screen 0 1280x800x24", QCoreApplication::applicationFilePath(),
       QStringLiteral("--gtest_filter=ApplicationOnDisplay.%1").arg(test), "--gtest_brief=1"});
  [&] { ASSERT_TRUE(child.waitForStarted()); }();
  const bool finished = child.waitForFinished(300000);
  const QByteArray output = child.readAll();
  if (!finished) child.kill(), child.waitForFinished();
  EXPECT_TRUE(finished) << output.toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  EXPECT_FALSE(QFile::exists(launched)) << "a session bus was started through the X server";
  return true;
}

// The window's placement under a real X server (Xvfb): a moved and resized
// window is stored when the interface quits and restored at the next start;
// a placement that lies on no screen gives only its size back.
TEST(ApplicationOnDisplay, MovedWindowGeometryIsStoredAndRestored) {
  if (reranUnderXvfb("MovedWindowGeometryIsStoredAndRestored")) return;
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  testlab::SettingsFolder folder;
  const QRect moved(140, 60, 900, 620);
  runOnce([&](QQuickWindow* window) {
    if (window->geometry() != moved) {
      window->setGeometry(moved);
      return false;  // again once the X server has reported the change
    }
    return true;
  });
  EXPECT_TRUE(folder.text().contains("geometry=140, 60, 900, 620")) << folder.text().toStdString();
  EXPECT_TRUE(folder.text().contains("maximized=false")) << folder.text().toStdString();

  QRect restored;
  runOnce([&](QQuickWindow* window) {
    restored = window->geometry();
    return true;
  });
  EXPECT_EQ(restored, moved);

  QSettings().setValue("window/geometry", QVariantList{5000, 4000, 920, 640});
  QSettings().sync();
  runOnce([&](QQuickWindow* window) {
    restored = window->geometry();
    return true;
  });
  EXPECT_EQ(restored.size(), QSize(920, 640));
  EXPECT_LT(restored.x(), 1280);
  EXPECT_LT(restored.y(), 800);
}

// On X11 the window is shown transparent and made opaque once its first
// frame has been drawn, once per process: shown again later it is opaque at
// once.
TEST(ApplicationOnDisplay, WindowAppearsWithItsFirstFrame) {
  if (reranUnderXvfb("WindowAppearsWithItsFirstFrame")) return;
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ShellLog log;
  BackgroundStart start;
  // The reveal must come from the frame: the fallback would be too late.
  start.application->setRevealFallbackMs(600000);
  const QString revealed = QStringLiteral("окно показано после первого кадра через");
  auto frames = std::make_shared<std::atomic<int>>(0);
  double opacityOnShow = -1;
  int framesAtReveal = -1;
  double opacityOnSecondShow = -1;
  const int code =
      runSteps(*start.application,
               {{[] { return AgentClient::instance() && AgentClient::instance()->linkReady(); },
                 [&] {
                   start.probe.answer(true);
                   start.application->showMainWindow();
                   QQuickWindow* window = start.window();
                   ASSERT_NE(window, nullptr);
                   // Swapped frames may be counted on the render thread.
                   QObject::connect(
                       window, &QQuickWindow::frameSwapped, window, [frames] { ++*frames; },
                       Qt::DirectConnection);
                   opacityOnShow = window->opacity();
                 }},
                {[&] { return log.count(revealed) > 0; },
                 [&] {
                   framesAtReveal = *frames;
                   start.application->hideMainWindow();
                   start.application->showMainWindow();
                   opacityOnSecondShow = start.window()->opacity();
                 }}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(opacityOnShow, 0.0);
  EXPECT_GE(framesAtReveal, 1);
  EXPECT_EQ(opacityOnSecondShow, 1.0);
  EXPECT_EQ(log.count(revealed), 1);
}

}  // namespace
}  // namespace pelorin::ui
