/*
 * Keeps the interface's side of the link to the agent: commands go out through send(), their
 * replies come back to callbacks, and the agent's state is mirrored in state_ for QML. Signals of
 * process_ drive it: a finished handshake releases the queued commands, a reply or a timer ends a
 * pending one, and a state delta updates the mirror, its list models and the signal of each known
 * key. A switch shows the value asked for, kept in pending_, until the mirrored row agrees, the
 * request fails or the settle time runs out. A lost connection fails the open calls first and
 * empties the mirror afterwards.
 */
#include "ui/agent_link/agent_client.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <algorithm>

#include "ui/agent_link/agent_log.h"
#include "ui/agent_link/reply_list.h"

namespace pelorin::ui {

namespace {

// Shared by create(), instance() and setInstance(). The destructor clears it only if it points to
// the client being destroyed, so another registered client stays in place.
AgentClient* registeredClient = nullptr;

const QStringList& rowRoles() {
  static const QStringList roles{
      QStringLiteral("id"),         QStringLiteral("kind"),         QStringLiteral("title"),
      QStringLiteral("flag"),       QStringLiteral("isOn"),         QStringLiteral("status"),
      QStringLiteral("statusText"), QStringLiteral("tone"),         QStringLiteral("metrics"),
      QStringLiteral("note"),       QStringLiteral("gatewaySilent")};
  return roles;
}

// Uses deleteLater() because the timer may be the one whose timeout signal is running at this
// moment, as when a command's time limit ends in handleResponse().
void retireTimer(QTimer* timer) {
  if (!timer) return;
  timer->stop();
  timer->deleteLater();
}

}  // namespace

AgentClient::AgentClient(QObject* parent)
    : QObject(parent),
      process_(new AgentProcess(this)),
      rows_(new JsonListModel(rowRoles(), QStringLiteral("id"), this)),
      internalRows_(new JsonListModel(rowRoles(), QStringLiteral("id"), this)),
      exitRows_(new JsonListModel(rowRoles(), QStringLiteral("id"), this)),
      notices_(
          new JsonListModel({QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("text")},
                            QStringLiteral("id"), this)) {
  // Limits in milliseconds for commands that differ from kDefaultTimeoutMs; timeoutFor() falls
  // back to that default for a command not listed here.
  timeouts_ = {
      {QStringLiteral("connection.probe"), 120000},
      {QStringLiteral("transfer.export"), 180000},
      {QStringLiteral("transfer.importOpen"), 180000},
      {QStringLiteral("transfer.importConfirm"), 180000},
      {QStringLiteral("edit.open"), 180000},
      {QStringLiteral("edit.save"), 180000},
      {QStringLiteral("edit.retrySecrets"), 180000},
      {QStringLiteral("app.quit"), 5000},
      {QStringLiteral("sync.enable"), 60000},
      {QStringLiteral("sync.acceptCode"), 60000},
      {QStringLiteral("sync.deleteData"), 60000},
      {QStringLiteral("sync.now"), 60000},
  };
  settleTimer_.setSingleShot(true);
  settleTimer_.setInterval(kSettleMs);
  // When this fires, settling is forced: switches whose rows still do not show the asked value
  // give up their pending mark and show the mirrored value again.
  connect(&settleTimer_, &QTimer::timeout, this, [this] { settlePending(true); });
  connect(process_, &AgentProcess::stateChanged, this, &AgentClient::onProcessState);
  connect(process_, &AgentProcess::ready, this, &AgentClient::onReady);
  connect(process_, &AgentProcess::incompatible, this, &AgentClient::onIncompatible);
  connect(process_, &AgentProcess::connectionLost, this, &AgentClient::onConnectionLost);
  connect(process_, &AgentProcess::response, this, &AgentClient::onResponse);
  connect(process_, &AgentProcess::stateDelta, this, &AgentClient::onStateDelta);
  connect(process_, &AgentProcess::stopped, this, &AgentClient::resetToDisconnected);
}

// The signals are disconnected before the stop, so that stopping the process cannot call back into
// an object being destroyed. Callbacks of calls still open are dropped, not run.
AgentClient::~AgentClient() {
  if (registeredClient == this) registeredClient = nullptr;
  process_->disconnect(this);
  process_->stop();
}

// Reuses a client registered earlier through setInstance(). C++ ownership keeps the QML engine
// from deleting an object that registeredClient still points to; each call also replaces the
// engine that wrapScript() falls back to.
AgentClient* AgentClient::create(QQmlEngine*, QJSEngine* jsEngine) {
  if (!registeredClient) registeredClient = new AgentClient(nullptr);
  registeredClient->jsEngine_ = jsEngine;
  QJSEngine::setObjectOwnership(registeredClient, QJSEngine::CppOwnership);
  return registeredClient;
}

AgentClient* AgentClient::instance() {
  return registeredClient;
}

// Takes no ownership: the client registered before is neither deleted nor reset, and a null
// pointer makes the next create() build a new one.
void AgentClient::setInstance(AgentClient* client) {
  registeredClient = client;
}

// The dismissal time applies to notice timers started later; those already running keep their old
// limit.
void AgentClient::setTimings(int settleMs, int noticeDismissMs) {
  settleTimer_.setInterval(settleMs);
  noticeDismissMs_ = noticeDismissMs;
}

void AgentClient::setCommandTimeout(const QString& command, int timeoutMs) {
  timeouts_.insert(command, timeoutMs);
}

// Leaving fixture mode first lets onProcessState() report the states that this start brings.
void AgentClient::start() {
  fixtureApplied_ = false;
  process_->start();
}

void AgentClient::stopAgent() {
  process_->requestStop();
}

// Resets directly instead of relying on the stopped signal, which stopAgent() depends on. If that
// signal also arrives, the second reset finds no calls or state left to clear.
void AgentClient::shutdown() {
  process_->stop();
  resetToDisconnected();
}

QVariantMap AgentClient::makeError(const QString& code, const QString& message) {
  return {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
}

QVariantMap AgentClient::timeoutError(int timeoutMs) const {
  return makeError(QStringLiteral("timeout"),
                   tr("Агент не ответил на команду за %1 с").arg(timeoutMs / 1000));
}

QString AgentClient::noConnectionText() const {
  return tr("Нет связи с агентом");
}

int AgentClient::timeoutFor(const QString& command) const {
  return timeouts_.value(command, kDefaultTimeoutMs);
}

// Folds the process states into the fewer words that the interface knows. Going from Starting to
// Handshaking, for example, keeps "connecting" and its text, so no signal is sent unless the last
// error changed too.
void AgentClient::updateStatus() {
  QString status;
  QString text;
  switch (process_->state()) {
    case AgentProcess::State::Idle:
    case AgentProcess::State::Stopping:
      status = QStringLiteral("stopped");
      break;
    case AgentProcess::State::Starting:
    case AgentProcess::State::Handshaking:
      status = QStringLiteral("connecting");
      text = tr("Связь с агентом…");
      break;
    case AgentProcess::State::Ready:
      status = QStringLiteral("ready");
      break;
    case AgentProcess::State::Incompatible:
      status = QStringLiteral("incompatible");
      text = process_->incompatibleMessage();
      break;
    case AgentProcess::State::Waiting:
      status = QStringLiteral("lost");
      text = noConnectionText();
      break;
  }
  const QString detail = process_->lastError();
  if (status == status_ && text == statusText_ && detail == statusDetail_) return;
  status_ = status;
  statusText_ = text;
  statusDetail_ = detail;
  emit statusChanged();
}

void AgentClient::onProcessState() {
  // A fixture sets the status to "ready" with no regard to the process, so process changes must
  // not overwrite it.
  if (!fixtureApplied_) updateStatus();
}

void AgentClient::request(const QString& command, const QVariantMap& args, ReplyCallback callback,
                          int timeoutMs) {
  // A limit of zero or less means the command's own limit from timeoutFor().
  send(command, args, timeoutMs > 0 ? timeoutMs : timeoutFor(command), std::move(callback));
}

// A command takes one of three routes: it waits in queuedCalls_ while the agent starts or shakes
// hands, fails with "noConnection" when the process hands out no id, or stands in pendingCalls_
// until a reply or its timer ends it. The time limit already runs while it is queued.
void AgentClient::send(const QString& command, const QVariantMap& args, int timeoutMs,
                       ReplyCallback callback, const QString& keep) {
  const AgentProcess::State state = process_->state();
  if (state == AgentProcess::State::Starting || state == AgentProcess::State::Handshaking) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer] { onQueuedTimeout(timer); });
    timer->start(timeoutMs);
    queuedCalls_.append(QueuedCall{command, args, timeoutMs, std::move(callback), timer, keep});
    return;
  }
  const qint64 id = process_->sendRequest(command, args, keep);
  if (id == 0) {
    if (callback) {
      // Answering from the event loop keeps the callback from running before send() has returned,
      // so callers see the same order as with a real reply. With this client as context, nothing
      // runs once it is destroyed.
      QTimer::singleShot(0, this,
                         [callback = std::move(callback),
                          body = makeError(QStringLiteral("noConnection"), noConnectionText())] {
                           callback(false, body);
                         });
    }
    return;
  }
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  // A timeout is delivered as a failed reply under the same id. That removes the entry, so an
  // answer arriving later finds none and is ignored.
  connect(timer, &QTimer::timeout, this, [this, id, command, timeoutMs] {
    qCWarning(lcAgent) << "команда" << command << "не получила ответа за" << timeoutMs << "мс";
    handleResponse(id, false, timeoutError(timeoutMs));
  });
  timer->start(timeoutMs);
  pendingCalls_.insert(id, PendingCall{command, std::move(callback), timer});
}

