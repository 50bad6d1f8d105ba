#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include "ui/agent_link/line_buffer.h"

namespace pelorin::ui {

// Owns the agent child process on the thread "pelorin-agent-io": starts it,
// writes request lines, cuts its output into JSON messages and its error
// stream into text lines, and stops it in order. It decides nothing: the
// supervisor drives it through queued slot calls and hears back through
// its signals.
class AgentIO : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kStderrLineLimit = 65536;

  explicit AgentIO(qint64 maxLineBytes, QObject* parent = nullptr);

  // Handles one complete line of the agent's output (as the output drain
  // does for each line it cuts).
  void handleLine(const QByteArray& line);

 signals:
  void started();
  void exited(int exitCode, int exitStatus, QString error, bool failedToStart);
  void idle();
  void stderrLine(QString line);
  void response(qint64 id, bool ok, QVariantMap body);
  void stateDelta(QVariantMap changed, QStringList removed);
  void protocolError(QString code, QString message);
  void linesDropped(int count);
  void badLine(QString description);

 public slots:
  void launch(QString program, QStringList arguments);
  void writeLine(QByteArray line);
  void setStateRequestId(qint64 id);
  // The reply to request `id` hands its list member `name` over as a
  // KeptList (the entries with a digest of each) instead of a list.
  void keepList(qint64 id, QString name);
  void closeInput();
  void shutdown(int graceMs);
  void shutdownAndQuit(int graceMs);

 private slots:
  void drainStdout();
  void drainStderr();
  void onFinished(int exitCode, QProcess::ExitStatus status);

 private:
  void emitStateEvent(const QJsonObject& data);
  bool running() const;

  QPointer<QProcess> process_;
  LineBuffer stdoutBuffer_;
  LineBuffer stderrBuffer_{kStderrLineLimit};
  QJsonObject lastState_;
  // lastState_'s members as handed out, so that an array's unchanged
  // elements are handed out again as the same (shared) values.
  QVariantMap lastValues_;
  qint64 stateRequestId_ = 0;
  QHash<qint64, QString> keptLists_;
};

}  // namespace pelorin::ui
