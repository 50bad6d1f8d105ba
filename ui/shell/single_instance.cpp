/*
 * Lets one process per user hold a lock file and listen on a local socket beside it, while a later
 * one can hand it a line of text. The constructor only settles the paths; tryAcquire decides who
 * runs and starts the server, and serveConnection turns received lines into signals. Without a
 * private directory there is neither lock nor socket: tryAcquire then grants every caller and
 * sendMessage returns false.
 */
#include "ui/shell/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "ui/agent_link/agent_log.h"

namespace pelorin::ui {

namespace {

// A directory only this user can write to: an existing directory (not a
// link) owned by the effective user, without group or other write access.
bool isPrivateDirectory(const QString& path) {
  struct stat info {};
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
  // lstat does not follow a link, so a link to a directory fails S_ISDIR. Mode 0755 passes the
  // mask 022, 0775 does not.
  if (lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

// The folder "pelorin-ui" in the user's cache directory, made 0700 and
// checked to be the user's own.
QString privateCacheFolder() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty() || !QDir().mkpath(cache)) return {};
  const QString folder = cache + QStringLiteral("/pelorin-ui");
  const QByteArray encoded = QFile::encodeName(folder);
  // An existing folder is the normal case after the first run; the checks below decide whether it
  // can be used.
  if (mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != geteuid()) {
    return {};
  }
  // A folder left at 0755 has 055 under the mask and is tightened to 0700.
  if ((info.st_mode & 077) != 0 && chmod(encoded.constData(), 0700) != 0) return {};
  return folder;
}

// A directory given by the caller has no fallback: if it is not private the result is empty.
// Otherwise the runtime directory is preferred to the cache.
QString chooseDirectory(const QString& given) {
  if (!given.isEmpty()) return isPrivateDirectory(given) ? given : QString();
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (isPrivateDirectory(runtime)) return runtime;
  return privateCacheFolder();
}

}  // namespace

SingleInstance::SingleInstance(const QString& baseName, const QString& directory, QObject* parent)
    : QObject(parent) {
  const QString chosen = chooseDirectory(directory);
  if (chosen.isEmpty()) {
    qCWarning(lcUi) << "нет безопасного каталога для замка и сокета: работаем без защиты от "
                       "второго экземпляра";
    return;
  }
  lockFilePath_ = chosen + QLatin1Char('/') + baseName + QStringLiteral(".lock");
  serverName_ = chosen + QLatin1Char('/') + baseName + QStringLiteral(".sock");
  lock_ = std::make_unique<QLockFile>(lockFilePath_);
  // Zero means age alone never makes the lock stale; with Qt's default of 30 seconds, a
  // long-running interface could lose it.
  lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  // The socket closes before the lock is released. In the other order a new holder could already
  // be listening on this path when close() removes the socket file.
  if (server_.isListening()) server_.close();
  if (acquired_ && lock_) lock_->unlock();
}

// True means the caller may run, not that the lock is held: it is also returned when locking is
// impossible.
bool SingleInstance::tryAcquire() {
  if (acquired_) return true;
  if (!lock_) {
    acquired_ = true;
    return true;
  }
  if (lock_->tryLock(0)) {
    acquired_ = true;
    // A crash leaves the socket file behind and listen() would then fail. Removing it is right
    // only with the lock held, as otherwise it could belong to a running instance.
    QLocalServer::removeServer(serverName_);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::serveConnection,
            Qt::UniqueConnection);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // Failure here is only logged: the lock still keeps others out, but their messages cannot
    // arrive.
    if (!server_.listen(serverName_)) {
      qCWarning(lcUi) << "не удалось открыть сокет" << serverName_ << server_.errorString();
    }
    return true;
  }
  if (lock_->error() == QLockFile::LockFailedError) {
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock_->getLockInfo(&pid, &host, &application)) {
      qCInfo(lcUi) << "уже работает экземпляр интерфейса, pid" << pid;
    }
    return false;
  }
  // The folder is the user's own, so this is no other user's doing; the
  // agent keeps its own lock, so a second interface cannot harm the data.
  qCWarning(lcUi) << "не удалось взять блокировку" << lockFilePath_ << "код" << lock_->error()
                  << "— работаем без защиты от второго экземпляра";
  acquired_ = true;
  return true;
}

void SingleInstance::serveConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (true) {
        // peek leaves an unfinished line buffered until more data arrives. The extra byte lets a
        // line of exactly kMaxLineBytes still show its newline.
        const qsizetype newline = socket->peek(kMaxLineBytes + 1).indexOf('\n');
        if (newline < 0) {
          // A line that outgrows the limit without ending is no message of
          // ours: the connection is dropped.
          if (socket->bytesAvailable() > kMaxLineBytes) socket->abort();
          return;
        }
        const QByteArray line = socket->read(newline + 1).trimmed();
        if (line.isEmpty()) continue;
        emit messageReceived(line);
        if (line == "show") emit showRequested();
      }
    });
  }
}

bool SingleInstance::sendMessage(const QByteArray& message, int timeoutMs) {
  if (serverName_.isEmpty()) return false;
  // 1500 ms gives five attempts, anything under 600 just one. Retrying covers an instance that has
  // the lock but is not listening yet.
  int attempts = timeoutMs >= 600 ? timeoutMs / 300 : 1;
  while (attempts-- > 0) {
    QLocalSocket socket;
    socket.connectToServer(serverName_, QIODevice::ReadWrite);
    if (!socket.waitForConnected(300)) {
      if (attempts > 0) QThread::msleep(300);
      continue;
    }
    // The newline ends the message for serveConnection, so one inside `message` would split it in
    // two.
    socket.write(message + '\n');
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(500);
    // Tells that the bytes were written, not that the other side acted on them.
    return written;
  }
  return false;
}

}  // namespace pelorin::ui
