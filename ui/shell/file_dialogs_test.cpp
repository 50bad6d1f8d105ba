// Which file dialog Qt shows decides whether the interface asks before a
// file is replaced.
#include "ui/shell/file_dialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace pelorin::ui {
namespace {

TEST(FileDialogs, PlatformDialogOnlyWhereItsThemeIsInstalled) {
  QTemporaryDir plugins;
  ASSERT_TRUE(QDir(plugins.path()).mkpath(QStringLiteral("platformthemes")));
  QFile gtk(plugins.filePath(QStringLiteral("platformthemes/libqgtk3.so")));
  ASSERT_TRUE(gtk.open(QIODevice::WriteOnly));
  gtk.close();
  struct Case {
    const char* platform;
    const char* request;
    const char* desktop;
    bool expected;
  };
  const Case cases[] = {
      {"xcb", "", "GNOME", true},
      {"wayland", "", "ubuntu:GNOME", true},
      {"xcb", "gtk3", "", true},
      {"xcb", "", "KDE", false},                    // its plugin is not installed
      {"xcb", "xdgdesktopportal", "GNOME", false},  // requested, not installed
      {"xcb", "", "", false},                       // no theme: Qt Quick's dialog
      {"offscreen", "gtk3", "GNOME", false},        // no desktop at all
      {"xcb", "qt5ct:gtk3", "", true},              // the first installed one counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        platformFileDialogExpected(QString::fromLatin1(c.platform), QString::fromLatin1(c.request),
                                   QString::fromLatin1(c.desktop), plugins.path()),
        c.expected)
        << c.platform << " " << c.request << " " << c.desktop;
  }
}

}  // namespace
}  // namespace pelorin::ui
