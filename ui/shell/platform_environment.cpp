/*
 * Picks a Qt platform plugin and a renderer for a GNOME session under Wayland. The decisions are
 * computed from the environment and the mutter setting passed in, so they can be tried with
 * made-up values; applyPlatformEnvironment alone reads the real environment and gsettings and
 * writes the result back.
 */
#include "ui/shell/platform_environment.h"

#include "ui/shell/gsettings.h"

namespace pelorin::ui {

namespace {

// A variable set to an empty string counts as unset, so DISPLAY="" means no X server.
bool isSet(const QProcessEnvironment& environment, const char* name) {
  return !environment.value(QLatin1String(name)).isEmpty();
}

}  // namespace

bool isGnomeWaylandSession(const QProcessEnvironment& environment) {
  const bool wayland =
      environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland") ||
      isSet(environment, "WAYLAND_DISPLAY");
  if (!wayland) return false;
  const QStringList desktops = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"))
                                   .split(QLatin1Char(':'), Qt::SkipEmptyParts);
  // Whole entries are compared: "ubuntu:GNOME" splits in two and the second matches, while
  // "GNOME-Classic" alone would not.
  for (const QString& desktop : desktops) {
    if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QString chooseQpaPlatform(const QProcessEnvironment& environment,
                          const QByteArray& mutterFeatures) {
  if (isSet(environment, "QT_QPA_PLATFORM")) return {};
  if (environment.value(QStringLiteral("PELORIN_UI_WAYLAND")) == QLatin1String("1")) return {};
  // DISPLAY must be set because xcb needs an X server to connect to.
  if (isGnomeWaylandSession(environment) && isSet(environment, "DISPLAY") &&
      !mutterFeatures.contains("scale-monitor-framebuffer")) {
    return QStringLiteral("xcb;wayland");
  }
  return {};
}

bool applyPlatformEnvironment() {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Checked ahead of chooseQpaPlatform so that gsettings is read only where its answer can matter.
  if (isSet(environment, "QT_QPA_PLATFORM") || !isGnomeWaylandSession(environment)) return false;
  const QByteArray features =
      readGsettings({QStringLiteral("get"), QStringLiteral("org.gnome.mutter"),
                     QStringLiteral("experimental-features")});
  const QString platform = chooseQpaPlatform(environment, features);
  if (platform.isEmpty()) return false;
  qputenv("QT_QPA_PLATFORM", platform.toUtf8());
  return true;
}

bool wantsSoftwareRendering(const QString& platformName, const QProcessEnvironment& environment) {
  return platformName == QLatin1String("xcb") && isGnomeWaylandSession(environment) &&
         !isSet(environment, "QT_QUICK_BACKEND") && !isSet(environment, "QSG_RHI_BACKEND") &&
         !isSet(environment, "QSG_RENDER_LOOP") &&
         environment.value(QStringLiteral("PELORIN_UI_GL")) != QLatin1String("1");
}

}  // namespace pelorin::ui
