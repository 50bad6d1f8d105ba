// The runner of the interface's Qt Quick tests (ui/qml/tests): every test
// file imports the module "Pelorin" from the resources, offscreen, with the
// program's settings file in a folder of the run and
// Russian catalogue installed (its plural forms).
#include <QCoreApplication>
#include <QQmlEngine>
#include <QtQuickTest>

#include "ui/testing/private_user_folders.h"
#include "ui/testing/quick_test_setup.h"
#include "ui/testing/real_agent_harness.h"

class PelorinQuickTestSetup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    pelorin::testlab::prepareQuickTestEngine(engine);
    harnesses_.registerOnce();
  }

  void cleanupTestCase() {
    harnesses_.agent().stop();
    harnesses_.own().stop();
  }

 private:
  pelorin::testlab::QuickTestHarnesses<pelorin::testlab::RealAgentHarness> harnesses_{
      "RealAgentHarness"};
};

int main(int argc, char** argv) {
  // Offscreen, unless a run asks for an X server (the screens' pictures
  // under xvfb-run) and has one.
  const bool onX =
      qgetenv("PELORIN_TEST_PLATFORM") == "xcb" && !qEnvironmentVariableIsEmpty("DISPLAY");
  pelorin::testlab::PrivateUserFolders folders;
  pelorin::testlab::prepareQuickTestProcess(onX ? "xcb" : "offscreen");
  PelorinQuickTestSetup setup;
  return quick_test_main_with_setup(argc, argv, "pelorin_ui_qml_tests", nullptr, &setup);
}

#include "quick_test_main.moc"
