#include "ui/shell/application.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibrary>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <cstdio>

#include "ui/agent_link/agent_log.h"
#include "ui/icons/glyph_image_provider.h"
#include "ui/shell/language.h"
#include "ui/shell/local_network_access.h"
#include "ui/shell/qml_module.h"
#include "ui/shell/ui_settings.h"
#include "ui/tray/tray_controller.h"
#include "ui/tray/tray_host_probe.h"

namespace pelorin::ui {

namespace {
constexpr const char* kWindowUrl = "qrc:/Pelorin/windows/SettingsWindow.qml";
// The libraries of Qt Quick Controls and Layouts, which the window imports
// (the engine links them when it first meets those imports).
constexpr const char* kImportLibraries[] = {"Qt6QuickTemplates2", "Qt6QuickControls2Impl",
                                            "Qt6QuickControls2", "Qt6QuickLayouts"};

// How long the tray waits for a host before the window opens instead.
int trayWaitMs(bool background) {
  if (qEnvironmentVariableIsSet("PELORIN_TRAY_WAIT_MS")) {
    return qEnvironmentVariableIntValue("PELORIN_TRAY_WAIT_MS");
  }
  return background ? 15000 : 3000;
}

const QString kTrayHintDismissedKey = QStringLiteral("trayHintDismissed");
const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kMaximizedKey = QStringLiteral("window/maximized");

// Whether enough of the rectangle lies on some screen to grab it with the
// mouse: a placement saved on a screen that is gone is not restored.
bool reachableOnAScreen(const QRect& rect) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect shared = rect.intersected(screen->availableGeometry());
    if (shared.width() >= 100 && shared.height() >= 60) return true;
  }
  return false;
}
}  // namespace

Application::Application(QGuiApplication* app, UiOptions options)
    : app_(app), options_(std::move(options)), windowUrl_(QString::fromLatin1(kWindowUrl)) {
  if (!options_.theme.isEmpty()) themeWatcher_.setMode(options_.theme);
  geometrySaveTimer_.setSingleShot(true);
  geometrySaveTimer_.setInterval(500);
  connect(&geometrySaveTimer_, &QTimer::timeout, this, [this] { saveWindowGeometry(); });
  trayUpdateTimer_.setSingleShot(true);
  trayUpdateTimer_.setInterval(0);
  trayLossTimer_.setSingleShot(true);
  trayLossTimer_.setInterval(5000);
  blockerTimer_.setSingleShot(true);
  blockerTimer_.setInterval(10000);
}

Application::~Application() {
  if (fontReader_.joinable()) fontReader_.join();
  if (libraryReader_.joinable()) libraryReader_.join();
  // The window goes first, with what it handed to deleteLater, while the
  // agent, the controller and the engine it uses still stand: the agent's
  // shutdown below then rebuilds no part of it for a state it never shows.
  for (QObject* root : engine_.rootObjects()) delete root;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  agent_.shutdown();
  // Only this application's own members are withdrawn: a controller made
  // on demand since stays the process-wide one.
  if (AgentClient::instance() == &agent_) AgentClient::setInstance(nullptr);
  if (AppController::instance() == &appController_) AppController::setInstance(nullptr);
  ThemeWatcher::setInstance(nullptr);
  tray_.reset();
}

void Application::setUpEngine() {
  registerQmlModule();
  ThemeWatcher::setInstance(&themeWatcher_);
  AppController::setInstance(&appController_);
  AgentClient::setInstance(&agent_);
  static LocalOnlyNetworkAccessManagerFactory localOnly;
  engine_.setNetworkAccessManagerFactory(&localOnly);
  engine_.addImportPath(QStringLiteral("qrc:/"));
  engine_.addImageProvider(QStringLiteral("glyph"), new GlyphImageProvider());
}

void Application::readAhead() {
  // Qt's libraries behind the window's imports, linked on a thread of their
  // own: the engine's loader thread, busy meanwhile with Qt Quick's own
  // types, then finds them in place.
  libraryReader_ = std::thread([] {
    for (const char* name : kImportLibraries) QLibrary(QString::fromLatin1(name), 6).load();
  });
  // The font database is safe to use from any thread; reading it (fontconfig's
  // set-up and its font list) is much of what the first frame's text waits for.
  fontReader_ = std::thread([] { QFontDatabase::families(); });
  // A window shown (or loaded) meanwhile waits for this load to end.
  windowReadAhead_ = std::make_unique<QQmlComponent>(&engine_);
  windowReadAhead_->loadUrl(windowUrl_, QQmlComponent::Asynchronous);
}

