/*
 * Checks the platform and renderer choices against made-up environments, without touching the real
 * one. Each case starts from one GNOME Wayland session with XWayland and changes a few variables,
 * so a failure points at the variable that was changed.
 */
#include "ui/shell/platform_environment.h"

#include <gtest/gtest.h>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// A later pair replaces an earlier one of the same name, which is what lets a case override the
// base session by appending to it.
QProcessEnvironment environmentOf(const QList<std::pair<QString, QString>>& variables) {
  QProcessEnvironment environment;
  for (const auto& [name, value] : variables) environment.insert(name, value);
  return environment;
}

const QList<std::pair<QString, QString>> kGnomeWayland{
    {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DISPLAY", ":0"}};

TEST(PlatformEnvironment, ChoosesXWaylandOnlyWhereItHelps) {
  struct Case {
    const char* name;
    QList<std::pair<QString, QString>> extra;
    QByteArray features;
    QString platform;
  };
  // An empty platform means Qt is left to choose. The lower-case case keeps the session type at
  // x11 and still expects xcb, since WAYLAND_DISPLAY alone marks the session as Wayland.
  const QList<Case> cases{
      {"gnome wayland", {}, "@as []", "xcb;wayland"},
      {"fractional scaling", {}, "['scale-monitor-framebuffer']", ""},
      {"platform chosen", {{"QT_QPA_PLATFORM", "wayland"}}, "", ""},
      {"native wayland wanted", {{"PELORIN_UI_WAYLAND", "1"}}, "", ""},
      {"other value of the switch", {{"PELORIN_UI_WAYLAND", "yes"}}, "", "xcb;wayland"},
      {"no xwayland", {{"DISPLAY", ""}}, "", ""},
      {"kde", {{"XDG_CURRENT_DESKTOP", "KDE"}}, "", ""},
      {"lower-case gnome by display",
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "w-0"}, {"XDG_CURRENT_DESKTOP", "gnome"}},
       "",
       "xcb;wayland"},
      {"x11 session", {{"XDG_SESSION_TYPE", "x11"}}, "", ""},
  };
  for (const Case& c : cases) {
    QList<std::pair<QString, QString>> variables = kGnomeWayland;
    // Appended after the base values so that they win: {"DISPLAY", ""} replaces ":0" and so
    // removes XWayland.
    variables.append(c.extra);
    EXPECT_EQ(chooseQpaPlatform(environmentOf(variables), c.features), c.platform) << c.name;
  }
}

TEST(PlatformEnvironment, SoftwareRenderingOnXcbInsideGnomeWayland) {
  EXPECT_TRUE(wantsSoftwareRendering("xcb", environmentOf(kGnomeWayland)));
  EXPECT_FALSE(wantsSoftwareRendering("wayland", environmentOf(kGnomeWayland)));
  // Each pair on its own must turn software rendering off, even QT_QUICK_BACKEND=software, because
  // any explicit backend is left as it is.
  for (const auto& choice : QList<std::pair<QString, QString>>{{"PELORIN_UI_GL", "1"},
                                                               {"QSG_RHI_BACKEND", "opengl"},
                                                               {"QT_QUICK_BACKEND", "software"},
                                                               {"XDG_CURRENT_DESKTOP", "KDE"}}) {
    QList<std::pair<QString, QString>> variables = kGnomeWayland;
    variables.append(choice);
    EXPECT_FALSE(wantsSoftwareRendering("xcb", environmentOf(variables)))
        << choice.first.toStdString();
  }
}

}  // namespace
}  // namespace pelorin::ui
