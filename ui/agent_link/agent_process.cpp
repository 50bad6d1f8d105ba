/*
 * Supervises the agent from the owner's thread while an AgentIO on a worker thread does the
 * reading and writing. A run goes from launch through onStarted, which sends hello, to
 * handleHelloReply, which makes the link Ready or Incompatible; onExited then settles whether and
 * when to launch again. Calls to the worker are queued and run in the order they were posted, and
 * its signals come back the same way, so handlers check stopping_ for news that arrives late. Both
 * ways of stopping end in finishStop.
 */
#include "ui/agent_link/agent_process.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "ui/agent_link/agent_io.h"
#include "ui/agent_link/agent_log.h"

namespace pelorin::ui {

QString resolveAgentProgram(const QString& path) {
  if (!path.isEmpty()) return path;
  const QString fromEnvironment = qEnvironmentVariable("PELORIN_AGENT");
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  return QStringLiteral("/usr/lib/pelorin/pelorin-agent");
}

AgentProcess::AgentProcess(QObject* parent) : QObject(parent) {
  for (QTimer* timer : {&restartTimer_, &stableTimer_, &helloTimer_}) timer->setSingleShot(true);
  connect(&restartTimer_, &QTimer::timeout, this, &AgentProcess::launch);
  // The count is reset only after the link has stayed up for stableResetMs, so an agent that keeps
  // dying soon after its handshake still moves along the delay list.
  connect(&stableTimer_, &QTimer::timeout, this, [this] { attempts_ = 0; });
  connect(&helloTimer_, &QTimer::timeout, this, [this] {
    if (state_ == State::Handshaking) failHandshake();
  });
}

AgentProcess::~AgentProcess() {
  // Blocks until the I/O thread has ended; it must not outlive its owner.
  stop();
}

void AgentProcess::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  emit stateChanged(state);
}

void AgentProcess::start() {
  // Ignored while an agent is starting, running, waiting for a restart or stopping.
  if (state_ != State::Idle && state_ != State::Incompatible) return;
  stopping_ = false;
  noRestart_ = false;
  attempts_ = 0;
  launch();
}

void AgentProcess::launch() {
  if (stopping_) return;
  if (options_.program.isEmpty()) options_.program = resolveAgentProgram(QString());
  // Thread and AgentIO are kept across restarts, so a changed maxLineBytes takes effect only after
  // a full stop.
  if (!thread_) createThread();
  // expectExit() covers one exit only: each launch allows restarts again.
  noRestart_ = false;
  helloId_ = 0;
  stateRequestId_ = 0;
  helloReply_.clear();
  pending_.clear();
  setState(State::Starting);
  qCInfo(lcAgent) << "запускаю агента:" << options_.program << options_.arguments;
  QMetaObject::invokeMethod(io_, "launch", Qt::QueuedConnection, Q_ARG(QString, options_.program),
                            Q_ARG(QStringList, options_.arguments));
}

void AgentProcess::createThread() {
  thread_ = new QThread(this);
  thread_->setObjectName(QStringLiteral("pelorin-agent-io"));
  // Created without a parent, because Qt does not move an object that has one to another thread.
  io_ = new AgentIO(options_.maxLineBytes);
  io_->moveToThread(thread_);
  connect(thread_, &QThread::finished, io_, &QObject::deleteLater);
  connect(io_, &AgentIO::started, this, &AgentProcess::onStarted);
  connect(io_, &AgentIO::exited, this, &AgentProcess::onExited);
  connect(io_, &AgentIO::response, this, &AgentProcess::onResponse);
  connect(io_, &AgentIO::stateDelta, this, &AgentProcess::onStateDelta);
  connect(io_, &AgentIO::protocolError, this, &AgentProcess::onProtocolError);
  connect(io_, &AgentIO::idle, this, &AgentProcess::onIoIdle);
  connect(io_, &AgentIO::linesDropped, this, &AgentProcess::onLinesDropped);
  connect(io_, &AgentIO::badLine, this, &AgentProcess::onBadLine);
  connect(io_, &AgentIO::stderrLine, this, [this](const QString& line) {
    qCInfo(lcAgent) << "[stderr агента]" << line;
    emit stderrLine(line);
  });
  thread_->start();
}

