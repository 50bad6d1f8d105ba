#pragma once

#include <QtQml/qqmlregistration.h>

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "ui/agent_link/agent_process.h"
#include "ui/agent_link/json_list_model.h"

class QJSEngine;
class QQmlEngine;

namespace pelorin::ui {

// The one way from the screens to the agent (the QML singleton "Agent"):
// commands with a time-out each and one outcome per call, the link's status,
// the connection switches with the gateway question, and a mirror of the
// agent's state with one change signal per top-level key and list models of
// connection rows and notices.
class AgentClient : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Agent)
  QML_SINGLETON

  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
  Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY statusChanged)
  Q_PROPERTY(bool connected READ connected NOTIFY statusChanged)
  Q_PROPERTY(bool hasState READ hasState NOTIFY hasStateChanged)
  Q_PROPERTY(QStringList capabilities READ capabilities NOTIFY capabilitiesChanged)
  Q_PROPERTY(QString agentVersion READ agentVersion NOTIFY capabilitiesChanged)
  Q_PROPERTY(QString platform READ platform NOTIFY capabilitiesChanged)
  Q_PROPERTY(QVariantMap state READ state NOTIFY stateChanged)
  Q_PROPERTY(QVariantMap link READ link NOTIFY linkChanged)
  Q_PROPERTY(bool linkReady READ linkReady NOTIFY linkChanged)
  Q_PROPERTY(QVariantMap blocker READ blocker NOTIFY blockerChanged)
  Q_PROPERTY(bool hasBlocker READ hasBlocker NOTIFY blockerChanged)
  Q_PROPERTY(QVariantMap protectionNotice READ protectionNotice NOTIFY protectionNoticeChanged)
  Q_PROPERTY(bool hasProtectionNotice READ hasProtectionNotice NOTIFY protectionNoticeChanged)
  Q_PROPERTY(QString headline READ headline NOTIFY headlineChanged)
  Q_PROPERTY(QString badge READ badge NOTIFY badgeChanged)
  Q_PROPERTY(int connectedCount READ connectedCount NOTIFY connectedCountChanged)
  Q_PROPERTY(QVariantList warnings READ warnings NOTIFY warningsChanged)
  Q_PROPERTY(QVariantMap configuration READ configuration NOTIFY configurationChanged)
  Q_PROPERTY(QVariantMap snapshot READ snapshot NOTIFY snapshotChanged)
  Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY snapshotChanged)
  Q_PROPERTY(QVariantMap problems READ problems NOTIFY problemsChanged)
  Q_PROPERTY(QVariantList edits READ edits NOTIFY editsChanged)
  Q_PROPERTY(QVariantMap pendingImport READ pendingImport NOTIFY pendingImportChanged)
  Q_PROPERTY(bool hasPendingImport READ hasPendingImport NOTIFY pendingImportChanged)
  Q_PROPERTY(QVariantMap app READ app NOTIFY appChanged)
  Q_PROPERTY(QVariantMap sync READ sync NOTIFY syncChanged)
  Q_PROPERTY(pelorin::ui::JsonListModel* rows READ rows CONSTANT)
  Q_PROPERTY(pelorin::ui::JsonListModel* internalRows READ internalRows CONSTANT)
  Q_PROPERTY(pelorin::ui::JsonListModel* exitRows READ exitRows CONSTANT)
  Q_PROPERTY(pelorin::ui::JsonListModel* notices READ notices CONSTANT)
  Q_PROPERTY(QVariantMap pending READ pending NOTIFY pendingChanged)
  Q_PROPERTY(QVariantMap gatewayPrompt READ gatewayPrompt NOTIFY gatewayPromptChanged)

 public:
  // Called once with (ok, body): body is the reply's result when ok, else an
  // error with "code" and "message".
  using ReplyCallback = std::function<void(bool ok, const QVariantMap& body)>;

  static constexpr int kDefaultTimeoutMs = 90000;
  static constexpr int kSettleMs = 1500;
  static constexpr int kNoticeDismissMs = 6000;

  // No default constructor: QML then creates the singleton through create.
  explicit AgentClient(QObject* parent);
  ~AgentClient() override;

  static AgentClient* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
  static AgentClient* instance();
  static void setInstance(AgentClient* client);

  AgentProcess* process() const { return process_; }
  // How long a confirmed switch waits for its row, and how long an "info"
  // notice stays (tests shorten both).
  void setTimings(int settleMs, int noticeDismissMs);
  // How long calls of one command wait for their reply (tests shorten it).
  void setCommandTimeout(const QString& command, int timeoutMs);
  void start();
  void stopAgent();
  void shutdown();
  void request(const QString& command, const QVariantMap& args, ReplyCallback callback,
               int timeoutMs = 0);
  int timeoutFor(const QString& command) const;
  // keep: a list member of the reply read with its digests (a KeptList).
  void send(const QString& command, const QVariantMap& args, int timeoutMs, ReplyCallback callback,
            const QString& keep = QString());
  void resetToDisconnected();
  void clearState();
  void applyFixtureState(const QVariantMap& state);

  QString status() const { return status_; }
  QString statusText() const { return statusText_; }
  QString statusDetail() const { return statusDetail_; }
  bool connected() const { return status_ == QLatin1String("ready"); }
  bool hasState() const { return hasState_; }
  QStringList capabilities() const { return capabilities_; }
  QString agentVersion() const;
  QString platform() const;
  QVariantMap state() const { return state_; }
  QVariantMap link() const { return mapAt("link"); }
  bool linkReady() const;
  QVariantMap blocker() const { return mapAt("blocker"); }
  bool hasBlocker() const { return has("blocker"); }
  QVariantMap protectionNotice() const { return mapAt("protectionNotice"); }
  bool hasProtectionNotice() const { return has("protectionNotice"); }
  QString headline() const;
  QString badge() const;
  int connectedCount() const;
  QVariantList warnings() const { return listAt("warnings"); }
  QVariantMap configuration() const { return mapAt("configuration"); }
  QVariantMap snapshot() const { return mapAt("snapshot"); }
  bool hasSnapshot() const { return has("snapshot"); }
  QVariantMap problems() const { return mapAt("problems"); }
  QVariantList edits() const { return listAt("edits"); }
  QVariantMap pendingImport() const { return mapAt("pendingImport"); }
  bool hasPendingImport() const { return has("pendingImport"); }
  QVariantMap app() const { return mapAt("app"); }
  QVariantMap sync() const { return mapAt("sync"); }
  JsonListModel* rows() const { return rows_; }
  JsonListModel* internalRows() const { return internalRows_; }
  JsonListModel* exitRows() const { return exitRows_; }
  JsonListModel* notices() const { return notices_; }
  QVariantMap pending() const { return pending_; }
  QVariantMap gatewayPrompt() const { return gatewayPrompt_; }

  Q_INVOKABLE void call(const QString& command, const QVariantMap& args = {},
                        const QJSValue& callback = QJSValue());
  // options: "timeout" (ms, 0 = the command's own), "keep" (the name of a
  // list in the reply handed to the callback as a ReplyList, which keeps the
  // list in C++ for a reader there, instead of an array).
  Q_INVOKABLE void callWithOptions(const QString& command, const QVariantMap& args,
                                   const QVariantMap& options,
                                   const QJSValue& callback = QJSValue());
  Q_INVOKABLE void toggle(const QString& id, bool on);
  Q_INVOKABLE void connectGateway(const QString& id, const QString& choice);
  Q_INVOKABLE void dismissGatewayPrompt();
  // Shows a gateway question that came with the reply of a command other
  // than a switch (trusting a certificate switches the connection on); a
  // question without an id is ignored.
  Q_INVOKABLE void offerGatewayPrompt(const QVariantMap& ask);
  Q_INVOKABLE bool isPending(const QString& id) const;
  Q_INVOKABLE bool effectiveOn(const QString& id, bool fallback) const;
  Q_INVOKABLE QVariantMap edit(const QString& kind, const QString& id = QString()) const;
  Q_INVOKABLE bool hasEdit(const QString& kind, const QString& id = QString()) const;
  Q_INVOKABLE QVariantMap row(const QString& id) const;
  Q_INVOKABLE QVariantMap session(const QString& id) const;
  Q_INVOKABLE QVariantMap profile(const QString& id) const;
  Q_INVOKABLE QVariantMap exitProfile(const QString& id) const;
  Q_INVOKABLE void dismissNotice(const QString& id);
  Q_INVOKABLE void quitApp();
  Q_INVOKABLE void reconnect();

 signals:
  void statusChanged();
  void hasStateChanged();
  void capabilitiesChanged();
  void stateChanged();
  void linkChanged();
  void blockerChanged();
  void protectionNoticeChanged();
  void headlineChanged();
  void badgeChanged();
  void connectedCountChanged();
  void warningsChanged();
  void configurationChanged();
  void snapshotChanged();
  void problemsChanged();
  void editsChanged();
  void pendingImportChanged();
  void appChanged();
  void syncChanged();
  void pendingChanged();
  void gatewayPromptChanged();
  void quitFinished();
  // A switch (turning a connection on or off, or answering the gateway
  // question) failed: the connection's id as the caller gave it, and why.
  void switchFailed(QString id, QString message);

 private slots:
  void onProcessState();
  void onReady(QVariantMap hello);
  void onIncompatible(QString message);
  void onConnectionLost(QString reason, bool willRestart);
  void onResponse(qint64 id, bool ok, QVariantMap body);
  void onStateDelta(QVariantMap changed, QStringList removed);

 private:
  struct PendingCall {
    QString command;
    ReplyCallback callback;
    QTimer* timer = nullptr;
  };
  struct QueuedCall {
    QString command;
    QVariantMap args;
    int timeoutMs = 0;
    ReplyCallback callback;
    QTimer* timer = nullptr;
    QString keep;
  };

  static QVariantMap makeError(const QString& code, const QString& message);
  QVariantMap timeoutError(int timeoutMs) const;
  QString noConnectionText() const;
  void updateStatus();
  void handleResponse(qint64 id, bool ok, const QVariantMap& body);
  void onQueuedTimeout(QTimer* timer);
  void failQueuedCalls(const QVariantMap& body);
  void failAllCalls(const QString& message);
  void clearCapabilities();
  // A script's callback for a reply; `keep` names a list member of a
  // successful reply that the script gets as a ReplyList instead of an array.
  ReplyCallback wrapScript(const QJSValue& callback, const QString& keep = QString());
  void sendSwitch(const QString& key, const QString& id, bool on, const QString& command,
                  const QVariantMap& args);
  void clearPending(const QString& key);
  void settlePending(bool force);
  void setGatewayPrompt(const QVariantMap& prompt);
  void onKeyChanged(const QString& key);
  void syncRows();
  void syncNotices();
  QVariantMap findById(const QVariantMap& container, const QString& listKey,
                       const QString& id) const;
  QVariantMap mapAt(const char* key) const;
  QVariantList listAt(const char* key) const;
  bool has(const char* key) const;

  AgentProcess* process_;
  QString status_ = QStringLiteral("stopped");
  QString statusText_;
  QString statusDetail_;
  QVariantMap hello_;
  QStringList capabilities_;
  QHash<qint64, PendingCall> pendingCalls_;
  QList<QueuedCall> queuedCalls_;
  QHash<QString, int> timeouts_;
  QVariantMap pending_;
  QVariantMap gatewayPrompt_;
  QSet<QString> settling_;
  QTimer settleTimer_;
  QHash<QString, QTimer*> noticeTimers_;
  int noticeDismissMs_ = kNoticeDismissMs;
  bool quitRequested_ = false;
  bool fixtureApplied_ = false;
  QPointer<QJSEngine> jsEngine_;
  QVariantMap state_;
  bool hasState_ = false;
  JsonListModel* rows_;
  JsonListModel* internalRows_;
  JsonListModel* exitRows_;
  JsonListModel* notices_;
};

}  // namespace pelorin::ui
