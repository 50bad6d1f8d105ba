#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "ui/icons/tray_icon.h"
#include "ui/tray/tray_menu.h"

class QAction;
class QMenu;

namespace pelorin::ui {

class TrayHostProbe;
class TrayIconBackend;

// Owns the tray icon's life: creates it once a host is registered, waits a
// bounded time when none is and then reports the tray unavailable, keeps
// image, tool tip and menu in step with the agent (pushing only what
// changed), and turns clicks and menu choices into signals.
class TrayController : public QObject {
  Q_OBJECT

 public:
  using BackendFactory = std::function<TrayIconBackend*(QObject* parent)>;

  // The probe is not owned; an empty factory creates Qt's tray icon.
  explicit TrayController(TrayHostProbe* probe, BackendFactory factory = {},
                          QObject* parent = nullptr);
  ~TrayController() override;

  // Starts the probe; waitMs is how long to wait for a host (0 or less: not
  // at all) before reporting the tray unavailable.
  void start(int waitMs);
  void setAgentState(const TrayAgentState& input);
  // An icon exists and its host is there.
  bool isAvailable() const;
  // A balloon message on the icon; false when none could be shown.
  bool showMessage(const QString& title, const QString& text, int msecs);
  // Hides the icon for good; later answers of the probe are ignored.
  void shutdown();

  // The icon's context menu (none before the icon exists).
  QMenu* menu() const { return menu_; }

 signals:
  void trayAvailableChanged(bool available);
  void trayUnavailable();
  void openRequested();
  void settingsRequested();
  void quitRequested();
  void toggleRequested(QString id, bool on);
  void toggleWindowRequested();

 private slots:
  void onQueried(bool registered);
  void onActivated(int reason);

 private:
  void createIcon();
  void waitExpired();
  void refresh();
  void rebuildMenu();
  void updateMenu();

  TrayHostProbe* probe_;
  BackendFactory factory_;
  TrayIconBackend* backend_ = nullptr;
  QMenu* menu_ = nullptr;
  QList<QAction*> actions_;
  QTimer waitTimer_;
  int waitMs_ = 0;
  bool waitStarted_ = false;
  bool available_ = false;
  bool unavailableReported_ = false;
  bool shuttingDown_ = false;
  TrayAgentState input_;
  QList<TrayMenuEntry> entries_;
  QList<TrayMenuEntry> shownEntries_;
  QString toolTip_;
  QString shownToolTip_;
  TrayIconState iconState_;
  TrayIconState shownIconState_;
  bool iconShownOnce_ = false;
};

}  // namespace pelorin::ui
