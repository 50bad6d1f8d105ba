/*
 * Passes the controller's calls on to a QSystemTrayIcon and its clicks back as plain integers, so
 * the controller depends on the abstract backend alone. The Qt icon is a child of the backend and
 * goes with it.
 */
#include "ui/tray/tray_backend.h"

#include <QSystemTrayIcon>

namespace pelorin::ui {

// A backend that does not override this reports that no message was shown.
bool TrayIconBackend::showMessage(const QString&, const QString&, int) {
  return false;
}

QtTrayIconBackend::QtTrayIconBackend(QObject* parent)
    : TrayIconBackend(parent), icon_(new QSystemTrayIcon(this)) {
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { emit activated(int(reason)); });
}

void QtTrayIconBackend::setIcon(const QIcon& icon) {
  icon_->setIcon(icon);
}

void QtTrayIconBackend::setToolTip(const QString& text) {
  icon_->setToolTip(text);
}

void QtTrayIconBackend::setContextMenu(QMenu* menu) {
  icon_->setContextMenu(menu);
}

void QtTrayIconBackend::show() {
  icon_->setVisible(true);
}

void QtTrayIconBackend::hide() {
  icon_->setVisible(false);
}

bool QtTrayIconBackend::showMessage(const QString& title, const QString& text, int msecs) {
  // Without balloon support the caller learns it here, before anything is sent. Past this point
  // true means the message was handed to Qt, whose showMessage returns no result.
  if (!QSystemTrayIcon::supportsMessages()) return false;
  icon_->showMessage(title, text, QSystemTrayIcon::Information, msecs);
  return true;
}

}  // namespace pelorin::ui