void AgentProcess::onStarted() {
  // This signal is queued and may arrive after stopping has begun.
  if (stopping_) return;
  setState(State::Handshaking);
  helloTimer_.start(options_.helloTimeoutMs);
  QVariantMap args{
      {QStringLiteral("client"), QStringLiteral("pelorin-ui")},
      {QStringLiteral("clientVersion"), options_.clientVersion},
      {QStringLiteral("protocol"), QVariantMap{{QStringLiteral("major"), options_.protocolMajor},
                                               {QStringLiteral("minor"), options_.protocolMinor}}},
  };
  if (!options_.language.isEmpty()) args.insert(QStringLiteral("language"), options_.language);
  // Goes through writeRequest, since sendRequest refuses everything before Ready.
  helloId_ = writeRequest(QStringLiteral("hello"), args, false);
}

qint64 AgentProcess::writeRequest(const QString& cmd, const QVariantMap& args, bool isStateRequest,
                                  const QString& keep) {
  if (!io_) return 0;
  // Ids go on counting across restarts, so a new child does not get an id that a former one had.
  const qint64 id = nextId_++;
  QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("cmd"), cmd}};
  if (!args.isEmpty()) request.insert(QStringLiteral("args"), QJsonObject::fromVariantMap(args));
  QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
  if (line.size() > options_.maxRequestBytes) {
    const QVariantMap body{
        {QStringLiteral("code"), QStringLiteral("tooLarge")},
        {QStringLiteral("message"),
         tr("Слишком большой текст: больше %1 МиБ").arg(options_.maxRequestBytes / 1048576)},
    };
    qCWarning(lcAgent) << "команда" << cmd << "не отправлена: строка" << line.size()
                       << "байт длиннее" << options_.maxRequestBytes;
    // The refusal is queued so that the caller has the returned id before the failed response for
    // it arrives.
    QMetaObject::invokeMethod(
        this, [this, id, body] { onResponse(id, false, body); }, Qt::QueuedConnection);
    return id;
  }
  // The two calls below are posted before the line itself, so AgentIO knows how to treat the reply
  // by the time it comes.
  if (isStateRequest) {
    QMetaObject::invokeMethod(io_, "setStateRequestId", Qt::QueuedConnection, Q_ARG(qint64, id));
  }
  if (!keep.isEmpty()) {
    QMetaObject::invokeMethod(io_, "keepList", Qt::QueuedConnection, Q_ARG(qint64, id),
                              Q_ARG(QString, keep));
  }
  // The length is remembered for onProtocolError, which has to guess which request was too long.
  pending_.insert(id, line.size());
  line.append('\n');
  QMetaObject::invokeMethod(io_, "writeLine", Qt::QueuedConnection, Q_ARG(QByteArray, line));
  return id;
}

// Returns 0 when nothing was sent.
qint64 AgentProcess::sendRequest(const QString& cmd, const QVariantMap& args, const QString& keep) {
  if (state_ != State::Ready) return 0;
  return writeRequest(cmd, args, false, keep);
}

void AgentProcess::onResponse(qint64 id, bool ok, QVariantMap body) {
  pending_.remove(id);
  if (stopping_) return;
  if (helloId_ != 0 && helloId_ == id) {
    helloId_ = 0;
    // With a failure pending, the handshake has already timed out and the child is being shut
    // down, so a late hello reply must not make the link Ready.
    if (pendingFailure_.isEmpty()) handleHelloReply(ok, body);
    return;
  }
  if (stateRequestId_ != 0 && stateRequestId_ == id) {
    // The content of this reply has already gone out as a state delta, so it is not forwarded.
    stateRequestId_ = 0;
    return;
  }
  emit response(id, ok, body);
}