int Application::run() {
  // A second start hands over to the running interface before anything of
  // the window is loaded or any thread started.
  if (!singleInstance_.tryAcquire()) {
    if (options_.background && !options_.show) return 0;
    if (singleInstance_.sendMessage("show", 3000)) return 0;
    qCWarning(lcUi) << "уже запущен другой экземпляр интерфейса, но он не отвечает";
    std::fputs("pelorin-ui: уже запущен другой экземпляр интерфейса, но он не отвечает\n", stderr);
    return 1;
  }
  setUpEngine();
  readAhead();
  applyLanguage(
      app_, options_.resolvedLanguage.isEmpty() ? QStringLiteral("ru") : options_.resolvedLanguage);
  connect(&singleInstance_, &SingleInstance::showRequested, this, &Application::showMainWindow);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  themeWatcher_.watchPortal(QDBusConnection::sessionBus(),
                            QStringLiteral("org.freedesktop.portal.Desktop"));

  connect(&appController_, &AppController::showWindowRequested, this, &Application::showMainWindow);
  connect(&appController_, &AppController::hideWindowRequested, this, &Application::hideMainWindow);
  connect(&appController_, &AppController::toggleWindowRequested, this,
          &Application::toggleMainWindow);
  connect(&appController_, &AppController::closeWindowRequested, this,
          &Application::closeMainWindow);
  connect(&appController_, &AppController::quitRequested, this, &Application::quit);
  connect(&appController_, &AppController::quitUiRequested, this, &Application::quitUi);
  connect(&appController_, &AppController::trayHintDismissRequested, this, [] {
    if (const auto settings = openSettingsFile()) settings->setValue(kTrayHintDismissedKey, true);
  });
  if (const auto settings = openSettingsFile()) {
    appController_.setTrayHintDismissed(settings->value(kTrayHintDismissedKey, false).toBool());
  }

  AgentProcess::Options agentOptions;
  agentOptions.program = resolveAgentProgram(options_.agentPath);
  agentOptions.arguments = options_.agentArgs;
  agentOptions.language = options_.resolvedLanguage;
  agent_.process()->setOptions(agentOptions);
  connect(&agent_, &AgentClient::quitFinished, this, &Application::quitUi);
  connect(&agent_, &AgentClient::gatewayPromptChanged, this, [this] {
    if (!agent_.gatewayPrompt().isEmpty()) appController_.showWindow();
  });

  setUpTray();
  // A blocker that lasts opens the window (once it has been shown, the
  // screens show later blockers themselves).
  connect(&blockerTimer_, &QTimer::timeout, this, [this] {
    if (agent_.hasBlocker() && !windowShown_) showMainWindow();
  });
  connect(&agent_, &AgentClient::blockerChanged, this, &Application::onBlockerChanged);
  agent_.start();
  tray_->start(trayWaitMs(options_.background));
  if (!qEnvironmentVariableIsSet("PELORIN_NO_UPDATES"))
    emit appController_.updatesSupportedChanged();
  if (!options_.background || options_.show) showMainWindow();
  return app_->exec();
}

void Application::setTray(std::unique_ptr<TrayController> tray) {
  tray_ = std::move(tray);
}

