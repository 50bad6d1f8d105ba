/*
 * Checks SingleInstance with real lock files, sockets and folders, each test in temporary
 * directories of its own. Two objects in one process play the running interface and a later start:
 * one takes the lock and listens, the other is refused or sends it a line. Both sides share the
 * test's thread, so a message arrives only while qWaitFor or qWait runs the event loop. The last
 * test also changes the process environment, which the default constructor arguments depend on.
 */
#include "ui/shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

TEST(SingleInstance, SecondInstanceIsRefusedAndHandsOverShow) {
  QTemporaryDir dir;
  SingleInstance first("pelorin-ui", dir.path());
  ASSERT_TRUE(first.tryAcquire());
  // Asking again from the holder must still give true; only another instance is refused.
  EXPECT_TRUE(first.tryAcquire());
  EXPECT_EQ(first.lockFilePath(), dir.filePath("pelorin-ui.lock"));
  SingleInstance second("pelorin-ui", dir.path());
  EXPECT_FALSE(second.tryAcquire());
  // A spy records only what is emitted after its creation, so both must exist before the message
  // goes out.
  QSignalSpy shows(&first, &SingleInstance::showRequested);
  QSignalSpy messages(&first, &SingleInstance::messageReceived);
  EXPECT_TRUE(second.sendMessage("show", 3000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows.size() == 1; }, 5000));
  // One "show" line must raise both signals, messageReceived as well as showRequested, and each
  // just once.
  EXPECT_EQ(messages.size(), 1);
}

TEST(SingleInstance, LinesOfAConnection) {
  QTemporaryDir dir;
  SingleInstance first("pelorin-ui", dir.path());
  ASSERT_TRUE(first.tryAcquire());
  QSignalSpy shows(&first, &SingleInstance::showRequested);
  QSignalSpy messages(&first, &SingleInstance::messageReceived);
  QLocalSocket socket;
  socket.connectToServer(first.serverName());
  ASSERT_TRUE(socket.waitForConnected(3000));
  // Seven pieces, five messages: spaces and "\r" are stripped from the two padded "show" lines,
  // the empty line gives nothing and "part" has no line end yet. Only an exact lower-case "show"
  // counts as a request, hence two shows; "SHOW" and "show now" are plain messages.
  socket.write("other\n  show  \nshow\r\nSHOW\nshow now\n\npart");
  socket.flush();
  ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() == 5; }, 5000));
  // Leaves time for a wrong sixth message, from the empty line or from "part", to turn up before
  // the list is compared.
  QTest::qWait(50);
  QStringList received;
  for (const auto& arguments : messages) received.append(arguments.at(0).toString());
  EXPECT_EQ(received, (QStringList{"other", "show", "show", "SHOW", "show now"}));
  EXPECT_EQ(shows.size(), 2);

  // A line past the limit without an end drops the connection.
  socket.write(QByteArray(SingleInstance::kMaxLineBytes + 10, 'x'));
  socket.flush();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
  EXPECT_EQ(messages.size(), 5);
}

TEST(SingleInstance, LockOfADeadProcessIsTakenOver) {
  QTemporaryDir dir;
  QProcess gone;
  gone.start("/bin/true");
  ASSERT_TRUE(gone.waitForFinished(5000));
  // QProcess reports id 0 once the process has ended, so the fallback 999999 is what normally goes
  // into the lock file.
  const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
  QFile lock(dir.filePath("pelorin-ui.lock"));
  ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  // Process id, program name and host name, a line each, as QLockFile writes them. The host must
  // be this machine, because a process id can be checked only on its own host.
  lock.write(QByteArray::number(999999 > deadPid ? 999999 : deadPid) + "\npelorin-ui\n" +
             QSysInfo::machineHostName().toUtf8() + "\n");
  lock.close();
  QFile::link("/nonexistent", dir.filePath("pelorin-ui.sock"));  // an old socket file
  SingleInstance instance("pelorin-ui", dir.path());
  EXPECT_TRUE(instance.tryAcquire());
  SingleInstance second("pelorin-ui", dir.path());
  // Succeeds only if the new instance really listens, despite the dangling link left at the
  // socket's path.
  EXPECT_TRUE(second.sendMessage("show", 300));
}

TEST(SingleInstance, WithoutRuntimeDirectoryUsesAPrivateCacheFolder) {
  QTemporaryDir home;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray cache = qgetenv("XDG_CACHE_HOME");
  qunsetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
  // A folder of that name with loose rights is tightened.
  ASSERT_TRUE(QDir().mkpath(home.filePath("cache/pelorin-ui")));
  // mkpath is subject to the umask, so the loose rights are set explicitly; the later check for
  // 0700 then proves a change.
  chmod(QFile::encodeName(home.filePath("cache/pelorin-ui")).constData(), 0755);
  {
    SingleInstance instance;
    EXPECT_EQ(instance.lockFilePath(), home.filePath("cache/pelorin-ui/pelorin-ui.lock"));
    EXPECT_TRUE(instance.tryAcquire());
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(home.filePath("cache/pelorin-ui")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // A runtime directory others may write to is not used either.
  QTemporaryDir shared;
  // World-writable with the sticky bit, like /tmp: the folder exists and is usable, yet has to be
  // passed over for the cache.
  chmod(QFile::encodeName(shared.path()).constData(), 01777);
  qputenv("XDG_RUNTIME_DIR", shared.path().toUtf8());
  {
    SingleInstance instance;
    EXPECT_TRUE(instance.lockFilePath().startsWith(home.filePath("cache/")));
  }
  qputenv("XDG_RUNTIME_DIR", runtime);
  if (cache.isEmpty()) {
    qunsetenv("XDG_CACHE_HOME");
  } else {
    qputenv("XDG_CACHE_HOME", cache);
  }
}

}  // namespace
}  // namespace pelorin::ui
