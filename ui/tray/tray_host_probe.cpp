/*
 * Reports through the queried signal whether a StatusNotifier host is registered. The D-Bus probe
 * subscribes first and asks afterwards, and each owner change or host signal leads back to the
 * same asynchronous property read. A running number ties a reply to its question, so replies that
 * were overtaken are dropped.
 */
#include "ui/tray/tray_host_probe.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include "ui/agent_link/agent_log.h"

namespace pelorin::ui {

namespace {
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kCallTimeoutMs = 3000;
}  // namespace

void ImmediateTrayHostProbe::start() {
  // The zero timer puts the signal off until the event loop runs, so a receiver connected right
  // after start() still gets it.
  QTimer::singleShot(0, this, [this] { emit queried(true); });
}

DBusTrayHostProbe::DBusTrayHostProbe(const QDBusConnection& connection, const QString& service,
                                     QObject* parent)
    : TrayHostProbe(parent), connection_(connection), service_(service) {}

void DBusTrayHostProbe::start() {
  if (started_) return;
  started_ = true;
  if (!connection_.isConnected()) {
    qCInfo(lcTray) << "сеансовой шины D-Bus нет: области уведомлений не будет";
    QTimer::singleShot(0, this, [this] { emit queried(false); });
    return;
  }
  serviceWatcher_ = new QDBusServiceWatcher(service_, connection_,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(serviceWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          &DBusTrayHostProbe::query);
  for (const QString& signal : {QStringLiteral("StatusNotifierHostRegistered"),
                                QStringLiteral("StatusNotifierHostUnregistered")}) {
    // The string-based SLOT is looked up by name at run time, so query() has to remain a declared
    // slot without parameters.
    connection_.connect(service_, kWatcherPath, kWatcherInterface, signal, this, SLOT(query()));
  }
  query();
}

void DBusTrayHostProbe::query() {
  const int number = ++generation_;
  QDBusMessage call = QDBusMessage::createMethodCall(
      service_, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
  auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, number](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            // With questions 1 and 2 both under way, generation_ is 2 and the reply to 1 is
            // ignored, even if it comes last.
            if (number != generation_) return;
            const QDBusPendingReply<QDBusVariant> reply = *finished;
            bool answer = false;
            // An error, a timeout included, counts as "no host" and is still emitted.
            if (reply.isError()) {
              qCInfo(lcTray).noquote()
                  << "StatusNotifierWatcher не отвечает:" << reply.error().message();
            } else {
              answer = reply.value().variant().toBool();
            }
            lastAnswer_ = answer;
            emit queried(answer);
          });
}

}  // namespace pelorin::ui
