#include "ui/testing/app_harness.h"

#include <QClipboard>
#include <QGuiApplication>

#include "ui/shell/app_controller.h"

namespace pelorin::testlab {

namespace {
ui::AppController* app() {
  return ui::AppController::create(nullptr, nullptr);
}
}  // namespace

void AppHarness::setTray(bool known, bool shown) {
  app()->setTrayKnown(known);
  app()->setHasTray(shown);
}

void AppHarness::setTrayHintDismissed(bool dismissed) {
  app()->setTrayHintDismissed(dismissed);
}

void AppHarness::reset() {
  setTray(false, false);
  setTrayHintDismissed(false);
}

QString AppHarness::environment(const QString& name) const {
  return qEnvironmentVariable(name.toLocal8Bit().constData());
}

bool AppHarness::selectionSupported() const {
  return QGuiApplication::clipboard()->supportsSelection();
}

QString AppHarness::primarySelection() const {
  return QGuiApplication::clipboard()->text(QClipboard::Selection);
}

QString AppHarness::platform() const {
  return QGuiApplication::platformName();
}

}  // namespace pelorin::testlab
