#pragma once

// Stand-ins for the tray icon and the host probe: the controller's and the
// application's tests drive them by hand (header only: the interface's tests
// do not link the rest of the lab).

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QStringList>

#include "ui/tray/tray_backend.h"
#include "ui/tray/tray_host_probe.h"
#include "ui/tray/tray_menu.h"

namespace pelorin::testlab {

// What the tray is given of the agent link, as the tests write it.
inline ui::TrayAgentState agentInput(const QString& status, const QString& statusText,
                                     const QVariantMap& state, const QVariantMap& pending = {}) {
  ui::TrayAgentState input;
  input.status = status;
  input.statusText = statusText;
  input.state = state;
  input.pending = pending;
  return input;
}

// Records what the controller asks of the icon.
class FakeBackend : public ui::TrayIconBackend {
 public:
  using ui::TrayIconBackend::TrayIconBackend;

  void setIcon(const QIcon& icon) override {
    ++iconCalls;
    lastIcon = icon;
  }
  void setToolTip(const QString& text) override {
    ++toolTipCalls;
    toolTip = text;
  }
  void setContextMenu(QMenu* menu) override { contextMenu = menu; }
  void show() override {
    ++showCalls;
    visible = true;
  }
  void hide() override { visible = false; }
  bool showMessage(const QString& title, const QString& text, int msecs) override {
    messages << QStringList{title, text, QString::number(msecs)};
    return messagesShown;
  }

  int iconCalls = 0;
  int toolTipCalls = 0;
  int showCalls = 0;
  bool visible = false;
  bool messagesShown = true;
  QIcon lastIcon;
  QString toolTip;
  QMenu* contextMenu = nullptr;
  QList<QStringList> messages;
};

// Answers when the test says so.
class FakeProbe : public ui::TrayHostProbe {
 public:
  void start() override { ++starts; }
  bool hostRegistered() const override { return last; }
  void answer(bool registered) {
    last = registered;
    emit queried(registered);
  }

  int starts = 0;
  bool last = false;
};

}  // namespace pelorin::testlab
