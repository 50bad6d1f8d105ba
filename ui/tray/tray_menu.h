#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace pelorin::ui {

// What the tray controller is handed from the Agent object: the link's
// status and text, the mirrored agent state, the switches in flight (upper-
// cased id to the requested position), and the ink the icon is drawn in
// (dark while the desktop prefers a light scheme).
struct TrayAgentState {
  QString status = QStringLiteral("stopped");
  QString statusText;
  QVariantMap state;
  QVariantMap pending;
  bool darkInk = false;
};

// One line of the tray menu.
struct TrayMenuEntry {
  enum Kind {
    Open = 0,
    Status = 1,
    Separator = 2,
    Section = 3,
    Connection = 4,
    Settings = 5,
    Quit = 6
  };

  Kind kind = Open;
  QString id;
  QString text;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;

  bool operator==(const TrayMenuEntry&) const = default;
};

// The one-line status of the menu and the tool tip.
QString trayStatusLine(const TrayAgentState& input);
// "Пелорин: " and the status line, translated.
QString trayToolTip(const TrayAgentState& input);
// The menu's lines: open, status, the connections by group, settings, quit.
QList<TrayMenuEntry> trayMenuEntries(const TrayAgentState& input);
// The text as put on an action: no mnemonics, underscores kept.
QString trayMenuLabel(const QString& text);

}  // namespace pelorin::ui
