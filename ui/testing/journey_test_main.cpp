// The runner of the journeys (ui/qml/tests/journeys): the interface's own
// window and QML on an X server (xvfb-run), the real agent and the real
// service of the journeys' lab behind it (JourneyHarness), and the Quick
// tests' other holds (AgentHarness for typed text and the language,
// AppHarness for the shell's tray).
#include <QCoreApplication>
#include <QQmlEngine>
#include <QtQuickTest>

#include "ui/testing/journey_harness.h"
#include "ui/testing/private_user_folders.h"
#include "ui/testing/quick_test_setup.h"

class PelorinJourneySetup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    pelorin::testlab::prepareQuickTestEngine(engine);
    harnesses_.registerOnce();
  }

  void cleanupTestCase() { harnesses_.own().stop(); }

 private:
  pelorin::testlab::QuickTestHarnesses<pelorin::testlab::JourneyHarness> harnesses_{
      "JourneyHarness"};
};

int main(int argc, char** argv) {
  // The X server that xvfb-run gives, else offscreen.
  pelorin::testlab::PrivateUserFolders folders;
  pelorin::testlab::prepareQuickTestProcess(qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen"
                                                                                   : "xcb");
  PelorinJourneySetup setup;
  return quick_test_main_with_setup(argc, argv, "pelorin_ui_journey_tests", nullptr, &setup);
}

#include "journey_test_main.moc"
