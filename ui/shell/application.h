#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <thread>

#include "ui/agent_link/agent_client.h"
#include "ui/shell/app_controller.h"
#include "ui/shell/single_instance.h"
#include "ui/shell/theme_watcher.h"
#include "ui/shell/ui_options.h"

class QGuiApplication;
class QQmlComponent;
class QQuickWindow;

namespace pelorin::ui {

class TrayController;

// The interface's one application object: it owns the Agent object, the App
// controller and the QML engine, creates the main window when first needed,
// starts the agent, and runs the quit sequence that gives the agent time to
// stop.
class Application : public QObject {
  Q_OBJECT

 public:
  Application(QGuiApplication* app, UiOptions options);
  ~Application() override;

  // Runs until the interface quits; returns the exit code.
  int run();

  // The QML file of the main window (tests load a small stand-in).
  void setMainWindowUrl(const QUrl& url) { windowUrl_ = url; }
  // Whether the window's files have been given to the engine to read ahead
  // (none in a start that hands over to the running interface).
  bool readsAhead() const { return windowReadAhead_ != nullptr; }
  // The tray icon's controller; none before run unless given here (tests
  // give one with their own probe and icon).
  TrayController* tray() const { return tray_.get(); }
  void setTray(std::unique_ptr<TrayController> tray);
  // How long an agent blocker must last before it opens the window, and how
  // long a window revealed on its first frame waits for that frame at most
  // (tests shorten or lengthen them).
  void setBlockerDelayMs(int ms) { blockerTimer_.setInterval(ms); }
  void setRevealFallbackMs(int ms) { revealFallbackMs_ = ms; }
  // How long a tray icon that went away may stay away before the window
  // opens in its place (tests shorten it).
  void setTrayLossDelayMs(int ms) { trayLossTimer_.setInterval(ms); }

 public slots:
  void showMainWindow();
  void hideMainWindow();
  void toggleMainWindow();
  void closeMainWindow();
  void quit();
  // The tray menu's quit: the window asks first about unsaved forms.
  void requestQuit();
  void quitUi();

 private:
  // Reads the system's fonts and links the imports' libraries on threads of
  // their own and has the engine's loader thread load the window's files,
  // all while the start goes on.
  void readAhead();
  QQuickWindow* ensureMainWindow();
  void restoreWindowGeometry(QQuickWindow* window);
  // Stores the window's placement while it is shown (or has just been
  // hidden): "window/maximized", and "window/geometry" when in normal state.
  void saveWindowGeometry(bool justHidden = false);
  // On X11 a new window first shows transparent and becomes opaque once its
  // first frame is on screen, so no empty frame flashes up.
  void revealOnFirstFrame(QQuickWindow* window);
  void onBlockerChanged();
  bool storesGeometry() const;
  void setUpEngine();
  void setUpTray();
  void updateTray();
  void showTrayCloseNotice();
  bool hasUnsavedForms() const;

  QGuiApplication* app_;
  UiOptions options_;
  SingleInstance singleInstance_;
  ThemeWatcher themeWatcher_{nullptr};
  AppController appController_{nullptr};
  AgentClient agent_{nullptr};
  QQmlApplicationEngine engine_;
  // Holds the window's files loaded ahead (it goes before the engine).
  std::unique_ptr<QQmlComponent> windowReadAhead_;
  std::thread fontReader_;
  std::thread libraryReader_;
  std::unique_ptr<TrayController> tray_;
  QUrl windowUrl_;
  QPointer<QQuickWindow> window_;
  QTimer trayUpdateTimer_;
  QTimer trayLossTimer_;
  QTimer geometrySaveTimer_;
  QTimer blockerTimer_;
  QElapsedTimer revealClock_;
  int revealFallbackMs_ = 1500;
  bool blockerWatch_ = false;
  bool windowShown_ = false;
  bool revealArmed_ = false;
  bool quitting_ = false;
  bool uiQuitting_ = false;
};

}  // namespace pelorin::ui
