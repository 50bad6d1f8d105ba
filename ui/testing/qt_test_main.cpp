// The main of the interface's test programs: GoogleTest inside a Qt
// application object on the offscreen platform (unless asked for another), so signals, timers,
// child processes and image drawing work as in the program, without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  // A test that needs a real display runs itself again under Xvfb with
  // PELORIN_TEST_PLATFORM=xcb.
  const QByteArray platform = qgetenv("PELORIN_TEST_PLATFORM");
  qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
  qputenv("QT_QUICK_BACKEND", "software");
  // Settings and runtime files go to folders of this run only.
  QTemporaryDir home;
  for (const char* name : {"config", "cache", "runtime"}) {
    QDir(home.path()).mkdir(QLatin1String(name));
    QFile::setPermissions(home.filePath(QLatin1String(name)),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
  qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toUtf8());
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
