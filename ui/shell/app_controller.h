#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantMap>

class QJSEngine;
class QQmlEngine;

namespace pelorin::ui {

// The QML singleton "App": window requests from the screens, and what the
// screens need to know of the tray and the program.
class AppController : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(App)
  QML_SINGLETON
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(bool hasTray READ hasTray NOTIFY hasTrayChanged)
  Q_PROPERTY(bool windowVisible READ windowVisible NOTIFY windowVisibleChanged)
  Q_PROPERTY(bool trayHintVisible READ trayHintVisible NOTIFY trayHintVisibleChanged)
  Q_PROPERTY(QString platformName READ platformName CONSTANT)
  Q_PROPERTY(bool updatesSupported READ updatesSupported NOTIFY updatesSupportedChanged)
  Q_PROPERTY(QString homePath READ homePath CONSTANT)
  Q_PROPERTY(QString appDirPath READ appDirPath CONSTANT)
  Q_PROPERTY(bool platformFileDialog READ platformFileDialog CONSTANT)

 public:
  // No default constructor: QML then creates the singleton through create.
  explicit AppController(QObject* parent) : QObject(parent) {}

  static AppController* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
  // The process-wide controller (null when none); null clears it.
  static AppController* instance();
  static void setInstance(AppController* controller);

  QString version() const;
  bool hasTray() const { return hasTray_; }
  bool windowVisible() const { return windowVisible_; }
  bool trayHintVisible() const { return trayKnown_ && !hasTray_ && !trayHintDismissed_; }
  QString platformName() const;
  bool updatesSupported() const { return false; }
  QString homePath() const;
  QString appDirPath() const;
  // Qt shows the desktop's own file dialog, which asks before replacing.
  bool platformFileDialog() const;
  // Whether the path names an existing regular file.
  Q_INVOKABLE bool fileExists(const QString& path) const;
  // The Qt Quick popup that shows the item (a child of the window's
  // overlay), or null. Qt Quick's own file dialog is a popup that no QML
  // name reaches: the window finds it through its item in the overlay.
  Q_INVOKABLE QObject* popupOf(QObject* item) const;

  void setHasTray(bool hasTray);
  void setTrayKnown(bool known);
  void setTrayHintDismissed(bool dismissed);
  void setWindowVisible(bool visible);
  // The navigation a newly created window takes over ("tab" and
  // "connectionId"), leaving none pending; an empty map when none is.
  Q_INVOKABLE QVariantMap takeNavigation();

  Q_INVOKABLE void showWindow(const QString& tab = QString(),
                              const QString& connectionId = QString());
  Q_INVOKABLE void hideWindow() { emit hideWindowRequested(); }
  Q_INVOKABLE void toggleWindow() { emit toggleWindowRequested(); }
  Q_INVOKABLE void closeWindow() { emit closeWindowRequested(); }
  Q_INVOKABLE void quit() { emit quitRequested(); }
  Q_INVOKABLE void quitUi() { emit quitUiRequested(); }
  Q_INVOKABLE void dismissTrayHint();
  Q_INVOKABLE void checkForUpdates() {}

 signals:
  // Emitted once at start (the value stays false: no built-in update check).
  void updatesSupportedChanged();
  void hasTrayChanged();
  void windowVisibleChanged();
  void trayHintVisibleChanged();
  void showWindowRequested();
  void hideWindowRequested();
  void toggleWindowRequested();
  void closeWindowRequested();
  void quitRequested();
  void quitUiRequested();
  void trayHintDismissRequested();
  void navigationRequested(QString tab, QString connectionId);

 private:
  template <typename Change>
  void changingHint(Change change);

  bool hasTray_ = false;
  bool trayKnown_ = false;
  bool trayHintDismissed_ = false;
  bool windowVisible_ = false;
  QString pendingTab_;
  QString pendingConnectionId_;
};

}  // namespace pelorin::ui
