/*
 * Moves lines between a QProcess child and Qt signals. Output runs from drainStdout through the
 * line buffer to handleLine, which sorts each JSON object into a state event, a reply to an id, or
 * an error without one. State events and the reply to the state request meet in emitStateEvent,
 * which signals only the difference from the last state. launch clears what is remembered of the
 * former child, so setStateRequestId and keepList must come after it and before the reply they
 * concern. When a child ends, exited is emitted first and idle second.
 */
#include "ui/agent_link/agent_io.h"

#include <QCborArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QThread>
#include <QTimer>

#include "ui/agent_link/agent_log.h"
#include "ui/agent_link/reply_list.h"

namespace pelorin::ui {

AgentIO::AgentIO(qint64 maxLineBytes, QObject* parent)
    : QObject(parent), stdoutBuffer_(maxLineBytes) {
  qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
}

// False while the child is still starting, so a line written before started() is discarded.
bool AgentIO::running() const {
  return process_ && process_->state() == QProcess::Running;
}

void AgentIO::launch(QString program, QStringList arguments) {
  // The former process is disconnected first, so its late signals cannot be taken for those of the
  // new child.
  if (process_) {
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
  }
  stdoutBuffer_.reset();
  stderrBuffer_.reset();
  lastState_ = QJsonObject();
  lastValues_.clear();
  stateRequestId_ = 0;
  keptLists_.clear();

  auto* process = new QProcess(this);
  process_ = process;
  process->setProcessChannelMode(QProcess::SeparateChannels);
  connect(process, &QProcess::started, this, &AgentIO::started);
  connect(process, &QProcess::readyReadStandardOutput, this, &AgentIO::drainStdout);
  connect(process, &QProcess::readyReadStandardError, this, &AgentIO::drainStderr);
  connect(process, &QProcess::finished, this, &AgentIO::onFinished);
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    // QProcess emits no finished() after a failed start, so exited and idle are sent from here. A
    // crash does reach finished() and would be reported twice without this return.
    if (error != QProcess::FailedToStart) return;
    emit exited(-1, 1, process->errorString(), true);
    emit idle();
  });
  process->start(program, arguments, QIODevice::ReadWrite);
}

void AgentIO::writeLine(QByteArray line) {
  if (running()) process_->write(line);
}

void AgentIO::setStateRequestId(qint64 id) {
  stateRequestId_ = id;
}

void AgentIO::closeInput() {
  if (running()) process_->closeWriteChannel();
}

void AgentIO::drainStdout() {
  if (!process_) return;
  const QList<QByteArray> lines = stdoutBuffer_.feed(process_->readAllStandardOutput());
  if (const int dropped = stdoutBuffer_.takeDropped(); dropped > 0) emit linesDropped(dropped);
  for (const QByteArray& line : lines) handleLine(line);
}

void AgentIO::drainStderr() {
  if (!process_) return;
  const QList<QByteArray> lines = stderrBuffer_.feed(process_->readAllStandardError());
  stderrBuffer_.takeDropped();
  for (const QByteArray& line : lines) emit stderrLine(QString::fromUtf8(line));
}

void AgentIO::keepList(qint64 id, QString name) {
  keptLists_.insert(id, name);
}

void AgentIO::handleLine(const QByteArray& line) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    const QString reason = parseError.error != QJsonParseError::NoError
                               ? parseError.errorString()
                               : QStringLiteral("не объект");
    emit badLine(QStringLiteral("строка агента (%1 байт) не разобралась как JSON-объект: %2")
                     .arg(line.size())
                     .arg(reason));
    return;
  }
  const QJsonObject message = document.object();
  const QString event = message.value(QLatin1String("event")).toString();
  // A message with an event name is not treated as a reply, even if it has an id. Unknown events,
  // and a state whose data is not an object, are ignored.
  if (!event.isEmpty()) {
    const QJsonValue data = message.value(QLatin1String("data"));
    if (event == QLatin1String("state") && data.isObject()) emitStateEvent(data.toObject());
    return;
  }
  const QJsonValue idValue = message.value(QLatin1String("id"));
  // Only a JSON number counts as an id: with "7", an ok is ignored and an error goes out as
  // protocolError.
  if (!idValue.isDouble()) {
    if (message.contains(QLatin1String("error"))) {
      const QJsonObject error = message.value(QLatin1String("error")).toObject();
      emit protocolError(error.value(QLatin1String("code")).toString(),
                         error.value(QLatin1String("message")).toString());
    }
    return;
  }
  // Ids beyond the signed 64-bit range clamp instead of overflowing.
  const double rawId = idValue.toDouble();
  // The bounds lie just inside the qint64 range (about 9.22e18), because casting a double from
  // beyond it is undefined. Fractions are cut: 7.9 becomes 7.
  const qint64 id = rawId >= 9.2e18    ? Q_INT64_C(9223372036854775807)
                    : rawId <= -9.2e18 ? Q_INT64_C(-9223372036854775807)
                                       : static_cast<qint64>(rawId);
  if (message.contains(QLatin1String("ok"))) {
    const QJsonObject ok = message.value(QLatin1String("ok")).toObject();
    // The state reply is compared like an event, and its delta is emitted before the response.
    if (stateRequestId_ != 0 && stateRequestId_ == id) {
      stateRequestId_ = 0;
      emitStateEvent(ok);
    }
    // take() forgets the entry, so a second reply with the same id hands out a plain list. So does
    // a reply whose named member is not an array.
    const QString keep = keptLists_.take(id);
    const QJsonValue list = keep.isEmpty() ? QJsonValue() : ok.value(keep);
    if (!list.isArray()) {
      emit response(id, true, ok.toVariantMap());
      return;
    }
    // The list is read with a digest of each entry here, off the
    // interface's thread.
    QJsonObject rest = ok;
    rest.remove(keep);
    QVariantMap body = rest.toVariantMap();
    // The call is qualified because the member function keepList hides the free one.
    body.insert(keep, QVariant::fromValue(pelorin::ui::keepList(list.toArray())));
    emit response(id, true, body);
  } else if (message.contains(QLatin1String("error"))) {
    // A failed reply has no list to keep; the entry would otherwise stay until the next launch.
    keptLists_.remove(id);
    emit response(id, false, message.value(QLatin1String("error")).toObject().toVariantMap());
  }
}

