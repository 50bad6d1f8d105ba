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

namespace pelorin::testlab {

// The given platform plugin, software drawing, no theme from outside, and the
// program's identity, so that UiSettings writes to its settings file as in the
// program, in `configHome` (a folder of this run only).
inline void prepareQuickTestProcess(const QByteArray& platform, const QTemporaryDir& configHome) {
  qputenv("QT_QPA_PLATFORM", platform);
  qputenv("QT_QUICK_BACKEND", "software");
  qunsetenv("PELORIN_THEME");
  qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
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

}  // namespace pelorin::testlab
