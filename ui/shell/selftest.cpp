/*
 * Instantiates the QML files found in a directory twice, against a filled and then an empty agent
 * state, and gathers what goes wrong as text. Failures come by two routes: component errors are
 * appended directly, while runtime errors in bindings appear only as Qt log messages, which a
 * temporary message handler collects and runSelfTest filters at the end. The singletons are set
 * before the engine exists and outlive it, and created objects stay alive across both passes.
 */
#include "ui/shell/selftest.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "ui/agent_link/agent_client.h"
#include "ui/icons/glyph_image_provider.h"
#include "ui/icons/icon_painter.h"
#include "ui/icons/tray_icon.h"
#include "ui/shell/app_controller.h"
#include "ui/shell/qml_module.h"
#include "ui/shell/theme_watcher.h"

namespace pelorin::ui {

namespace {

// Qt may call a message handler from any thread, so the list is touched only under this lock.
QMutex capturedLock;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

// Keeps a copy of warnings and worse, then passes every message on, so the usual log output is not
// lost. The lock is released before the previous handler runs.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
    QMutexLocker locker(&capturedLock);
    captured.append(message);
  }
  if (previousHandler) previousHandler(type, context, message);
}

// The agent state the screens are built with: a connected internal
// connection with metrics, a switched-off exit with a flag, a notice, a
// warning, the watchdog settings and the application facts.
const char* const kFixtureState = R"json({
  "app": {"launchAtLogin": false, "launchAtLoginSupported": true, "platform": "linux",
          "version": "2.3.1"},
  "badge": "1",
  "connectedCount": 1,
  "headline": "Подключено: 1 из 2",
  "configuration": {
    "directList": {"addresses": [], "domains": []}, "exits": [], "profiles": [],
    "tearDownOnQuit": false,
    "watchdog": {
      "checks": {"authFailure": true, "blackhole": true, "directRoutes": true, "dnsRefresh": true,
                 "exitDNS": true, "process": true, "profileRoutes": true, "resolverFiles": true,
                 "serverRoute": true, "session": true, "tunnelInterface": true,
                 "tunnelTraffic": true, "tcpProbe": false},
      "periodSeconds": 15, "pingPeriodSeconds": 5, "recoveryAction": "soft", "showPing": true}
  },
  "edits": [],
  "link": {"kind": "ready", "serviceVersion": "2.3.1"},
  "notices": [{"id": "CB5D9C5F-6382-42B9-A6CA-7C8E1DF4E450", "kind": "warning",
               "text": "Проверка уведомлений"}],
  "problems": {},
  "warnings": ["Нет физической сети (Wi-Fi или Ethernet): подключения ждут сеть."],
  "rows": [
    {"gatewaySilent": false, "id": "BD11D344-5EF7-400D-B03D-7FC0FAFB198D", "isOn": true,
     "kind": "internal", "metrics": "1 ч 01 мин · 23 мс", "status": "connected",
     "statusText": "Подключено", "title": "Офис", "tone": "good"},
    {"flag": "🇳🇱", "gatewaySilent": false, "id": "E53F9744-E431-4B77-ACEE-C5AC03598225",
     "isOn": false, "kind": "exit", "status": "disconnected", "statusText": "Отключено",
     "title": "Амстердам", "tone": "idle"}
  ]
})json";

// Reading one property or method of each singleton forces it to be resolved. An expression that
// fails here does not make create() fail; it logs a warning, which the captured messages then
// supply.
const char* const kProbe =
    "import QtQuick\nimport Pelorin\nQtObject {\n"
    "  property var checks: [Theme.dark, Theme.accent, Agent.status, Agent.rows.count,\n"
    "                        App.version, ThemeWatcher.dark, Clipboard.hasText()]\n}\n";

// processEvents returns once nothing is pending, so the loop keeps polling until the whole time
// has passed; this lets timers and delayed bindings fire.
void processEventsFor(int totalMs, int sliceMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < totalMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
  }
}

// QML needs the qrc scheme for resources: ":/Pelorin/A.qml" becomes "qrc:/Pelorin/A.qml". Other
// paths are taken as files on disk.
QUrl urlOf(const QString& path) {
  return path.startsWith(QLatin1String(":/")) ? QUrl(QStringLiteral("qrc") + path)
                                              : QUrl::fromLocalFile(path);
}

// Borrows everything from runSelfTest; ownership of the built objects rests with the vector behind
// `created`.
struct Run {
  QQmlEngine& engine;
  QQuickWindow& host;
  QStringList& errors;
  std::vector<std::unique_ptr<QObject>>& created;
};

void createComponents(Run& run, const QStringList& files, const QString& prefix) {
  for (const QString& path : files) {
    QFile file(path);
    // Singletons cannot be created as ordinary components. The test is a plain text search, so the
    // words inside a comment also skip a file. A file that cannot be opened goes on and is
    // reported by the component.
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains("pragma Singleton")) continue;
    traceStep(prefix + path);
    QQmlComponent component(&run.engine, urlOf(path), QQmlComponent::PreferSynchronous);
    if (component.isError()) {
      for (const QQmlError& error : component.errors())
        run.errors.append(prefix + error.toString());
      continue;
    }
    QObject* object = component.create(run.engine.rootContext());
    if (!object) {
      const QList<QQmlError> errors = component.errors();
      for (const QQmlError& error : errors) run.errors.append(prefix + error.toString());
      // A failed creation without any error text must still leave an entry, or the run would count
      // as a success.
      if (errors.isEmpty())
        run.errors.append(prefix + path + QStringLiteral(": компонент не создался"));
      continue;
    }
    // Gives the item a window to live in. The visual parent does not own it, so the unique_ptr
    // stays the owner.
    if (auto* item = qobject_cast<QQuickItem*>(object)) item->setParentItem(run.host.contentItem());
    traceStep(QStringLiteral("  created"));
    run.created.emplace_back(object);
  }
  traceStep(QStringLiteral("all created; processing events"));
  // In the second pass the objects of the first are still alive, so these events reach both sets.
  processEventsFor(200, 50);
}

}  // namespace

