#include "ui/shell/application.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQuickWindow>
#include <QTimer>

#include "ui/testing/fake_agent.h"
#include "ui/testing/qt_printers.h"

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

}  // namespace
}  // namespace pelorin::ui