namespace {

// `value` as a variant, given the member it replaces (`previous`, handed
// out as `previousValue`): an array's elements that did not change are
// taken over as they were handed out, so the receivers see them unchanged
// at the cost of a pointer comparison and only changed elements are
// converted. `same` tells whether nothing changed at all.
QVariant convertReusing(const QJsonValue& value, const QJsonValue& previous,
                        const QVariant& previousValue, bool& same) {
  const auto* previousList = previousValue.metaType() == QMetaType::fromType<QVariantList>()
                                 ? static_cast<const QVariantList*>(previousValue.constData())
                                 : nullptr;
  if (!value.isArray() || !previous.isArray() || !previousList) {
    same = value == previous;
    return same ? previousValue : value.toVariant();
  }
  const QJsonArray now = value.toArray();
  const QJsonArray before = previous.toArray();
  // Elements are compared as the parser's own values (as a whole array
  // would be), without making JSON objects of them.
  const QCborArray nowValues = QCborArray::fromJsonArray(now);
  const QCborArray beforeValues = QCborArray::fromJsonArray(before);
  // Reuse goes by index, so it needs one variant for each former element.
  if (before.size() != previousList->size()) {
    same = false;
    return value.toVariant();
  }
  // Most states change nothing here: no list is built until an element
  // differs.
  const qsizetype common = qMin(now.size(), before.size());
  qsizetype i = 0;
  while (i < common && nowValues.at(i) == beforeValues.at(i)) ++i;
  // Elements are matched by position, not searched for. From [1,2] to [1,2,3], i stops at 2: two
  // variants are reused and 3 is converted. From [1,2,3] to [1,2], i also reaches 2, and only the
  // size check tells that the list changed.
  same = i == now.size() && now.size() == before.size();
  if (same) return previousValue;
  QVariantList list = previousList->first(i);
  list.reserve(now.size());
  for (; i < now.size(); ++i) {
    const bool kept = i < before.size() && nowValues.at(i) == beforeValues.at(i);
    list.append(kept ? previousList->at(i) : now.at(i).toVariant());
  }
  return QVariant(std::move(list));
}

}  // namespace

void AgentIO::emitStateEvent(const QJsonObject& data) {
  // Each call gets the whole state, so a missing key means removal. After {a,b}, the state {a,c}
  // with an equal a gives changed {c} and removed [b]; an equal state emits nothing.
  QVariantMap changed;
  QStringList removed;
  QVariantMap values;
  for (auto it = data.begin(); it != data.end(); ++it) {
    const QString key = it.key();
    const auto previous = lastState_.constFind(key);
    bool same = false;
    const QVariant value =
        previous == lastState_.constEnd()
            ? it.value().toVariant()
            : convertReusing(it.value(), previous.value(), lastValues_.value(key), same);
    values.insert(key, value);
    if (!same) changed.insert(key, value);
  }
  for (auto it = lastState_.begin(); it != lastState_.end(); ++it) {
    if (!data.contains(it.key())) removed.append(it.key());
  }
  lastState_ = data;
  lastValues_ = std::move(values);
  if (!changed.isEmpty() || !removed.isEmpty()) emit stateDelta(changed, removed);
}

void AgentIO::onFinished(int exitCode, QProcess::ExitStatus status) {
  // What the child wrote before it ended is read first, so its last complete lines are signalled
  // ahead of exited.
  drainStdout();
  drainStderr();
  emit exited(exitCode, status == QProcess::CrashExit ? 1 : 0, QString(), false);
  emit idle();
}

void AgentIO::shutdown(int graceMs) {
  if (!process_ || process_->state() == QProcess::NotRunning) {
    emit idle();
    return;
  }
  process_->closeWriteChannel();
  // The timers hold this child itself, since process_ may point to a newer one by the time they
  // fire. As their context object it also cancels them when it is deleted.
  QProcess* process = process_;
  QTimer::singleShot(graceMs, process, [process, graceMs] {
    if (process->state() == QProcess::NotRunning) return;
    qCWarning(lcAgent) << "агент не завершился за" << graceMs
                       << "мс после закрытия stdin: посылаю SIGTERM";
    process->terminate();
    QTimer::singleShot(2000, process, [process] {
      if (process->state() == QProcess::NotRunning) return;
      qCWarning(lcAgent) << "агент не ответил на SIGTERM: убиваю";
      process->kill();
    });
  });
}

void AgentIO::shutdownAndQuit(int graceMs) {
  // Blocks instead of using timers, because the event loop is about to end. The waits add up to at
  // most graceMs plus 4 s, and finished() is emitted inside them, so exited and idle precede the
  // quit. It must run on the I/O thread, as it quits the thread that calls it.
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->closeWriteChannel();
    if (!process_->waitForFinished(graceMs)) {
      qCWarning(lcAgent) << "агент не завершился за" << graceMs
                         << "мс после закрытия stdin: посылаю SIGTERM";
      process_->terminate();
      if (!process_->waitForFinished(2000)) {
        qCWarning(lcAgent) << "агент не ответил на SIGTERM: убиваю";
        process_->kill();
        process_->waitForFinished(2000);
      }
    }
  }
  QThread::currentThread()->quit();
}

}  // namespace pelorin::ui
