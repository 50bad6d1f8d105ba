/*
 * Keeps the state behind the QML name App and turns calls on it into signals, leaving the windows,
 * quitting and saving to whoever is connected. QML and C++ share one controller through a
 * process-wide pointer. Changes that can affect the tray hint go through changingHint, and a
 * requested navigation waits in two pending fields until takeNavigation empties them.
 */
#include "ui/shell/app_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlEngine>
#include <QVariantMap>

#include "ui/shell/file_dialogs.h"
#include "ui/shell/ui_options.h"

namespace pelorin::ui {

namespace {
// A plain pointer: setInstance replaces it without deleting the old controller, so it must be
// cleared or replaced when its object is destroyed.
AppController* registeredController = nullptr;
}  // namespace

AppController* AppController::create(QQmlEngine*, QJSEngine*) {
  if (!registeredController) registeredController = new AppController(nullptr);
  // Keeps the QML engine from deleting a controller that this pointer still refers to.
  QJSEngine::setObjectOwnership(registeredController, QJSEngine::CppOwnership);
  return registeredController;
}

AppController* AppController::instance() {
  return registeredController;
}

void AppController::setInstance(AppController* controller) {
  registeredController = controller;
}

QString AppController::version() const {
  return QString::fromLatin1(kUiVersion);
}

QString AppController::platformName() const {
  return QGuiApplication::platformName();
}

QString AppController::homePath() const {
  return QDir::homePath();
}

bool AppController::platformFileDialog() const {
  return platformFileDialogExpected();
}

bool AppController::fileExists(const QString& path) const {
  // QFileInfo follows symbolic links, so a link to a file counts; a directory does not.
  return !path.isEmpty() && QFileInfo(path).isFile();
}

QObject* AppController::popupOf(QObject* item) const {
  // A popup's item is the popup's own child object, though the overlay is
  // its visual parent (as are the items declared in the popup).
  if (item == nullptr || !item->inherits("QQuickPopupItem")) return nullptr;
  QObject* popup = item->parent();
  if (popup == nullptr || !popup->inherits("QQuickPopup")) return nullptr;
  // Handed to QML, it stays the toolkit's to delete.
  QQmlEngine::setObjectOwnership(popup, QQmlEngine::CppOwnership);
  return popup;
}

QString AppController::appDirPath() const {
  return QCoreApplication::applicationDirPath();
}

// Compares the computed hint before and after the change, so the signal fires only when the
// visible result differs. Learning that the tray state is known shows the hint without a tray, but
// changes nothing with one.
template <typename Change>
void AppController::changingHint(Change change) {
  const bool before = trayHintVisible();
  change();
  if (trayHintVisible() != before) emit trayHintVisibleChanged();
}

void AppController::setHasTray(bool hasTray) {
  if (hasTray_ == hasTray) return;
  // The hint's signal goes out before hasTrayChanged; handlers of either already read the new
  // value.
  changingHint([&] { hasTray_ = hasTray; });
  emit hasTrayChanged();
}

void AppController::setTrayKnown(bool known) {
  changingHint([&] { trayKnown_ = known; });
}

void AppController::setTrayHintDismissed(bool dismissed) {
  changingHint([&] { trayHintDismissed_ = dismissed; });
}

void AppController::dismissTrayHint() {
  // The hint is hidden before the request is emitted. Calling setTrayHintDismissed alone emits no
  // request.
  setTrayHintDismissed(true);
  emit trayHintDismissRequested();
}

void AppController::setWindowVisible(bool visible) {
  if (windowVisible_ == visible) return;
  windowVisible_ = visible;
  emit windowVisibleChanged();
}

QVariantMap AppController::takeNavigation() {
  if (pendingTab_.isEmpty() && pendingConnectionId_.isEmpty()) return {};
  QVariantMap navigation{{QStringLiteral("tab"), pendingTab_},
                         {QStringLiteral("connectionId"), pendingConnectionId_}};
  pendingTab_.clear();
  pendingConnectionId_.clear();
  return navigation;
}

void AppController::showWindow(const QString& tab, const QString& connectionId) {
  // One given argument replaces both fields, so a new tab never keeps an older connection id. With
  // both empty, a navigation already pending is left alone.
  if (!tab.isEmpty() || !connectionId.isEmpty()) {
    pendingTab_ = tab;
    pendingConnectionId_ = connectionId;
  }
  // A directly connected handler may create the window, which can call takeNavigation at once. The
  // check below then finds nothing pending, and the navigation is not delivered twice.
  emit showWindowRequested();
  if (!pendingTab_.isEmpty() || !pendingConnectionId_.isEmpty()) {
    const QVariantMap navigation = takeNavigation();
    emit navigationRequested(navigation.value(QStringLiteral("tab")).toString(),
                             navigation.value(QStringLiteral("connectionId")).toString());
  }
}

}  // namespace pelorin::ui
