#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace pelorin::ui {

// The tray icon as the controller sees it: an image, a tool tip, a context
// menu (not owned), shown or hidden, and its clicks as Qt's activation
// reasons (0 unknown, 1 context menu, 2 double click, 3 click, 4 middle).
class TrayIconBackend : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual void setIcon(const QIcon& icon) = 0;
  virtual void setToolTip(const QString& text) = 0;
  virtual void setContextMenu(QMenu* menu) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // True when a balloon message was shown.
  virtual bool showMessage(const QString& title, const QString& text, int msecs);

 signals:
  void activated(int reason);
};

// The backend over Qt's own tray icon (on Linux a StatusNotifierItem with
// its menu exported over D-Bus).
class QtTrayIconBackend : public TrayIconBackend {
  Q_OBJECT

 public:
  explicit QtTrayIconBackend(QObject* parent = nullptr);

  void setIcon(const QIcon& icon) override;
  void setToolTip(const QString& text) override;
  void setContextMenu(QMenu* menu) override;
  void show() override;
  void hide() override;
  bool showMessage(const QString& title, const QString& text, int msecs) override;

 private:
  QSystemTrayIcon* icon_;
};

}  // namespace pelorin::ui
