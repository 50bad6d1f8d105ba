#pragma once

#include <QIcon>
#include <QString>
#include <QVariantMap>

namespace pelorin::ui {

enum class TrayIconKind { Idle = 0, Active = 1, Alert = 2, Unknown = 3 };

// What the tray icon shows: one of four kinds, a short badge, and the ink:
// dark on a desktop that prefers a light scheme (light panels), else white.
struct TrayIconState {
  TrayIconKind kind = TrayIconKind::Unknown;
  QString badge = QStringLiteral("–");
  bool darkInk = false;

  bool operator==(const TrayIconState&) const = default;
};

// The icon's state from the link's status and the agent state.
TrayIconState trayIconState(const QString& status, const QVariantMap& state, bool darkInk);
// The theme icon name of a kind.
QString trayIconName(TrayIconKind kind);
// The theme's icon of that name when it has one, else the drawn images.
QIcon trayIcon(const TrayIconState& state);
// The window icon: the brand tile at the usual sizes.
QIcon applicationIcon();

}  // namespace pelorin::ui