void Application::setUpTray() {
  if (!tray_) {
    auto* probe = new DBusTrayHostProbe(QDBusConnection::sessionBus(),
                                        QStringLiteral("org.kde.StatusNotifierWatcher"), this);
    tray_ = std::make_unique<TrayController>(probe);
  }
  connect(&trayUpdateTimer_, &QTimer::timeout, this, &Application::updateTray);
  for (auto signal :
       {&AgentClient::stateChanged, &AgentClient::statusChanged, &AgentClient::pendingChanged}) {
    connect(&agent_, signal, &trayUpdateTimer_, qOverload<>(&QTimer::start));
  }
  // The icon's ink follows the desktop's colour scheme.
  connect(&themeWatcher_, &ThemeWatcher::darkChanged, &trayUpdateTimer_,
          qOverload<>(&QTimer::start));
  connect(tray_.get(), &TrayController::openRequested, this, &Application::showMainWindow);
  connect(tray_.get(), &TrayController::settingsRequested, this,
          [this] { appController_.showWindow(QStringLiteral("preferences"), QString()); });
  connect(tray_.get(), &TrayController::quitRequested, this, &Application::requestQuit);
  connect(tray_.get(), &TrayController::toggleWindowRequested, this,
          &Application::toggleMainWindow);
  connect(tray_.get(), &TrayController::toggleRequested, &agent_, &AgentClient::toggle);
  // The answer goes in before the tray counts as known: a tray that is there
  // never makes the missing-tray hint for a moment.
  connect(tray_.get(), &TrayController::trayAvailableChanged, this, [this](bool available) {
    appController_.setHasTray(available);
    appController_.setTrayKnown(true);
    if (available) {
      trayLossTimer_.stop();
    } else {
      trayLossTimer_.start();
    }
  });
  connect(&trayLossTimer_, &QTimer::timeout, this, [this] {
    if (tray_ && !tray_->isAvailable() && !(window_ && window_->isVisible())) {
      qCInfo(lcUi) << "значок в области уведомлений пропал и не вернулся: открываю окно";
      showMainWindow();
    }
  });
  connect(tray_.get(), &TrayController::trayUnavailable, this, [this] {
    appController_.setHasTray(false);
    appController_.setTrayKnown(true);
    showMainWindow();
  });
  updateTray();
}

void Application::onBlockerChanged() {
  if (!agent_.hasBlocker()) {
    blockerWatch_ = false;
    blockerTimer_.stop();
  } else if (!blockerWatch_) {
    // A blocker whose text changes keeps its first time.
    blockerWatch_ = true;
    blockerTimer_.start();
  }
}

void Application::updateTray() {
  if (!tray_) return;
  TrayAgentState input;
  input.status = agent_.status();
  input.statusText = agent_.statusText();
  input.state = agent_.state();
  input.pending = agent_.pending();
  input.darkInk = !themeWatcher_.dark();
  tray_->setAgentState(input);
}

bool Application::hasUnsavedForms() const {
  for (const QVariant& item : agent_.state().value(QStringLiteral("edits")).toList()) {
    const QVariantMap edit = item.toMap();
    const QString kind =
        edit.value(QStringLiteral("target")).toMap().value(QStringLiteral("kind")).toString();
    const bool form = kind == QLatin1String("profile") || kind == QLatin1String("exit");
    if ((form || kind == QLatin1String("directList")) &&
        edit.value(QStringLiteral("isDirty")).toBool()) {
      return true;
    }
    if (form && edit.value(kind).toMap().value(QStringLiteral("isNew")).toBool()) return true;
  }
  return false;
}

QQuickWindow* Application::ensureMainWindow() {
  if (window_) return window_;
  const qsizetype before = engine_.rootObjects().size();
  engine_.load(windowUrl_);
  if (engine_.rootObjects().size() <= before) {
    qCCritical(lcUi) << "не удалось загрузить окно настроек";
    return nullptr;
  }
  window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().last());
  if (!window_) return nullptr;
  connect(window_, &QWindow::visibleChanged, &appController_, &AppController::setWindowVisible);
  restoreWindowGeometry(window_);
  return window_;
}

bool Application::storesGeometry() const {
  return !QCoreApplication::organizationName().isEmpty() &&
         QGuiApplication::platformName() != QLatin1String("offscreen");
}

void Application::restoreWindowGeometry(QQuickWindow* window) {
  if (!storesGeometry()) return;
  if (const auto settings = openSettingsFile()) {
    const QVariantList g = settings->value(kGeometryKey).toList();
    if (g.size() == 4) {
      const QRect rect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
      if (rect.width() >= window->minimumWidth() && rect.height() >= window->minimumHeight()) {
        if (reachableOnAScreen(rect)) {
          window->setGeometry(rect);
        } else {
          window->resize(rect.size());
        }
      }
    }
    if (settings->value(kMaximizedKey, false).toBool()) {
      window->setWindowStates(window->windowStates() | Qt::WindowMaximized);
    }
  }
  for (auto signal :
       {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged}) {
    connect(window, signal, &geometrySaveTimer_, qOverload<>(&QTimer::start));
  }
  connect(window, &QWindow::windowStateChanged, &geometrySaveTimer_, qOverload<>(&QTimer::start));
  // Hiding saves at once: the window may be hidden for the quit.
  connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible) saveWindowGeometry(true);
  });
}