void AgentClient::onResponse(qint64 id, bool ok, QVariantMap body) {
  handleResponse(id, ok, body);
}

// The entry leaves pendingCalls_ before the callback runs: the callback may send new commands and
// so change the hash, and a second answer with this id must not reach it again.
void AgentClient::handleResponse(qint64 id, bool ok, const QVariantMap& body) {
  const auto it = pendingCalls_.find(id);
  if (it == pendingCalls_.end()) return;
  PendingCall call = std::move(it.value());
  pendingCalls_.erase(it);
  retireTimer(call.timer);
  if (call.callback) call.callback(ok, body);
}

// A queued call has no request id yet, so its timer identifies it.
void AgentClient::onQueuedTimeout(QTimer* timer) {
  const auto it = std::find_if(queuedCalls_.begin(), queuedCalls_.end(),
                               [timer](const QueuedCall& call) { return call.timer == timer; });
  if (it == queuedCalls_.end()) return;
  QueuedCall call = std::move(*it);
  queuedCalls_.erase(it);
  retireTimer(call.timer);
  qCWarning(lcAgent) << "команда" << call.command << "не дождалась рукопожатия с агентом за"
                     << call.timeoutMs << "мс";
  if (call.callback) call.callback(false, timeoutError(call.timeoutMs));
}

