#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusServiceWatcher;

namespace pelorin::ui {

// Answers whether a tray host (the panel's StatusNotifier host) is
// registered: once after start, then whenever the answer may have changed.
class TrayHostProbe : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual void start() = 0;
  // The last answer.
  virtual bool hostRegistered() const = 0;

 signals:
  void queried(bool hostRegistered);
};

// Reports a host at once, from the event loop, asking nobody.
class ImmediateTrayHostProbe : public TrayHostProbe {
  Q_OBJECT

 public:
  explicit ImmediateTrayHostProbe(QObject* parent = nullptr) : TrayHostProbe(parent) {}

  void start() override;
  bool hostRegistered() const override { return true; }
};

// Asks the StatusNotifier watcher on the bus, again after each owner change
// of its name and each host registration or unregistration it announces.
// Only the reply to the latest question counts.
class DBusTrayHostProbe : public TrayHostProbe {
  Q_OBJECT

 public:
  explicit DBusTrayHostProbe(
      const QDBusConnection& connection = QDBusConnection::sessionBus(),
      const QString& service = QStringLiteral("org.kde.StatusNotifierWatcher"),
      QObject* parent = nullptr);

  void start() override;
  bool hostRegistered() const override { return lastAnswer_; }

 private slots:
  void query();

 private:
  QDBusConnection connection_;
  QString service_;
  QDBusServiceWatcher* serviceWatcher_ = nullptr;
  bool lastAnswer_ = false;
  bool started_ = false;
  int generation_ = 0;
};

}  // namespace pelorin::ui
