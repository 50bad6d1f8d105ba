#include "ui/shell/theme_watcher.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// A private session bus: dbus-daemon started for the test and stopped by
// its own id.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (daemon_.waitForReadyRead(10000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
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
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_))));
  }

 signals:
  void SettingChanged(QString ns, QString key, QDBusVariant value);

 private:
  uint scheme_;
};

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
  setWindowColor(QColor("#FCFCFC"));

  ThemeWatcher chosen(nullptr);
  chosen.setMode("light");
  chosen.watchPortal(appSide, "org.freedesktop.portal.Desktop");
  ThemeWatcher automatic(nullptr);
  automatic.watchPortal(appSide, "org.freedesktop.portal.Desktop");
  ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.portalScheme() == 1; }, 5000));
  EXPECT_FALSE(chosen.dark());
  ASSERT_TRUE(QTest::qWaitFor([&] { return automatic.portalScheme() == 1; }, 5000));
  EXPECT_TRUE(automatic.dark());

  QStringList order;
  QObject::connect(&automatic, &ThemeWatcher::portalSchemeChanged, [&] { order.append("scheme"); });
  QObject::connect(&automatic, &ThemeWatcher::darkChanged, [&] { order.append("dark"); });
  portal.change(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return automatic.portalScheme() == 2; }, 5000));
  EXPECT_EQ(order, (QStringList{"scheme", "dark"}));
  EXPECT_FALSE(automatic.dark());
}

QStringList logged;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  logged.append(message);
}

TEST(ThemeWatcher, NoPortalIsLoggedAndThePaletteDecides) {
  PrivateBus bus;
  QDBusConnection appSide = bus.connect("app-alone");
  setWindowColor(QColor("#272727"));
  ThemeWatcher watcher(nullptr);
  logged.clear();
  const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
  watcher.watchPortal(appSide, "org.freedesktop.portal.Desktop");
  const bool seen =
      QTest::qWaitFor([&] { return !logged.filter("портал темы недоступен:").isEmpty(); }, 6000);
  qInstallMessageHandler(previous);
  EXPECT_TRUE(seen);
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
    EXPECT_EQ(modeChanged.size(), 1);
  }
  for (const char* ignored : {"Dark", "auto"}) {
    qputenv("PELORIN_THEME", ignored);
    ThemeWatcher watcher(nullptr);
    EXPECT_EQ(watcher.mode(), "auto");
  }
  qunsetenv("PELORIN_THEME");

  ThemeWatcher watcher(nullptr);
  QSignalSpy darkChanged(&watcher, &ThemeWatcher::darkChanged);
  setWindowColor(QColor::fromHsl(0, 0, 127));
  EXPECT_TRUE(watcher.dark());
  setWindowColor(QColor::fromHsl(0, 0, 128));
  EXPECT_FALSE(watcher.dark());
  EXPECT_EQ(darkChanged.size(), 2);
}

TEST(ThemeWatcher, SchemeValues) {
  EXPECT_EQ(ThemeWatcher::schemeOf(QVariant::fromValue(QDBusVariant(QVariant(1u)))), 1);
  EXPECT_EQ(ThemeWatcher::schemeOf(QVariant(2)), 2);
  for (const QVariant& bad : {QVariant(3), QVariant(-1), QVariant("dark"), QVariant()}) {
    EXPECT_EQ(ThemeWatcher::schemeOf(bad), 0);
  }
}

}  // namespace
}  // namespace pelorin::ui

#include "theme_watcher_test.moc"