void AgentClient::onReady(QVariantMap hello) {
  hello_ = hello;
  capabilities_ = hello.value(QStringLiteral("capabilities")).toStringList();
  emit capabilitiesChanged();
  // A new handshake means a working agent again, so quitApp() may be asked once more.
  quitRequested_ = false;
  // The queue is taken out before the loop, because send() may append to queuedCalls_ while the
  // loop runs.
  QList<QueuedCall> queue = std::move(queuedCalls_);
  queuedCalls_.clear();
  for (QueuedCall& call : queue) {
    // The wait for the handshake counts against the limit: of 30000 ms, 12000 ms spent in the
    // queue leave 18000. A command with less than a second left, say 300 ms, or whose timer has
    // run out still gets 1000 ms to be answered.
    const int remaining = call.timer->isActive() ? call.timer->remainingTime() : 0;
    retireTimer(call.timer);
    send(call.command, call.args, qMax(remaining, 1000), std::move(call.callback), call.keep);
  }
}

// Fails just the commands that waited for the handshake, with the agent's message where it gave
// one.
void AgentClient::onIncompatible(QString message) {
  failQueuedCalls(
      makeError(QStringLiteral("incompatible"), message.isEmpty() ? noConnectionText() : message));
}

void AgentClient::failQueuedCalls(const QVariantMap& body) {
  QList<QueuedCall> queue = std::move(queuedCalls_);
  queuedCalls_.clear();
  for (QueuedCall& call : queue) {
    retireTimer(call.timer);
    if (call.callback) call.callback(false, body);
  }
}

