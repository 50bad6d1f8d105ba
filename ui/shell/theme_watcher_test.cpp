#include "ui/shell/theme_watcher.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// A private session bus: dbus-daemon started for the test and stopped by
// its own id.
class PrivateBus {
 public:
  PrivateBus() {
    // "--nofork" keeps the daemon as this object's own child, so that kill() reaches it;
    // "--print-address" makes it write the address to connect to as a line on its output.
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    // Without an answer in 10 s the address stays empty and connections made from it are not
    // connected, which the first portal test asserts on.
    if (daemon_.waitForReadyRead(10000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    // Qt keeps named connections in a table for the whole process, so they are dropped by name,
    // and before the daemon they talk to is killed.
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  // The name must be new in the process: for a name already in use Qt returns the existing
  // connection, whatever the address.
  QDBusConnection connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

// Stands for the desktop portal's settings interface.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit FakePortal(uint scheme) : scheme_(scheme) {}
  void change(uint scheme) {
    scheme_ = scheme;
    emit SettingChanged("org.freedesktop.appearance", "color-scheme",
                        QDBusVariant(QVariant::fromValue(scheme)));
  }

 public slots:
  QDBusVariant Read(const QString&, const QString&) {
    // Wrapped twice, a variant inside a variant, while change() wraps once. The test thus takes
    // schemeOf through both depths.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_))));
  }

 signals:
  void SettingChanged(QString ns, QString key, QDBusVariant value);

 private:
  uint scheme_;
};

// Replacing the application palette also sends the change event that a watcher's event filter
// waits for, so dark() can be checked straight after this call.
void setWindowColor(const QColor& color) {
  QPalette palette = QGuiApplication::palette();
  palette.setColor(QPalette::Window, color);
  QGuiApplication::setPalette(palette);
}

TEST(ThemeWatcher, PortalDecidesInAutoButNotOverAChoice) {
  PrivateBus bus;
  QDBusConnection portalSide = bus.connect("portal");
  QDBusConnection appSide = bus.connect("app");
  ASSERT_TRUE(portalSide.isConnected());
  FakePortal portal(1);
  ASSERT_TRUE(portalSide.registerObject(
      "/org/freedesktop/portal/desktop", &portal,
      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  ASSERT_TRUE(portalSide.registerService("org.freedesktop.portal.Desktop"));
  // A light window: if the automatic watcher turns dark, only the portal's 1 can be the cause.
  setWindowColor(QColor("#FCFCFC"));

  ThemeWatcher chosen(nullptr);
  chosen.setMode("light");
  chosen.watchPortal(appSide, "org.freedesktop.portal.Desktop");
  ThemeWatcher automatic(nullptr);
  automatic.watchPortal(appSide, "org.freedesktop.portal.Desktop");
  // Waits for the portal's answer to arrive before looking at dark(); otherwise the check would
  // pass simply because nothing had come yet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.portalScheme() == 1; }, 5000));
  EXPECT_FALSE(chosen.dark());
  ASSERT_TRUE(QTest::qWaitFor([&] { return automatic.portalScheme() == 1; }, 5000));
  EXPECT_TRUE(automatic.dark());

  // Both signals write to one list, which shows their order as two separate spies would not.
  QStringList order;
  QObject::connect(&automatic, &ThemeWatcher::portalSchemeChanged, [&] { order.append("scheme"); });
  QObject::connect(&automatic, &ThemeWatcher::darkChanged, [&] { order.append("dark"); });
  portal.change(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return automatic.portalScheme() == 2; }, 5000));
  EXPECT_EQ(order, (QStringList{"scheme", "dark"}));
  EXPECT_FALSE(automatic.dark());
}

// Global because a Qt message handler is a plain function and cannot capture a local list.
QStringList logged;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  logged.append(message);
}

TEST(ThemeWatcher, NoPortalIsLoggedAndThePaletteDecides) {
  PrivateBus bus;
  QDBusConnection appSide = bus.connect("app-alone");
  // Its lightness is 39, well under the limit of 127, so the palette alone gives dark.
  setWindowColor(QColor("#272727"));
  ThemeWatcher watcher(nullptr);
  logged.clear();
  const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
  watcher.watchPortal(appSide, "org.freedesktop.portal.Desktop");
  // Waits longer than the 5 s limit of the portal call, so an answer that fails by timeout is
  // still seen.
  const bool seen =
      QTest::qWaitFor([&] { return !logged.filter("портал темы недоступен:").isEmpty(); }, 6000);
  // The old handler returns before the expectations, so that later messages are no longer
  // collected.
  qInstallMessageHandler(previous);
  EXPECT_TRUE(seen);
  // Still the starting value: a failed call must not pass for the answer "no preference", which is
  // 0.
  EXPECT_EQ(watcher.portalScheme(), -1);
  EXPECT_TRUE(watcher.dark());
}

TEST(ThemeWatcher, ModesAndPalette) {
  setWindowColor(QColor("#FCFCFC"));
  qputenv("PELORIN_THEME", "dark");
  {
    ThemeWatcher watcher(nullptr);
    EXPECT_TRUE(watcher.dark());
    EXPECT_EQ(watcher.mode(), "dark");
    QSignalSpy modeChanged(&watcher, &ThemeWatcher::modeChanged);
    watcher.setMode("auto");  // the option comes after the environment
    EXPECT_EQ(watcher.mode(), "auto");
    EXPECT_FALSE(watcher.dark());
    watcher.setMode("");
    // Only the step from "dark" to "auto" counts; the empty mode means "auto" again and changes
    // nothing.
    EXPECT_EQ(modeChanged.size(), 1);
  }
  // The variable is matched exactly, so "Dark" with a capital has no effect.
  for (const char* ignored : {"Dark", "auto"}) {
    qputenv("PELORIN_THEME", ignored);
    ThemeWatcher watcher(nullptr);
    EXPECT_EQ(watcher.mode(), "auto");
  }
  qunsetenv("PELORIN_THEME");

  ThemeWatcher watcher(nullptr);
  QSignalSpy darkChanged(&watcher, &ThemeWatcher::darkChanged);
  // Both sides of the limit: the watcher starts light under #FCFCFC, 127 turns it dark and 128
  // light again, which makes two signals.
  setWindowColor(QColor::fromHsl(0, 0, 127));
  EXPECT_TRUE(watcher.dark());
  setWindowColor(QColor::fromHsl(0, 0, 128));
  EXPECT_FALSE(watcher.dark());
  EXPECT_EQ(darkChanged.size(), 2);
}

TEST(ThemeWatcher, SchemeValues) {
  EXPECT_EQ(ThemeWatcher::schemeOf(QVariant::fromValue(QDBusVariant(QVariant(1u)))), 1);
  EXPECT_EQ(ThemeWatcher::schemeOf(QVariant(2)), 2);
  // Outside 0 to 2, not a number, or no value at all: each counts as no preference.
  for (const QVariant& bad : {QVariant(3), QVariant(-1), QVariant("dark"), QVariant()}) {
    EXPECT_EQ(ThemeWatcher::schemeOf(bad), 0);
  }
}

// A stand-in `gsettings` first on PATH: it writes its arguments to a file
// and prints the text it was given, then ends with the code it was given
// (below 0: never ends by itself).
class FakeGsettings {
 public:
  FakeGsettings() : savedPath_(qgetenv("PATH")) {
    QFile script(dir_.filePath("gsettings"));
    script.open(QIODevice::WriteOnly);
    // Output comes before the exit or the hang, so even a failing run has printed a name that must
    // not be used. "exec" turns the shell itself into the sleep, and killing the process leaves no
    // child behind.
    script.write(
        "#!/bin/sh\n"
        "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/asked\"\n"
        "cat \"$(dirname \"$0\")/output\"\n"
        "[ \"$(cat \"$(dirname \"$0\")/code\")\" = hang ] && exec sleep 60\n"
        "exit \"$(cat \"$(dirname \"$0\")/code\")\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Put in front rather than in place of the old PATH, because the script itself needs cat and
    // dirname from there.
    qputenv("PATH", dir_.path().toUtf8() + ':' + savedPath_);
  }
  ~FakeGsettings() { qputenv("PATH", savedPath_); }
  void answer(const QByteArray& output, int code = 0) {
    write("output", output);
    write("code", code < 0 ? QByteArray("hang") : QByteArray::number(code));
    // Forgets earlier runs, so asked() reports only those since this answer was set.
    QFile::remove(dir_.filePath("asked"));
  }
  // The argument lines of every run, in order.
  QStringList asked() const {
    QFile file(dir_.filePath("asked"));
    // The script creates the file on its first run; when it is missing, gsettings was not called.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

 private:
  void write(const char* name, const QByteArray& content) {
    QFile file(dir_.filePath(name));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
  }
  QTemporaryDir dir_;
  QByteArray savedPath_;
};

// Puts an environment variable back as it was, set or not.
class SavedVariable {
 public:
  // Whether the variable was set is kept apart from its value, because qgetenv returns an empty
  // array both for an unset and for an empty one.
  explicit SavedVariable(const char* name)
      : name_(name), set_(qEnvironmentVariableIsSet(name)), value_(qgetenv(name)) {}
  ~SavedVariable() {
    if (set_) {
      qputenv(name_, value_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  bool set_;
  QByteArray value_;
};

// One desktop session and the outcome expected of it. A negative code makes the script hang.
struct IconThemeCase {
  const char* tag;
  const char* desktop;
  const char* platformTheme;
  QByteArray output;
  int code;
  const char* asked;  // the argument line, or empty for no run
  const char* result;
};

// Rows with an empty argument line must return before gsettings is started; rows with a line but
// no result start it and then reject its answer. An empty platform theme counts as not set.
const IconThemeCase kIconThemeCases[] = {
    {"ubuntu session", "ubuntu:GNOME", "", "'Yaru'\n", 0,
     "get org.gnome.desktop.interface icon-theme", "Yaru"},
    {"cinnamon", "X-Cinnamon", "", "'Mint-Y'\n", 0, "get org.cinnamon.desktop.interface icon-theme",
     "Mint-Y"},
    {"mate", "MATE", "", "\"menta\"\n", 0, "get org.mate.interface icon-theme", "menta"},
    {"first known part decides", "XFCE:Budgie:X-Cinnamon", "", "'Pop'", 0,
     "get org.gnome.desktop.interface icon-theme", "Pop"},
    {"empty parts dropped", "::pantheon:", "", "'elementary'", 0,
     "get org.gnome.desktop.interface icon-theme", "elementary"},
    {"kde", "KDE", "", "'breeze'", 0, "", ""},
    {"kde in a list in any case", "GNOME:kDe", "", "'breeze'", 0, "", ""},
    {"xfce", "XFCE", "", "'elementary'", 0, "", ""},
    {"no desktop", "", "", "'Yaru'", 0, "", ""},
    {"platform theme set", "GNOME", "gtk3", "'Yaru'", 0, "", ""},
    {"two quotes", "GNOME", "", "''\n", 0, "get org.gnome.desktop.interface icon-theme", ""},
    {"unquoted", "GNOME", "", "Yaru\n", 0, "get org.gnome.desktop.interface icon-theme", ""},
    {"quotes differ", "GNOME", "", "'Yaru\"", 0, "get org.gnome.desktop.interface icon-theme", ""},
    {"nothing printed", "GNOME", "", "", 0, "get org.gnome.desktop.interface icon-theme", ""},
    {"failed", "GNOME", "", "'Yaru'", 1, "get org.gnome.desktop.interface icon-theme", ""},
    {"never finishes", "GNOME", "", "'Yaru'", -1, "get org.gnome.desktop.interface icon-theme", ""},
    {"already the theme", "GNOME", "", "'before'", 0, "get org.gnome.desktop.interface icon-theme",
     ""},
};

TEST(DesktopIconTheme, AsksTheDesktopsSchemaAndTakesAQuotedName) {
  FakeGsettings gsettings;
  const SavedVariable desktop("XDG_CURRENT_DESKTOP");
  const SavedVariable platformTheme("QT_QPA_PLATFORMTHEME");
  const QString savedTheme = QIcon::themeName();
  for (const IconThemeCase& c : kIconThemeCases) {
    SCOPED_TRACE(c.tag);
    gsettings.answer(c.output, c.code);
    qputenv("XDG_CURRENT_DESKTOP", c.desktop);
    qputenv("QT_QPA_PLATFORMTHEME", c.platformTheme);
    // A known starting theme for each row: it makes the "already the theme" row work, and in rows
    // without a result it must still be there at the end.
    QIcon::setThemeName("before");
    EXPECT_EQ(applyDesktopIconTheme(), c.result);
    // Compares the complete list of runs, so a second call to gsettings would fail the row too.
    EXPECT_EQ(gsettings.asked(), *c.asked ? QStringList{c.asked} : QStringList{});
    EXPECT_EQ(QIcon::themeName(), *c.result ? QString(c.result) : QString("before"));
  }
  QIcon::setThemeName(savedTheme);
}

}  // namespace
}  // namespace pelorin::ui

#include "theme_watcher_test.moc"
