#include "ui/shell/application.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <functional>

#include "ui/testing/fake_agent.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/settings_folder.h"

namespace pelorin::ui {
namespace {

// Without a tray, closing the window quits the program through the agent's
// "app.quit"; an agent that ignores everything is still ended in time.
TEST(Application, ClosingTheWindowWithoutTrayQuitsThroughTheAgent) {
  testlab::FakeAgent agent(
      QJsonObject{{"ignoreEof", true},
                  {"ignoreTerm", true},
                  {"commands", QJsonObject{{"app.quit", QJsonObject{{"silent", true}}}}}});
  UiOptions options;
  options.agentPath = agent.program();
  options.agentArgs = agent.arguments();
  options.resolvedLanguage = "en";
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

// Runs the interface once against a fake agent: `whileShown` runs when the
// main window is first visible (and exposed on a real display); the run
// then ends through App.quitUi unless `whileShown` returned false.
void runOnce(const std::function<bool(QQuickWindow*)>& whileShown) {
  // No tray host here: the window learns so at once.
  qputenv("PELORIN_TRAY_WAIT_MS", "0");
  testlab::FakeAgent agent;
  UiOptions options;
  options.agentPath = agent.program();
  options.agentArgs = agent.arguments();
  options.resolvedLanguage = "en";
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  Application application(app, options);
  QTimer poll;
  poll.setInterval(20);
  bool done = false;
  int polls = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const auto windows = QGuiApplication::topLevelWindows();
    auto* window = windows.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(windows.first());
    if (!window || !window->isVisible() || !window->isExposed()) return;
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

// The window's placement under a real X server (Xvfb): a moved and resized
// window is stored when the interface quits and restored at the next start;
// a placement that lies on no screen gives only its size back. This test
// runs itself again under xvfb-run (the offscreen platform stores nothing).
TEST(ApplicationOnDisplay, MovedWindowGeometryIsStoredAndRestored) {
  if (qEnvironmentVariableIsEmpty("PELORIN_ON_XVFB")) {
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (xvfbRun.isEmpty()) GTEST_SKIP() << "needs xvfb-run (package xvfb), which is missing";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PELORIN_ON_XVFB", "1");
    env.insert("PELORIN_TEST_PLATFORM", "xcb");
    env.insert("LSAN_OPTIONS",
               "suppressions=" PELORIN_UI_SOURCE_DIR "/testing/quick_test_leaks.supp");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(xvfbRun,
                {"-a", "-s", "-screen 0 1280x800x24", QCoreApplication::applicationFilePath(),
                 "--gtest_filter=ApplicationOnDisplay.*", "--gtest_brief=1"});
    ASSERT_TRUE(child.waitForStarted());
    const bool finished = child.waitForFinished(300000);
    const QByteArray output = child.readAll();
    if (!finished) child.kill(), child.waitForFinished();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return;
  }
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

}  // namespace
}  // namespace pelorin::ui