void AgentClient::failAllCalls(const QString& message) {
  const QVariantMap body = makeError(QStringLiteral("noConnection"), message);
  // Works on a copy of the ids, since handleResponse() erases entries and callbacks may add some.
  // An id that was answered in the meantime is skipped there.
  const QList<qint64> ids = pendingCalls_.keys();
  for (const qint64 id : ids) handleResponse(id, false, body);
  failQueuedCalls(body);
}

void AgentClient::clearCapabilities() {
  hello_.clear();
  if (!capabilities_.isEmpty()) {
    capabilities_.clear();
    emit capabilitiesChanged();
  }
}

// Calls fail before the state is cleared, so a switch still waiting for its reply reports
// switchFailed, while one that was only settling is dropped by clearState(). An open gateway
// prompt stays, unlike in resetToDisconnected().
void AgentClient::onConnectionLost(QString, bool) {
  clearCapabilities();
  failAllCalls(noConnectionText());
  clearState();
  updateStatus();
}

void AgentClient::resetToDisconnected() {
  failAllCalls(noConnectionText());
  clearState();
  setGatewayPrompt({});
  clearCapabilities();
  fixtureApplied_ = false;
  updateStatus();
}

QString AgentClient::agentVersion() const {
  return hello_.value(QStringLiteral("agentVersion")).toString();
}

QString AgentClient::platform() const {
  return hello_.value(QStringLiteral("platform")).toString();
}

// Script calls.

AgentClient::ReplyCallback AgentClient::wrapScript(const QJSValue& callback, const QString& keep) {
  // A missing callback becomes an empty function, which the places that answer a call test for
  // before calling.
  if (!callback.isCallable()) return {};
  return [this, callback, keep](bool ok, const QVariantMap& body) {
    // Prefers the engine this object is tied to; the one remembered by create() serves when there
    // is none.
    QJSEngine* engine = qjsEngine(this);
    if (!engine) engine = jsEngine_;
    if (!engine) {
      qCWarning(lcUi) << "Agent.call: нет движка QML, обратный вызов пропущен";
      return;
    }
    QJSValue value;
    // Equals constEnd() for a failure, for no `keep` name and for a name absent from the body; in
    // these cases the whole body is converted as usual.
    const auto kept = ok && !keep.isEmpty() ? body.constFind(keep) : body.constEnd();
    const bool held =
        kept != body.constEnd() && kept->metaType() == QMetaType::fromType<KeptList>();
    if (held ||
        (kept != body.constEnd() && kept->metaType() == QMetaType::fromType<QVariantList>())) {
      // The list stays as read: the script gets an object that holds it.
      QVariantMap rest = body;
      // Taken out of the copy so that toScriptValue() does not convert the list entry by entry.
      // With `keep` set to "items", a body of "items" and "total" reaches the script with a plain
      // "total" and a ReplyList as "items".
      rest.remove(keep);
      value = engine->toScriptValue(rest);
      auto* list = held ? new ReplyList(kept->value<KeptList>()) : new ReplyList(kept->toList());
      // The script's garbage collector frees the list once the script no longer refers to it; no
      // C++ code keeps the pointer.
      QJSEngine::setObjectOwnership(list, QJSEngine::JavaScriptOwnership);
      value.setProperty(keep, engine->newQObject(list));
    } else {
      value = engine->toScriptValue(body);
    }
    QJSValue function = callback;
    // The script callback takes (result, error): the body first and null second on success, null
    // first and the error second on failure.
    const QJSValue result = ok ? function.call({value, QJSValue(QJSValue::NullValue)})
                               : function.call({QJSValue(QJSValue::NullValue), value});
    if (result.isError()) {
      qCWarning(lcUi).noquote() << "Agent.call: исключение в обратном вызове:" << result.toString()
                                << "\n"
                                << result.property(QStringLiteral("stack")).toString();
    }
  };
}