void AgentProcess::handleHelloReply(bool ok, const QVariantMap& body) {
  helloTimer_.stop();
  if (ok) {
    // A reply that names no major version counts as compatible, and the minor version is not
    // compared.
    int major = options_.protocolMajor;
    const QVariantMap protocol = body.value(QStringLiteral("protocol")).toMap();
    if (body.contains(QStringLiteral("protocol")) && protocol.contains(QStringLiteral("major"))) {
      major = protocol.value(QStringLiteral("major")).toInt();
    }
    if (major == options_.protocolMajor) {
      helloReply_ = body;
      incompatibleMessage_.clear();
      lastError_.clear();
      // The state is set before ready is emitted, so that a receiver may call sendRequest at once.
      // Requests sent from there are written ahead of the state request.
      setState(State::Ready);
      stableTimer_.start(options_.stableResetMs);
      emit ready(helloReply_);
      stateRequestId_ = writeRequest(QStringLiteral("state"), {}, true);
      return;
    }
    incompatibleMessage_ =
        tr("Агент говорит на протоколе %1.x, интерфейс — на %2.x. Обновите Пелорин.")
            .arg(major)
            .arg(options_.protocolMajor);
  } else {
    incompatibleMessage_ = body.value(QStringLiteral("message")).toString();
    if (incompatibleMessage_.isEmpty()) {
      incompatibleMessage_ =
          tr("Агент отклонил рукопожатие (%1)").arg(body.value(QStringLiteral("code")).toString());
    }
  }
  // Closing the input below should make the agent exit, and onExited must not take that exit for a
  // reason to restart.
  noRestart_ = true;
  setState(State::Incompatible);
  emit incompatible(incompatibleMessage_);
  QMetaObject::invokeMethod(io_, "closeInput", Qt::QueuedConnection);
}

void AgentProcess::failHandshake() {
  const QString text = tr("Агент не ответил на hello за %1 с")
                           .arg(QString::number(options_.helloTimeoutMs / 1000.0));
  lastError_ = text;
  // Nothing is restarted here. The shutdown leads to onExited, which reports this text instead of
  // the exit it caused and then follows the usual restart path.
  pendingFailure_ = text;
  qCWarning(lcAgent).noquote() << text;
  if (io_) QMetaObject::invokeMethod(io_, "shutdown", Qt::QueuedConnection, Q_ARG(int, 200));
}

void AgentProcess::onExited(int exitCode, int exitStatus, QString error, bool failedToStart) {
  if (stopping_) return;
  helloTimer_.stop();
  stableTimer_.stop();
  helloId_ = 0;
  stateRequestId_ = 0;
  // Open requests get no failed response of their own; connectionLost, emitted on each path below,
  // stands for them.
  pending_.clear();

  QString reason;
  // Tested first, because AgentIO also passes exit status 1 for a failed start, which would
  // otherwise read as a crash.
  if (failedToStart) {
    reason = tr("Не удалось запустить агента (%1): %2").arg(options_.program, error);
  } else if (exitStatus == 1) {
    reason = tr("Агент аварийно завершился");
  } else {
    reason = tr("Агент завершился (код %1)").arg(exitCode);
  }
  if (!pendingFailure_.isEmpty()) {
    reason = pendingFailure_;
    pendingFailure_.clear();
  }
  lastError_ = reason;

  if (noRestart_) {
    // An incompatible agent keeps that state after its exit, and the handshake's message is
    // repeated rather than the exit code.
    if (state_ == State::Incompatible) {
      emit connectionLost(incompatibleMessage_, false);
    } else {
      setState(State::Idle);
      emit connectionLost(reason, false);
    }
    return;
  }
  if (state_ == State::Incompatible) {
    emit connectionLost(incompatibleMessage_, false);
    return;
  }
  qCWarning(lcAgent).noquote() << reason;
  if (!options_.autoRestart) {
    setState(State::Idle);
    emit connectionLost(reason, false);
    return;
  }
  const QList<int>& delays = options_.restartDelaysMs;
  // The last delay repeats once the list is used up: with {1000, 2000, 5000}, attempts_ 0, 1 and 2
  // pick these in turn, and 3 picks 5000 again. An empty list gives 2000.
  const int delay =
      delays.isEmpty() ? 2000 : delays.at(qMax(0, qMin(attempts_, int(delays.size()) - 1)));
  ++attempts_;
  setState(State::Waiting);
  emit connectionLost(reason, true);
  emit restartScheduled(delay, attempts_);
  restartTimer_.start(delay);
}

