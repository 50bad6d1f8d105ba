/*
 * Turns the host probe's answers into the life of one tray icon. Agent state is reduced to a tool
 * tip, menu entries and an icon state as it arrives, whether or not an icon exists; once a host is
 * reported the icon and menu are created from the latest values. From then on refresh() compares
 * them with the copies last pushed and sends the differences. Losing the host keeps icon and menu,
 * while a host missing from the start leads to a single wait and one report. start() has to come
 * after the receivers are connected if they are to see its outcome.
 */
#include "ui/tray/tray_controller.h"

#include <QAction>
#include <QFont>
#include <QMenu>

#include "ui/agent_link/agent_log.h"
#include "ui/tray/tray_backend.h"
#include "ui/tray/tray_host_probe.h"

namespace pelorin::ui {

TrayController::TrayController(TrayHostProbe* probe, BackendFactory factory, QObject* parent)
    : QObject(parent), probe_(probe), factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [](QObject* owner) -> TrayIconBackend* { return new QtTrayIconBackend(owner); };
  }
  waitTimer_.setSingleShot(true);
  connect(&waitTimer_, &QTimer::timeout, this, &TrayController::waitExpired);
  // Fills tool tip, entries and icon state from an empty agent state, so an icon created before
  // the agent reports has something to show. There is no backend yet, so nothing is pushed.
  setAgentState(TrayAgentState{});
  connect(probe_, &TrayHostProbe::queried, this, &TrayController::onQueried);
}

TrayController::~TrayController() {
  // The backend goes first because it still refers to the menu as its context menu. The menu has
  // no parent, so it has to be deleted here.
  delete backend_;
  delete menu_;
}

void TrayController::start(int waitMs) {
  // Stored before the probe starts, since onQueried() reads it on the first negative answer.
  waitMs_ = waitMs;
  probe_->start();
}

void TrayController::setAgentState(const TrayAgentState& input) {
  input_ = input;
  toolTip_ = trayToolTip(input_);
  entries_ = trayMenuEntries(input_);
  iconState_ = trayIconState(input_.status, input_.state, input_.darkInk);
  if (backend_) refresh();
}

bool TrayController::isAvailable() const {
  return backend_ && available_;
}

bool TrayController::showMessage(const QString& title, const QString& text, int msecs) {
  if (!isAvailable()) return false;
  return backend_->showMessage(title, text, msecs);
}

void TrayController::shutdown() {
  // Set for good: onQueried() returns early from now on, so a later positive answer cannot show
  // the icon again.
  shuttingDown_ = true;
  waitTimer_.stop();
  if (backend_) backend_->hide();
}

void TrayController::onQueried(bool registered) {
  if (shuttingDown_) return;
  if (registered) {
    waitTimer_.stop();
    if (backend_) {
      // Each positive answer shows the icon again, but the signal is sent just when availability
      // really changes: answers yes, yes give one trayAvailableChanged(true).
      const bool wasAvailable = available_;
      available_ = true;
      backend_->show();
      if (!wasAvailable) emit trayAvailableChanged(true);
    } else {
      available_ = true;
      // The icon is complete and available_ set before the signal, so a receiver that calls
      // isAvailable() or showMessage() at once finds it working.
      createIcon();
      emit trayAvailableChanged(true);
    }
    return;
  }
  if (backend_) {
    if (available_) {
      // The icon stays set up for the host's return.
      available_ = false;
      emit trayAvailableChanged(false);
    } else {
      waitStarted_ = true;
    }
    return;
  }
  // Further negative answers do not restart the wait. With 3000 ms, a "no" at 0 and another at
  // 1000 still expire at 3000.
  if (waitStarted_) return;
  waitStarted_ = true;
  if (waitMs_ > 0) {
    waitTimer_.start(waitMs_);
    return;
  }
  waitTimer_.stop();
  unavailableReported_ = true;
  emit trayUnavailable();
}

void TrayController::createIcon() {
  backend_ = factory_(this);
  connect(backend_, &TrayIconBackend::activated, this, &TrayController::onActivated);
  // Created without a parent, because a QMenu takes a widget as parent and the controller is not
  // one.
  menu_ = new QMenu();
  menu_->setAttribute(Qt::WA_DeleteOnClose, false);
  rebuildMenu();
  backend_->setContextMenu(menu_);
  // Forces the first setIcon(): the default shownIconState_ might equal the current state, and the
  // new icon would then stay without an image.
  iconShownOnce_ = false;
  refresh();
  backend_->show();
  unavailableReported_ = false;
}

