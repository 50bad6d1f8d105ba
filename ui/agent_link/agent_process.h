#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "core/protocol/build_version.h"

class QThread;

namespace pelorin::ui {

class AgentIO;

// The agent program: the given path, else $PELORIN_AGENT, else the
// installed agent.
QString resolveAgentProgram(const QString& path);

// Supervises the agent child: greets it with "hello", checks the protocol's
// major version, asks for the first whole state, numbers and writes the
// interface's requests, and restarts the agent with a growing delay when it
// ends unasked. Lives on the GUI thread; the child and its I/O belong to an
// AgentIO on the thread "pelorin-agent-io".
class AgentProcess : public QObject {
  Q_OBJECT

 public:
  enum class State { Idle = 0, Starting, Handshaking, Ready, Incompatible, Waiting, Stopping };
  Q_ENUM(State)

  struct Options {
    QString program;
    QStringList arguments;
    // This build's version, which the agent is told in its hello.
    QString clientVersion = QString::fromLatin1(kBuildVersion);
    int protocolMajor = 1;
    int protocolMinor = 7;
    QString language;
    QList<int> restartDelaysMs{2000, 5000, 15000, 60000};
    int stableResetMs = 60000;
    int helloTimeoutMs = 30000;
    int stopGraceMs = 5000;
    bool autoRestart = true;
    qint64 maxLineBytes = 4194304;
    qint64 maxRequestBytes = 4194304;
  };

  explicit AgentProcess(QObject* parent = nullptr);
  ~AgentProcess() override;

  void setOptions(const Options& options) { options_ = options; }
  const Options& options() const { return options_; }
  State state() const { return state_; }
  QString lastError() const { return lastError_; }
  QString incompatibleMessage() const { return incompatibleMessage_; }

  void start();
  void restartNow();
  void requestStop();
  void stop();
  void expectExit();
  // keep: a list member of the reply that comes as a KeptList (AgentIO).
  qint64 sendRequest(const QString& cmd, const QVariantMap& args, const QString& keep = QString());

 signals:
  void stopped();
  void stateChanged(pelorin::ui::AgentProcess::State state);
  void ready(QVariantMap hello);
  void incompatible(QString message);
  void connectionLost(QString reason, bool willRestart);
  void restartScheduled(int delayMs, int attempt);
  void response(qint64 id, bool ok, QVariantMap body);
  void stateDelta(QVariantMap changed, QStringList removed);
  void protocolError(QString code, QString message);
  void stderrLine(QString line);

 private slots:
  void onStarted();
  void onExited(int exitCode, int exitStatus, QString error, bool failedToStart);
  void onResponse(qint64 id, bool ok, QVariantMap body);
  void onStateDelta(QVariantMap changed, QStringList removed);
  void onLinesDropped(int count);
  void onBadLine(QString description);
  void onProtocolError(QString code, QString message);
  void onIoIdle();
  void launch();

 private:
  void setState(State state);
  void createThread();
  qint64 writeRequest(const QString& cmd, const QVariantMap& args, bool isStateRequest,
                      const QString& keep = QString());
  void handleHelloReply(bool ok, const QVariantMap& body);
  void failHandshake();
  void beginStopping();
  void finishStop();

  Options options_;
  State state_ = State::Idle;
  QThread* thread_ = nullptr;
  AgentIO* io_ = nullptr;
  QTimer restartTimer_;
  QTimer stableTimer_;
  QTimer helloTimer_;
  qint64 nextId_ = 1;
  qint64 helloId_ = 0;
  qint64 stateRequestId_ = 0;
  int attempts_ = 0;
  bool stopping_ = false;
  bool noRestart_ = false;
  QString lastError_;
  QString pendingFailure_;
  QString incompatibleMessage_;
  QVariantMap helloReply_;
  QHash<qint64, qint64> pending_;
};

}  // namespace pelorin::ui