void AgentClient::call(const QString& command, const QVariantMap& args, const QJSValue& callback) {
  send(command, args, timeoutFor(command), wrapScript(callback));
}

void AgentClient::callWithOptions(const QString& command, const QVariantMap& args,
                                  const QVariantMap& options, const QJSValue& callback) {
  // An absent or non-numeric "timeout" reads as 0 and so selects the command's own limit.
  int timeoutMs = options.value(QStringLiteral("timeout")).toInt();
  if (timeoutMs <= 0) timeoutMs = timeoutFor(command);
  const QString keep = options.value(QStringLiteral("keep")).toString();
  send(command, args, timeoutMs, wrapScript(callback, keep), keep);
}

// Switches.

void AgentClient::sendSwitch(const QString& key, const QString& id, bool on, const QString& command,
                             const QVariantMap& args) {
  // From here until the mark is cleared, effectiveOn() answers the asked value and toggle()
  // ignores further clicks on this row.
  pending_.insert(key, on);
  emit pendingChanged();
  send(command, args, timeoutFor(command), [this, key, id](bool ok, const QVariantMap& body) {
    if (!ok) {
      // The mark goes before the signal, so a handler of switchFailed already sees the row's real
      // value.
      clearPending(key);
      emit switchFailed(id, body.value(QStringLiteral("message")).toString());
      return;
    }
    // A successful reply carrying "ask" means that the agent needs a choice first. The switch
    // falls back and the prompt opens; connectGateway() then sends the request again with the
    // choice.
    const QVariantMap ask = body.value(QStringLiteral("ask")).toMap();
    if (!ask.isEmpty()) {
      clearPending(key);
      setGatewayPrompt(ask);
      return;
    }
    // The reply may come before or after the delta that shows its effect. The check at once covers
    // a row that already agrees; otherwise the timer bounds the wait. Starting it again also
    // prolongs the wait of other switches still settling.
    settling_.insert(key);
    settlePending(false);
    if (settling_.contains(key)) settleTimer_.start();
  });
}

void AgentClient::clearPending(const QString& key) {
  settling_.remove(key);
  if (pending_.remove(key) > 0) emit pendingChanged();
}

// Ends the wait of each settling switch whose row agrees or is gone. With true pending, a row
// whose "isOn" is false keeps waiting, and the delta that turns it true ends the wait; `force`
// ends it regardless. Switches without a reply yet are not in settling_ and stay untouched.
void AgentClient::settlePending(bool force) {
  if (settling_.isEmpty()) return;
  bool changed = false;
  // The loop runs over a copy because it removes keys from settling_ itself.
  const QSet<QString> keys = settling_;
  for (const QString& key : keys) {
    const QVariantMap found = rows_->byKey(key);
    if (found.isEmpty() || force ||
        found.value(QStringLiteral("isOn")).toBool() == pending_.value(key).toBool()) {
      settling_.remove(key);
      if (pending_.remove(key) > 0) changed = true;
    }
  }
  if (settling_.isEmpty()) settleTimer_.stop();
  if (changed) emit pendingChanged();
}

