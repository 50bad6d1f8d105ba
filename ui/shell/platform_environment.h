#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace pelorin::ui {

// Wayland (by session type or display) on a desktop list naming GNOME.
bool isGnomeWaylandSession(const QProcessEnvironment& environment);

// "xcb;wayland" on GNOME under Wayland with XWayland and without fractional
// scaling (absent from mutter's experimental features, `mutterFeatures`),
// unless the user chose a platform or native Wayland; else empty.
QString chooseQpaPlatform(const QProcessEnvironment& environment, const QByteArray& mutterFeatures);

// Sets QT_QPA_PLATFORM before the application object exists when
// chooseQpaPlatform says so; true when it did (the caller unsets it again
// once the application object exists, so that the agent does not inherit it).
bool applyPlatformEnvironment();

// Software rendering for Qt Quick on xcb inside a GNOME Wayland session,
// unless the user chose a renderer or hardware rendering.
bool wantsSoftwareRendering(const QString& platformName, const QProcessEnvironment& environment);

}  // namespace pelorin::ui
