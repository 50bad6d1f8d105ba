#pragma once

// A private session bus and the stand-in StatusNotifier watcher for the
// interface's tray tests (header only: the interface's tests do not link the
// rest of the lab). Both processes are started and ended by the test that
// owns these objects.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QVariantList>

namespace pelorin::testlab {

// The stand-in watcher beside the fake agent in testlab/programs.
inline QString fakeWatcherScript() {
  return QFileInfo(QStringLiteral(PELORIN_FAKE_AGENT))
      .dir()
      .filePath(QStringLiteral("fake_status_notifier_watcher.py"));
}

// Why the tray's bus tests cannot run here (empty when they can): the bus
// daemon, python3 with its D-Bus and GLib modules, and with `withDisplay`
// xvfb-run and xauth.
inline QString trayBusShortfall(bool withDisplay) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
    return QStringLiteral("dbus-daemon is missing (package dbus-daemon)");
  }
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral("import dbus, dbus.mainloop.glib; "
                                                     "from gi.repository import GLib")});
  if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit ||
      python.exitCode() != 0) {
    return QStringLiteral("python3 cannot import dbus and gi (packages python3-dbus, python3-gi)");
  }
  if (withDisplay) {
    for (const char* tool : {"xvfb-run", "Xvfb", "xauth"}) {
      if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
        return QStringLiteral("%1 is missing (packages xvfb, xauth)").arg(QLatin1String(tool));
      }
    }
  }
  return {};
}

// A dbus-daemon of its own, ended with this object.
class PrivateBus {
 public:
  ~PrivateBus() {
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      if (!daemon_.waitForFinished(5000)) daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }

  bool start() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start();
    if (!daemon_.waitForStarted(10000)) {
      error_ = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
      return false;
    }
    while (!daemon_.canReadLine()) {
      if (!daemon_.waitForReadyRead(10000)) {
        error_ = QStringLiteral("dbus-daemon printed no address: ") +
                 QString::fromLocal8Bit(daemon_.readAllStandardError());
        return false;
      }
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return !address_.isEmpty();
  }

  QString address() const { return address_; }
  QString error() const { return error_; }

 private:
  QProcess daemon_;
  QString address_;
  QString error_;
};

// The stand-in watcher on a bus; its control interface through `control`.
class FakeWatcher {
 public:
  ~FakeWatcher() {
    stop();
    if (connected_) QDBusConnection::disconnectFromBus(connectionName());
  }

  bool start(const QString& address, bool host) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    process_.setProcessEnvironment(env);
    QStringList arguments{fakeWatcherScript()};
    if (host) arguments << QStringLiteral("--host");
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("/usr/bin/python3"), arguments);
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(30000)) {
        error_ = QStringLiteral("the fake watcher did not start: ") +
                 QString::fromLocal8Bit(process_.readAllStandardError());
        return false;
      }
    }
    if (process_.readLine().trimmed() != "ready") {
      error_ = QStringLiteral("the fake watcher did not say ready");
      return false;
    }
    address_ = address;
    return true;
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

  // A blocking call of the control interface (the watcher is another
  // process, so this never waits on this process's own event loop).
  QDBusMessage control(const QString& method, const QVariantList& arguments = {}) {
    if (!connected_) {
      QDBusConnection::connectToBus(address_, connectionName());
      connected_ = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.pelorin.test.FakeWatcher"), method);
    call.setArguments(arguments);
    return QDBusConnection(connectionName()).call(call, QDBus::Block, 20000);
  }

  // Host questions asked and answered so far.
  QList<int> counts() {
    const QDBusMessage reply = control(QStringLiteral("Counts"));
    if (reply.arguments().size() != 2) return {};
    return {reply.arguments()[0].toInt(), reply.arguments()[1].toInt()};
  }

  QString error() const { return error_; }

 private:
  QString connectionName() const {
    return QStringLiteral("fake-watcher-control-%1").arg(quintptr(this));
  }

  QProcess process_;
  QString address_;
  QString error_;
  bool connected_ = false;
};

}  // namespace pelorin::testlab