void AgentClient::toggle(const QString& id, bool on) {
  // Pending marks are kept under the uppercase id, so "ab1" and "AB1" are one switch; the agent
  // receives the id as it was given.
  const QString key = id.toUpper();
  if (pending_.contains(key)) return;
  sendSwitch(key, id, on, QStringLiteral("connection.setEnabled"),
             {{QStringLiteral("id"), id}, {QStringLiteral("on"), on}});
}

void AgentClient::connectGateway(const QString& id, const QString& choice) {
  const QString key = id.toUpper();
  // The prompt for this gateway closes even when a switch of it is already pending and no new
  // request is sent.
  if (gatewayPrompt_.value(QStringLiteral("id")).toString().toUpper() == key) setGatewayPrompt({});
  if (pending_.contains(key)) return;
  QVariantMap args{{QStringLiteral("id"), id}};
  if (!choice.isEmpty()) args.insert(QStringLiteral("choice"), choice);
  sendSwitch(key, id, true, QStringLiteral("connection.connectGateway"), args);
}

void AgentClient::dismissGatewayPrompt() {
  setGatewayPrompt({});
}

void AgentClient::offerGatewayPrompt(const QVariantMap& ask) {
  // A prompt without an id is refused: connectGateway() matches the prompt by its id.
  if (ask.value(QStringLiteral("id")).toString().isEmpty()) return;
  setGatewayPrompt(ask);
}

void AgentClient::setGatewayPrompt(const QVariantMap& prompt) {
  if (prompt == gatewayPrompt_) return;
  gatewayPrompt_ = prompt;
  emit gatewayPromptChanged();
}

bool AgentClient::isPending(const QString& id) const {
  return pending_.contains(id.toUpper());
}

// For a row mirrored as off with a pending true this answers true; without a mark it is the
// caller's `fallback`.
bool AgentClient::effectiveOn(const QString& id, bool fallback) const {
  const auto it = pending_.constFind(id.toUpper());
  return it == pending_.constEnd() ? fallback : it->toBool();
}

// Notices and quitting.

void AgentClient::dismissNotice(const QString& id) {
  // Nothing is removed here: the notice leaves the model when the agent's next "notices" value no
  // longer holds it.
  send(QStringLiteral("notice.dismiss"), {{QStringLiteral("id"), id}},
       timeoutFor(QStringLiteral("notice.dismiss")), {});
}

void AgentClient::quitApp() {
  if (quitRequested_) return;
  quitRequested_ = true;
  // With no ready agent there is nobody to ask, so quitting finishes on the next turn of the event
  // loop, after this call has returned.
  if (status_ != QLatin1String("ready")) {
    QTimer::singleShot(0, this, &AgentClient::quitFinished);
    return;
  }
  // Comes before the command, since the agent may exit as soon as it has read it.
  process_->expectExit();
  // The outcome does not matter: a reply, a lost connection or the 5000 ms limit set in the
  // constructor each finish the quitting.
  send(QStringLiteral("app.quit"), {}, timeoutFor(QStringLiteral("app.quit")),
       [this](bool, const QVariantMap&) { emit quitFinished(); });
}

void AgentClient::reconnect() {
  process_->restartNow();
}

// The state mirror.

QVariantMap AgentClient::mapAt(const char* key) const {
  return state_.value(QLatin1String(key)).toMap();
}

QVariantList AgentClient::listAt(const char* key) const {
  return state_.value(QLatin1String(key)).toList();
}

bool AgentClient::has(const char* key) const {
  return state_.contains(QLatin1String(key));
}

// Without a mirrored "link" the kind is empty and the answer is false.
bool AgentClient::linkReady() const {
  return link().value(QStringLiteral("kind")).toString() == QLatin1String("ready");
}

