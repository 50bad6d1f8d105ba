#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace pelorin::ui {

// Keeps pelorin-ui to one process per user: the first takes a lock file and
// listens on a local socket beside it; a later start hands it "show" and
// ends. Lock and socket live only in the user's own runtime directory, or
// else in a private folder of the user's cache directory: never in a
// folder another user could have made first.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The longest line a client may send; a longer one drops the connection.
  static constexpr qsizetype kMaxLineBytes = 4096;

  // `directory` empty: the runtime directory, else the cache folder.
  explicit SingleInstance(const QString& baseName = QStringLiteral("pelorin-ui"),
                          const QString& directory = QString(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process goes on as the one interface; false only when
  // another live instance holds the lock.
  bool tryAcquire();
  // Sends one line to the running instance; true when it was written in time.
  bool sendMessage(const QByteArray& message, int timeoutMs);

  QString lockFilePath() const { return lockFilePath_; }
  QString serverName() const { return serverName_; }

 signals:
  void messageReceived(QByteArray message);
  void showRequested();

 private:
  void serveConnection();

  QString lockFilePath_;
  QString serverName_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  bool acquired_ = false;
};

}  // namespace pelorin::ui