void TrayController::waitExpired() {
  // A report goes out once, and not at all if an icon has been created meanwhile.
  if (backend_ || unavailableReported_) return;
  unavailableReported_ = true;
  qCInfo(lcTray) << "области уведомлений нет: интерфейс откроет окно";
  emit trayUnavailable();
}

void TrayController::refresh() {
  if (!backend_) return;
  if (!iconShownOnce_ || iconState_.kind != shownIconState_.kind ||
      iconState_.badge != shownIconState_.badge || iconState_.darkInk != shownIconState_.darkInk) {
    backend_->setIcon(trayIcon(iconState_));
    shownIconState_ = iconState_;
    iconShownOnce_ = true;
  }
  if (toolTip_ != shownToolTip_) {
    backend_->setToolTip(toolTip_);
    shownToolTip_ = toolTip_;
  }
  // Shape means the same kinds and ids in the same order. A new status text keeps it and the
  // actions are edited in place; going from a, b to a, c, b changes the size and rebuilds the
  // menu.
  bool sameShape = entries_.size() == shownEntries_.size();
  for (qsizetype i = 0; sameShape && i < entries_.size(); ++i) {
    sameShape = entries_[i].kind == shownEntries_[i].kind && entries_[i].id == shownEntries_[i].id;
  }
  if (sameShape) {
    updateMenu();
  } else {
    rebuildMenu();
  }
}

void TrayController::rebuildMenu() {
  // clear() deletes the actions the menu owns, so the pointers in actions_ must be dropped with
  // it.
  menu_->clear();
  actions_.clear();
  shownEntries_ = entries_;
  for (const TrayMenuEntry& entry : entries_) {
    if (entry.kind == TrayMenuEntry::Separator) {
      // Separators are stored too: actions_[i] has to belong to entries_[i], as updateMenu()
      // relies on the index.
      actions_.append(menu_->addSeparator());
      continue;
    }
    QAction* action = menu_->addAction(trayMenuLabel(entry.text));
    action->setEnabled(entry.enabled);
    action->setCheckable(entry.checkable);
    action->setChecked(entry.checked);
    switch (entry.kind) {
      case TrayMenuEntry::Open: {
        QFont font = action->font();
        font.setWeight(QFont::Bold);
        action->setFont(font);
        menu_->setDefaultAction(action);
        connect(action, &QAction::triggered, this, &TrayController::openRequested);
        break;
      }
      case TrayMenuEntry::Settings:
        connect(action, &QAction::triggered, this, &TrayController::settingsRequested);
        break;
      case TrayMenuEntry::Quit:
        connect(action, &QAction::triggered, this, &TrayController::quitRequested);
        break;
      case TrayMenuEntry::Connection: {
        // The id is copied into the lambda because the entry lists are replaced on later updates.
        // `checked` is the position after the click, so a line that was off asks for true. Setting
        // the check mark from code does not emit triggered, so agent updates send no toggles.
        const QString id = entry.id;
        connect(action, &QAction::triggered, this,
                [this, id](bool checked) { emit toggleRequested(id, checked); });
        break;
      }
      default:
        break;
    }
    actions_.append(action);
  }
}

// Needs entries_ and shownEntries_ to have the same shape, which refresh() has checked. Editing in
// place keeps the QAction objects, and with them their connections.
void TrayController::updateMenu() {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    const TrayMenuEntry& entry = entries_[i];
    if (entry == shownEntries_[i]) continue;
    QAction* action = actions_[i];
    const QString label = trayMenuLabel(entry.text);
    if (action->text() != label) action->setText(label);
    if (action->isEnabled() != entry.enabled) action->setEnabled(entry.enabled);
    if (action->isChecked() != entry.checked) action->setChecked(entry.checked);
  }
  shownEntries_ = entries_;
}

void TrayController::onActivated(int reason) {
  // A click (3) or middle click (4) toggles the window. Unknown (0), context menu (1) and double
  // click (2) are ignored here.
  if (reason == 3 || reason == 4) emit toggleWindowRequested();
}

}  // namespace pelorin::ui