QString AgentClient::headline() const {
  return state_.value(QStringLiteral("headline")).toString();
}

QString AgentClient::badge() const {
  return state_.value(QStringLiteral("badge")).toString();
}

int AgentClient::connectedCount() const {
  return state_.value(QStringLiteral("connectedCount")).toInt();
}

// All values are in place before the first signal, so a handler of one key that reads another sees
// the new state. A key both changed and removed ends up removed. Switches settle last, because
// they compare with the rows that syncRows() has just updated.
void AgentClient::onStateDelta(QVariantMap changed, QStringList removed) {
  for (auto it = changed.cbegin(); it != changed.cend(); ++it) state_.insert(it.key(), it.value());
  for (const QString& key : removed) state_.remove(key);
  const bool hadState = hasState_;
  hasState_ = true;
  for (auto it = changed.cbegin(); it != changed.cend(); ++it) onKeyChanged(it.key());
  for (const QString& key : removed) onKeyChanged(key);
  emit stateChanged();
  if (!hadState) emit hasStateChanged();
  settlePending(false);
}

// "rows" and "notices" feed list models instead of a signal of their own. A key unknown here is
// still kept in state_ and announced by the general stateChanged.
void AgentClient::onKeyChanged(const QString& key) {
  using Signal = void (AgentClient::*)();
  static const QHash<QString, Signal> signalOfKey{
      {QStringLiteral("link"), &AgentClient::linkChanged},
      {QStringLiteral("blocker"), &AgentClient::blockerChanged},
      {QStringLiteral("protectionNotice"), &AgentClient::protectionNoticeChanged},
      {QStringLiteral("headline"), &AgentClient::headlineChanged},
      {QStringLiteral("badge"), &AgentClient::badgeChanged},
      {QStringLiteral("connectedCount"), &AgentClient::connectedCountChanged},
      {QStringLiteral("warnings"), &AgentClient::warningsChanged},
      {QStringLiteral("configuration"), &AgentClient::configurationChanged},
      {QStringLiteral("snapshot"), &AgentClient::snapshotChanged},
      {QStringLiteral("problems"), &AgentClient::problemsChanged},
      {QStringLiteral("edits"), &AgentClient::editsChanged},
      {QStringLiteral("pendingImport"), &AgentClient::pendingImportChanged},
      {QStringLiteral("app"), &AgentClient::appChanged},
      {QStringLiteral("sync"), &AgentClient::syncChanged},
  };
  if (key == QLatin1String("rows")) {
    syncRows();
  } else if (key == QLatin1String("notices")) {
    syncNotices();
  } else if (const auto it = signalOfKey.constFind(key); it != signalOfKey.constEnd()) {
    emit(this->*(it.value()))();
  }
}

// The full list goes to rows_, and each entry also to one of two parts: kind "exit" to the exits,
// anything else, a missing kind included, to the internal rows.
void AgentClient::syncRows() {
  const QVariantList all = listAt("rows");
  QVariantList internal;
  QVariantList exits;
  for (const QVariant& entry : all) {
    if (entry.toMap().value(QStringLiteral("kind")).toString() == QLatin1String("exit")) {
      exits.append(entry);
    } else {
      internal.append(entry);
    }
  }
  rows_->setRows(all);
  internalRows_->setRows(internal);
  exitRows_->setRows(exits);
}

