#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QTimer>

#include "ui/agent_link/agent_client.h"
#include "ui/shell/app_controller.h"
#include "ui/shell/single_instance.h"
#include "ui/shell/theme_watcher.h"
#include "ui/shell/ui_options.h"

class QGuiApplication;
class QQuickWindow;

namespace pelorin::ui {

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

 public slots:
  void showMainWindow();
  void hideMainWindow();
  void toggleMainWindow();
  void closeMainWindow();
  void quit();
  void quitUi();

 private:
  QQuickWindow* ensureMainWindow();
  void restoreWindowGeometry(QQuickWindow* window);
  // Stores the window's placement while it is shown (or has just been
  // hidden): "window/maximized", and "window/geometry" when in normal state.
  void saveWindowGeometry(bool justHidden = false);
  bool storesGeometry() const;
  void setUpEngine();

  QGuiApplication* app_;
  UiOptions options_;
  SingleInstance singleInstance_;
  ThemeWatcher themeWatcher_{nullptr};
  AppController appController_{nullptr};
  AgentClient agent_{nullptr};
  QQmlApplicationEngine engine_;
  QPointer<QQuickWindow> window_;
  QTimer geometrySaveTimer_;
  bool quitting_ = false;
  bool uiQuitting_ = false;
};

}  // namespace pelorin::ui
