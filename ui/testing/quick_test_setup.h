#pragma once
// What the runners of the interface's Quick tests (quick_test_main.cpp,
// journey_test_main.cpp) share: the process's surroundings and the engine's
// set-up, as the program has them.
#include <QCoreApplication>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtGlobal>

#include "ui/agent_link/agent_client.h"
#include "ui/icons/glyph_image_provider.h"
#include "ui/shell/language.h"
#include "ui/shell/qml_module.h"
#include "ui/testing/agent_harness.h"
#include "ui/testing/app_harness.h"

namespace pelorin::testlab {

// The given platform plugin, software drawing, no theme from outside, and the
// program's identity, so that UiSettings writes to its settings file as in the
// program, in the settings folder of this run only (PrivateUserFolders, made
// before).
inline void prepareQuickTestProcess(const QByteArray& platform) {
  qputenv("QT_QPA_PLATFORM", platform);
  qputenv("QT_QUICK_BACKEND", "software");
  qunsetenv("PELORIN_THEME");
  QCoreApplication::setOrganizationName(QStringLiteral("Pelorin"));
  QCoreApplication::setApplicationName(QStringLiteral("pelorin-ui"));
}

// The module "Pelorin" from the resources, the Russian catalogue (its plural
// forms), the glyph images and the Agent singleton, which exists before a
// harness starts it.
inline void prepareQuickTestEngine(QQmlEngine* engine) {
  ui::registerQmlModule();
  ui::applyLanguage(QCoreApplication::instance(), QStringLiteral("ru"));
  engine->addImportPath(QStringLiteral("qrc:/"));
  engine->addImageProvider(QStringLiteral("glyph"), new ui::GlyphImageProvider());
  ui::AgentClient::create(engine, engine);
}

// The holds every runner gives the tests (AgentHarness, AppHarness) and the
// runner's own (`Own`, named `ownName` in QML), registered once in the module
// "PelorinTesting" though each test file gets an engine of its own.
template <typename Own>
class QuickTestHarnesses {
 public:
  explicit QuickTestHarnesses(const char* ownName) : ownName_(ownName) {}

  void registerOnce() {
    if (registered_) return;
    qmlRegisterSingletonInstance("PelorinTesting", 1, 0, "AgentHarness", &agent_);
    qmlRegisterSingletonInstance("PelorinTesting", 1, 0, "AppHarness", &app_);
    qmlRegisterSingletonInstance("PelorinTesting", 1, 0, ownName_, &own_);
    registered_ = true;
  }
  AgentHarness& agent() { return agent_; }
  Own& own() { return own_; }

 private:
  const char* ownName_;
  AgentHarness agent_;
  AppHarness app_;
  Own own_;
  bool registered_ = false;
};

}  // namespace pelorin::testlab