void AgentProcess::onStateDelta(QVariantMap changed, QStringList removed) {
  if (!stopping_) emit stateDelta(changed, removed);
}

void AgentProcess::onLinesDropped(int count) {
  qCWarning(lcAgent) << "строка агента длиннее" << options_.maxLineBytes
                     << "байт отброшена, всего:" << count;
}

void AgentProcess::onBadLine(QString description) {
  qCWarning(lcAgent).noquote() << description;
}

void AgentProcess::onProtocolError(QString code, QString message) {
  emit protocolError(code, message);
  // This error has no id, so the longest open request is taken as the one the agent rejected. On a
  // tie the smallest id wins, which makes the choice independent of the hash order: from lengths
  // 4:100, 5:9000 and 6:9000 it picks 5.
  if (stopping_ || code != QLatin1String("tooLarge") || pending_.isEmpty()) return;
  qint64 chosen = 0;
  qint64 chosenLength = -1;
  for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
    if (it.value() > chosenLength || (it.value() == chosenLength && it.key() < chosen)) {
      chosen = it.key();
      chosenLength = it.value();
    }
  }
  qCWarning(lcAgent) << "агент отбросил слишком длинную строку: запрос" << chosen << "("
                     << chosenLength << "байт) завершается ошибкой";
  // Ends the request as if the agent had answered it, which also covers hello and the state
  // request.
  onResponse(chosen, false,
             QVariantMap{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

void AgentProcess::onIoIdle() {
  // idle also follows ordinary exits, which are ignored here. After stop() it is delivered when
  // thread_ is already null, so finishStop does not run twice.
  if (stopping_ && thread_ && state_ == State::Stopping) finishStop();
}

void AgentProcess::restartNow() {
  if (stopping_) return;
  restartTimer_.stop();
  attempts_ = 0;
  if (state_ == State::Waiting) {
    launch();
  } else if (state_ == State::Idle || state_ == State::Incompatible) {
    // Set directly, without stateChanged, just to let start() pass; listeners next hear of
    // Starting.
    state_ = State::Idle;
    start();
  }
}

void AgentProcess::expectExit() {
  noRestart_ = true;
  stableTimer_.stop();
}

// stopping_ stays set after the stop until start() clears it, so neither restartNow nor a late
// signal launches the agent again.
void AgentProcess::beginStopping() {
  stopping_ = true;
  restartTimer_.stop();
  stableTimer_.stop();
  helloTimer_.stop();
  setState(State::Stopping);
}

void AgentProcess::finishStop() {
  if (thread_) {
    thread_->quit();
    thread_->wait();
    thread_->deleteLater();
    thread_ = nullptr;
    io_ = nullptr;
    // Delivers what the worker posted before it ended while stopping_ still filters it. Left in
    // the queue, an old exited could be taken for the exit of a later run.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  }
  pending_.clear();
  setState(State::Idle);
  // Emitted last, when the state is Idle again, so a receiver may call start() from it.
  emit stopped();
}

void AgentProcess::requestStop() {
  // Idle alone is not enough to return: the thread lives on after an agent that ended without a
  // restart.
  if (state_ == State::Stopping || (state_ == State::Idle && !thread_)) return;
  beginStopping();
  if (!thread_) {
    finishStop();
    return;
  }
  // Returns at once; onIoIdle finishes the stop when the child is gone.
  QMetaObject::invokeMethod(io_, "shutdown", Qt::QueuedConnection,
                            Q_ARG(int, options_.stopGraceMs));
}

void AgentProcess::stop() {
  if (state_ == State::Idle && !thread_) return;
  beginStopping();
  if (thread_) {
    QMetaObject::invokeMethod(io_, "shutdownAndQuit", Qt::QueuedConnection,
                              Q_ARG(int, options_.stopGraceMs));
    // Blocks the caller until shutdownAndQuit has ended the child and the thread's loop, which can
    // take stopGraceMs plus about 4 s.
    thread_->wait();
  }
  finishStop();
}

}  // namespace pelorin::ui