// The path is read once per process. The file is opened and closed for each step, so the last line
// survives a crash in the step that follows.
void traceStep(const QString& step) {
  static const QString path = qEnvironmentVariable("PELORIN_SELFTEST_TRACE");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  file.write(step.toUtf8() + '\n');
  file.flush();
}

QStringList runSelfTest(const QString& moduleDirectory) {
  {
    QMutexLocker locker(&capturedLock);
    captured.clear();
  }
  // Installed before the singletons and the engine are made, so that their warnings are captured
  // too.
  previousHandler = qInstallMessageHandler(captureMessage);
  traceStep(QStringLiteral("start"));
  QStringList errors;

  auto themeWatcher = std::make_unique<ThemeWatcher>(nullptr);
  auto appController = std::make_unique<AppController>(nullptr);
  auto agent = std::make_unique<AgentClient>(nullptr);
  ThemeWatcher::setInstance(themeWatcher.get());
  AppController::setInstance(appController.get());
  AgentClient::setInstance(agent.get());
  const QJsonDocument fixture = QJsonDocument::fromJson(kFixtureState);
  agent->applyFixtureState(fixture.object().toVariantMap());
  traceStep(QStringLiteral("singletons"));

  registerQmlModule();
  auto engine = std::make_unique<QQmlEngine>();
  engine->addImportPath(QStringLiteral("qrc:/"));
  // The engine takes ownership of the provider.
  engine->addImageProvider(QStringLiteral("glyph"), new GlyphImageProvider());
  traceStep(QStringLiteral("engine"));
  auto host = std::make_unique<QQuickWindow>();
  traceStep(QStringLiteral("host window"));
  host->resize(800, 600);

  QStringList files;
  QDirIterator it(moduleDirectory, {QStringLiteral("*.qml")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files.append(it.next());
  // Directory order is not fixed; sorting keeps the trace and the errors in the same order from
  // run to run.
  files.sort();
  if (files.isEmpty()) errors.append(QStringLiteral("в ресурсах нет файлов QML модуля Pelorin"));

  std::vector<std::unique_ptr<QObject>> created;
  Run run{*engine, *host, errors, created};
  createComponents(run, files, QString());
  traceStep(QStringLiteral("pass 1 done"));
  // Screens from the first pass also see their data vanish here, before the second set is built on
  // the empty state. The fixture is put back afterwards for the probe.
  agent->applyFixtureState({});
  createComponents(run, files, QStringLiteral("[пустое состояние] "));
  agent->applyFixtureState(fixture.object().toVariantMap());
  traceStep(QStringLiteral("pass 2 done"));

  auto probe = std::make_unique<QQmlComponent>(engine.get());
  // The made-up URL prefixes the probe's messages with "selftest:", one of the markers looked for
  // below.
  probe->setData(kProbe, QUrl(QStringLiteral("selftest:probe")));
  while (probe->isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (QObject* object = probe->create()) {
    created.emplace_back(object);
  } else {
    for (const QQmlError& error : probe->errors()) errors.append(error.toString());
  }
  processEventsFor(100, 50);

  traceStep(QStringLiteral("deleting"));
  // Deleted while the engine, the window and the capturing handler are still in place, so warnings
  // raised during destruction are counted.
  for (auto& object : created) object.reset();
  traceStep(QStringLiteral("deleted"));
  qInstallMessageHandler(previousHandler);
  {
    QMutexLocker locker(&capturedLock);
    // Messages without a marker, such as a platform plugin's complaints, are not failures. The
    // break keeps one entry per message: "qrc:/Pelorin/A.qml:5: TypeError" matches two markers but
    // is added once.
    for (const QString& message : captured) {
      for (const char* marker :
           {"qrc:", "selftest:", "TypeError", "ReferenceError", "is not a type"}) {
        if (message.contains(QLatin1String(marker))) {
          errors.append(message);
          break;
        }
      }
    }
  }
  for (const TrayIconKind kind :
       {TrayIconKind::Active, TrayIconKind::Idle, TrayIconKind::Alert, TrayIconKind::Unknown}) {
    if (IconPainter::renderTrayImage({kind, QStringLiteral("–"), false}, 22, 1.0).isNull()) {
      errors.append(QStringLiteral("значок трея не рисуется"));
    }
  }

  // The instance pointers are cleared while their objects still exist. The probe and the window go
  // before the engine; the three objects themselves are destroyed on return, after it.
  ThemeWatcher::setInstance(nullptr);
  AppController::setInstance(nullptr);
  AgentClient::setInstance(nullptr);
  probe.reset();
  host.reset();
  engine.reset();
  return errors;
}

}  // namespace pelorin::ui