void AgentClient::syncNotices() {
  const QVariantList list = listAt("notices");
  notices_->setRows(list);
  QSet<QString> present;
  for (const QVariant& entry : list) {
    const QVariantMap notice = entry.toMap();
    const QString id = notice.value(QStringLiteral("id")).toString();
    present.insert(id);
    // Only "info" notices dismiss themselves. One that already has a timer keeps it, so repeated
    // updates of the list do not prolong its stay.
    if (notice.value(QStringLiteral("kind")).toString() != QLatin1String("info") ||
        noticeTimers_.contains(id)) {
      continue;
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    noticeTimers_.insert(id, timer);
    connect(timer, &QTimer::timeout, this, [this, id, timer] {
      // Forgetting the timer first lets a later list that still holds the notice start a new one
      // and ask for its dismissal again.
      noticeTimers_.remove(id);
      timer->deleteLater();
      if (notices_->indexOfKey(id) >= 0) dismissNotice(id);
    });
    timer->start(noticeDismissMs_);
  }
  // Timers of notices that have left the list are retired. An emptied state, as from clearState(),
  // retires them all.
  for (auto it = noticeTimers_.begin(); it != noticeTimers_.end();) {
    if (present.contains(it.key())) {
      ++it;
      continue;
    }
    retireTimer(it.value());
    it = noticeTimers_.erase(it);
  }
}

void AgentClient::clearState() {
  // The old map is moved out first, so the handlers called below read an empty state; its keys
  // tell which models and signals need the change. For "rows" and "notices" this empties the
  // models.
  const QVariantMap old = std::move(state_);
  state_.clear();
  const bool hadState = hasState_;
  hasState_ = false;
  for (auto it = old.cbegin(); it != old.cend(); ++it) onKeyChanged(it.key());
  if (!old.isEmpty()) emit stateChanged();
  if (hadState) emit hasStateChanged();
  if (!pending_.isEmpty()) {
    pending_.clear();
    settling_.clear();
    emit pendingChanged();
  }
}

// Makes the mirror equal to `state` by way of an ordinary delta: going from keys a and b to b and
// c, a is removed and b and c are set.
void AgentClient::applyFixtureState(const QVariantMap& state) {
  fixtureApplied_ = true;
  QStringList removed;
  for (auto it = state_.cbegin(); it != state_.cend(); ++it) {
    if (!state.contains(it.key())) removed.append(it.key());
  }
  onStateDelta(state, removed);
  if (status_ != QLatin1String("ready")) {
    status_ = QStringLiteral("ready");
    statusText_.clear();
    statusDetail_.clear();
    emit statusChanged();
  }
}

// Lookups.

QVariantMap AgentClient::row(const QString& id) const {
  return rows_->byKey(id.toUpper());
}

// Compares ids without regard to case; the first match wins, and an empty map means that there is
// none.
QVariantMap AgentClient::findById(const QVariantMap& container, const QString& listKey,
                                  const QString& id) const {
  const QVariantList list = container.value(listKey).toList();
  for (const QVariant& entry : list) {
    const QVariantMap map = entry.toMap();
    if (map.value(QStringLiteral("id")).toString().compare(id, Qt::CaseInsensitive) == 0) {
      return map;
    }
  }
  return {};
}

QVariantMap AgentClient::session(const QString& id) const {
  return findById(snapshot(), QStringLiteral("sessions"), id);
}

QVariantMap AgentClient::profile(const QString& id) const {
  return findById(configuration(), QStringLiteral("profiles"), id);
}

QVariantMap AgentClient::exitProfile(const QString& id) const {
  return findById(configuration(), QStringLiteral("exits"), id);
}

QVariantMap AgentClient::edit(const QString& kind, const QString& id) const {
  const QVariantList list = edits();
  for (const QVariant& entry : list) {
    const QVariantMap form = entry.toMap();
    const QVariantMap target = form.value(QStringLiteral("target")).toMap();
    if (target.value(QStringLiteral("kind")).toString() != kind) continue;
    // For "directList" the kind alone decides and `id` is ignored; other kinds must match the
    // target's id, in any case of letters.
    if (kind == QLatin1String("directList") ||
        target.value(QStringLiteral("id")).toString().compare(id, Qt::CaseInsensitive) == 0) {
      return form;
    }
  }
  return {};
}

bool AgentClient::hasEdit(const QString& kind, const QString& id) const {
  return !edit(kind, id).isEmpty();
}

}  // namespace pelorin::ui
