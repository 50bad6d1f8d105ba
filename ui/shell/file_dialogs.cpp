/*
 * Predicts whether a native file dialog will appear by turning the theme request or desktop name
 * into candidate themes, then looking for a matching plugin file on disk. The overload without
 * arguments supplies this process's platform, environment and Qt plugin directory; the other takes
 * them as parameters, so it can be run against a made-up directory.
 */
#include "ui/shell/file_dialogs.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QStringList>

namespace pelorin::ui {
namespace {

// Themes that bring the desktop's file dialog, with their plugin's file.
struct NativeTheme {
  const char* name;
  const char* plugin;
};
constexpr NativeTheme kNativeThemes[] = {
    {"gtk3", "libqgtk3.so"},
    {"xdgdesktopportal", "libqxdgdesktopportal.so"},
    {"flatpak", "libqxdgdesktopportal.so"},
    {"snap", "libqxdgdesktopportal.so"},
    {"kde", "KDEPlasmaPlatformTheme6.so"},
};

QStringList themesFor(const QString& themeRequest, const QString& currentDesktop) {
  // A request replaces the desktop's choice entirely: "qt5ct:gtk3" gives both names in order,
  // whatever the desktop is.
  if (!themeRequest.isEmpty()) return themeRequest.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  const QString desktop = currentDesktop.toUpper();
  if (desktop.contains(QLatin1String("KDE"))) return {QStringLiteral("kde")};
  for (const char* gtkDesktop :
       {"GNOME", "UNITY", "CINNAMON", "MATE", "XFCE", "BUDGIE", "PANTHEON"}) {
    // Matches by substring after upper-casing, so "ubuntu:GNOME" gives gtk3.
    if (desktop.contains(QLatin1String(gtkDesktop))) return {QStringLiteral("gtk3")};
  }
  return {};
}

}  // namespace

bool platformFileDialogExpected(const QString& platformName, const QString& themeRequest,
                                const QString& currentDesktop, const QString& pluginDir) {
  if (platformName != QLatin1String("xcb") && platformName != QLatin1String("wayland")) {
    return false;
  }
  for (const QString& theme : themesFor(themeRequest, currentDesktop)) {
    for (const NativeTheme& native : kNativeThemes) {
      // A theme absent from the table, such as qt5ct, matches no row and the next candidate is
      // tried.
      if (theme != QLatin1String(native.name)) continue;
      const QString plugin =
          pluginDir + QStringLiteral("/platformthemes/") + QString::fromLatin1(native.plugin);
      if (QFileInfo(plugin).isFile()) return true;
    }
  }
  return false;
}

bool platformFileDialogExpected() {
  return platformFileDialogExpected(
      QGuiApplication::platformName(), qEnvironmentVariable("QT_QPA_PLATFORMTHEME"),
      qEnvironmentVariable("XDG_CURRENT_DESKTOP"), QLibraryInfo::path(QLibraryInfo::PluginsPath));
}

}  // namespace pelorin::ui
