// The runner of the journeys (ui/qml/tests/journeys): the interface's own
// window and QML on an X server (xvfb-run), the real agent and the real
// service of the journeys' lab behind it (JourneyHarness), and the Quick
// tests' other holds (AgentHarness for typed text and the language,
// AppHarness for the shell's tray).
#include <QCoreApplication>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "ui/agent_link/agent_client.h"
#include "ui/icons/glyph_image_provider.h"
#include "ui/shell/language.h"
#include "ui/shell/qml_module.h"
#include "ui/testing/agent_harness.h"
#include "ui/testing/app_harness.h"
#include "ui/testing/journey_harness.h"

class PelorinJourneySetup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    pelorin::ui::registerQmlModule();
    pelorin::ui::applyLanguage(QCoreApplication::instance(), QStringLiteral("ru"));
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->addImageProvider(QStringLiteral("glyph"), new pelorin::ui::GlyphImageProvider());
    pelorin::ui::AgentClient::create(engine, engine);
    if (!harnessRegistered_) {
      qmlRegisterSingletonInstance("PelorinTesting", 1, 0, "AgentHarness", &harness_);
      qmlRegisterSingletonInstance("PelorinTesting", 1, 0, "AppHarness", &appHarness_);
      qmlRegisterSingletonInstance("PelorinTesting", 1, 0, "JourneyHarness", &journey_);
      harnessRegistered_ = true;
    }
  }

  void cleanupTestCase() { journey_.stop(); }

 private:
  pelorin::testlab::AgentHarness harness_;
  pelorin::testlab::AppHarness appHarness_;
  pelorin::testlab::JourneyHarness journey_;
  bool harnessRegistered_ = false;
};

int main(int argc, char** argv) {
  // The X server that xvfb-run gives, else offscreen.
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
  qputenv("QT_QUICK_BACKEND", "software");
  qunsetenv("PELORIN_THEME");
  QTemporaryDir configHome;
  qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
  QCoreApplication::setOrganizationName(QStringLiteral("Pelorin"));
  QCoreApplication::setApplicationName(QStringLiteral("pelorin-ui"));
  PelorinJourneySetup setup;
  return quick_test_main_with_setup(argc, argv, "pelorin_ui_journey_tests", nullptr, &setup);
}

#include "journey_test_main.moc"