void Application::saveWindowGeometry(bool justHidden) {
  if (!window_ || !storesGeometry()) return;
  if (!window_->isVisible() && !justHidden) return;
  const Qt::WindowStates states = window_->windowStates();
  if (states & Qt::WindowMinimized) return;
  const auto settings = openSettingsFile();
  if (!settings) return;
  const bool maximized = states & (Qt::WindowMaximized | Qt::WindowFullScreen);
  settings->setValue(kMaximizedKey, maximized);
  // A maximised window keeps its last normal placement for the next start.
  if (!maximized) {
    const QRect g = window_->geometry();
    settings->setValue(kGeometryKey, QVariantList{g.x(), g.y(), g.width(), g.height()});
  }
}

void Application::showMainWindow() {
  if (uiQuitting_) return;
  QQuickWindow* window = ensureMainWindow();
  if (!window) return;
  windowShown_ = true;
  if (window->windowStates() & Qt::WindowMinimized) {
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
  }
  revealOnFirstFrame(window);
  window->setVisible(true);
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    window->raise();
    window->requestActivate();
  }
}

void Application::revealOnFirstFrame(QQuickWindow* window) {
  if (revealArmed_ || window->isVisible()) return;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  revealArmed_ = true;
  window->setOpacity(0);
  revealClock_.start();
  const QPointer<QQuickWindow> target(window);
  const auto reveal = [this, target] {
    if (!target || target->opacity() >= 1) return;
    qCInfo(lcUi) << "окно показано после первого кадра через" << revealClock_.elapsed() << "мс";
    target->setOpacity(1);
  };
  // The frame is swapped on the render thread: the reveal follows on the
  // next turn of the event loop; a window that never draws shows anyway.
  connect(window, &QQuickWindow::frameSwapped, this, reveal,
          Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
  QTimer::singleShot(revealFallbackMs_, window, reveal);
}

void Application::hideMainWindow() {
  if (window_) window_->hide();
}

void Application::toggleMainWindow() {
  if (window_ && window_->isVisible() && !(window_->windowStates() & Qt::WindowMinimized) &&
      window_->isActive()) {
    hideMainWindow();
  } else {
    showMainWindow();
  }
}

void Application::closeMainWindow() {
  if (tray_ && tray_->isAvailable()) {
    hideMainWindow();
    showTrayCloseNotice();
    return;
  }
  // Without a tray icon closing the window ends the program, through the
  // agent's quit, so that "turn connections off on quit" holds here too.
  quit();
}

void Application::showTrayCloseNotice() {
  QSettings settings;
  if (settings.value(QStringLiteral("trayCloseNoticeShown"), false).toBool()) return;
  const QString title = QCoreApplication::translate("Application", "Пелорин");
  const QString text =
      QCoreApplication::translate("Application", "Пелорин продолжает работать в трее");
  if (tray_->showMessage(title, text, 6000)) {
    settings.setValue(QStringLiteral("trayCloseNoticeShown"), true);
  }
}

void Application::requestQuit() {
  if (quitting_ || uiQuitting_) return;
  if (!window_ && !hasUnsavedForms()) {
    quit();
    return;
  }
  QQuickWindow* window = ensureMainWindow();
  QVariant asked;
  if (!window || !QMetaObject::invokeMethod(window, "requestQuit", Q_RETURN_ARG(QVariant, asked))) {
    quit();
    return;
  }
  // True: the window asks about unsaved forms and must be seen; false: it
  // has started the quit itself.
  if (asked.toBool()) showMainWindow();
}

void Application::quit() {
  if (quitting_) return;
  quitting_ = true;
  QTimer::singleShot(6000, this, &Application::quitUi);
  agent_.quitApp();
}

void Application::quitUi() {
  if (uiQuitting_) return;
  uiQuitting_ = true;
  saveWindowGeometry();
  hideMainWindow();
  if (tray_) tray_->shutdown();
  // The event loop ends directly: a quit request would first ask the
  // window, which refuses to close by itself.
  const auto endLoop = [] { QCoreApplication::exit(0); };
  connect(agent_.process(), &AgentProcess::stopped, this, endLoop, Qt::SingleShotConnection);
  QTimer::singleShot(agent_.process()->options().stopGraceMs + 5000, this, endLoop);
  agent_.stopAgent();
  if (agent_.process()->state() == AgentProcess::State::Idle) {
    QMetaObject::invokeMethod(this, endLoop, Qt::QueuedConnection);
  }
}

}  // namespace pelorin::ui
