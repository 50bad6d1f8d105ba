#include "ui/shell/application.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSettings>
#include <cstdio>

#include "ui/agent_link/agent_log.h"
#include "ui/icons/glyph_image_provider.h"
#include "ui/shell/language.h"
#include "ui/shell/local_network_access.h"
#include "ui/shell/qml_module.h"

namespace pelorin::ui {

namespace {
constexpr const char* kWindowUrl = "qrc:/Pelorin/windows/SettingsWindow.qml";
}  // namespace

Application::Application(QGuiApplication* app, UiOptions options)
    : app_(app), options_(std::move(options)) {
  if (!options_.theme.isEmpty()) themeWatcher_.setMode(options_.theme);
  geometrySaveTimer_.setSingleShot(true);
  geometrySaveTimer_.setInterval(500);
  connect(&geometrySaveTimer_, &QTimer::timeout, this, &Application::saveWindowGeometry);
}

Application::~Application() {
  agent_.shutdown();
  AgentClient::setInstance(nullptr);
  AppController::setInstance(nullptr);
  ThemeWatcher::setInstance(nullptr);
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

int Application::run() {
  applyLanguage(
      app_, options_.resolvedLanguage.isEmpty() ? QStringLiteral("ru") : options_.resolvedLanguage);
  if (!singleInstance_.tryAcquire()) {
    if (options_.background && !options_.show) return 0;
    if (singleInstance_.sendMessage("show", 3000)) return 0;
    qCWarning(lcUi) << "уже запущен другой экземпляр интерфейса, но он не отвечает";
    std::fputs("pelorin-ui: уже запущен другой экземпляр интерфейса, но он не отвечает\n", stderr);
    return 1;
  }
  connect(&singleInstance_, &SingleInstance::showRequested, this, &Application::showMainWindow);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  themeWatcher_.watchPortal(QDBusConnection::sessionBus(),
                            QStringLiteral("org.freedesktop.portal.Desktop"));
  setUpEngine();

  connect(&appController_, &AppController::showWindowRequested, this, &Application::showMainWindow);
  connect(&appController_, &AppController::hideWindowRequested, this, &Application::hideMainWindow);
  connect(&appController_, &AppController::toggleWindowRequested, this,
          &Application::toggleMainWindow);
  connect(&appController_, &AppController::closeWindowRequested, this,
          &Application::closeMainWindow);
  connect(&appController_, &AppController::quitRequested, this, &Application::quit);
  connect(&appController_, &AppController::quitUiRequested, this, &Application::quitUi);

  AgentProcess::Options agentOptions;
  agentOptions.program = resolveAgentProgram(options_.agentPath);
  agentOptions.arguments = options_.agentArgs;
  agentOptions.language = options_.resolvedLanguage;
  agent_.process()->setOptions(agentOptions);
  connect(&agent_, &AgentClient::quitFinished, this, &Application::quitUi);
  connect(&agent_, &AgentClient::gatewayPromptChanged, this, [this] {
    if (!agent_.gatewayPrompt().isEmpty()) appController_.showWindow();
  });

  // No tray icon yet: the tray is known to be missing, so the window shows
  // and closing it quits the whole program.
  appController_.setTrayKnown(true);
  appController_.setHasTray(false);
  agent_.start();
  if (!options_.background || options_.show || !appController_.hasTray()) showMainWindow();
  return app_->exec();
}

QQuickWindow* Application::ensureMainWindow() {
  if (window_) return window_;
  const qsizetype before = engine_.rootObjects().size();
  engine_.load(QUrl(QString::fromLatin1(kWindowUrl)));
  if (engine_.rootObjects().size() <= before) {
    qCCritical(lcUi) << "не удалось загрузить окно настроек";
    return nullptr;
  }
  window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().last());
  if (!window_) return nullptr;
  connect(window_, &QWindow::visibleChanged, &appController_, &AppController::setWindowVisible);
  restoreWindowGeometry(window_);
  for (auto signal :
       {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged}) {
    connect(window_, signal, &geometrySaveTimer_, qOverload<>(&QTimer::start));
  }
  return window_;
}

bool Application::storesGeometry() const {
  return !QCoreApplication::organizationName().isEmpty() &&
         QGuiApplication::platformName() != QLatin1String("offscreen");
}

void Application::restoreWindowGeometry(QQuickWindow* window) {
  if (!storesGeometry()) return;
  QSettings settings;
  const QVariantList geometry = settings.value(QStringLiteral("window/geometry")).toList();
  if (geometry.size() == 4) {
    window->setGeometry(geometry[0].toInt(), geometry[1].toInt(), geometry[2].toInt(),
                        geometry[3].toInt());
  }
  if (settings.value(QStringLiteral("window/maximized"), false).toBool()) {
    window->setWindowStates(Qt::WindowMaximized);
  }
}

void Application::saveWindowGeometry() {
  if (!window_ || !storesGeometry()) return;
  const Qt::WindowStates states = window_->windowStates();
  if (states & Qt::WindowMinimized) return;
  QSettings settings;
  const bool maximized = states & (Qt::WindowMaximized | Qt::WindowFullScreen);
  settings.setValue(QStringLiteral("window/maximized"), maximized);
  if (!maximized) {
    const QRect g = window_->geometry();
    settings.setValue(QStringLiteral("window/geometry"),
                      QVariantList{g.x(), g.y(), g.width(), g.height()});
  }
}

void Application::showMainWindow() {
  if (uiQuitting_) return;
  QQuickWindow* window = ensureMainWindow();
  if (!window) return;
  if (window->windowStates() & Qt::WindowMinimized) {
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
  }
  window->setVisible(true);
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    window->raise();
    window->requestActivate();
  }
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
  // Without a tray icon closing the window ends the program, through the
  // agent's quit, so that "turn connections off on quit" holds here too.
  quit();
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
  // The event loop ends directly: a quit request would first ask the
  // window, which refuses to close by itself.
  const auto endLoop = [] { QCoreApplication::exit(0); };
  connect(agent_.process(), &AgentProcess::stopped, app_, endLoop, Qt::SingleShotConnection);
  QTimer::singleShot(agent_.process()->options().stopGraceMs + 5000, app_, endLoop);
  agent_.stopAgent();
  if (agent_.process()->state() == AgentProcess::State::Idle) {
    QMetaObject::invokeMethod(app_, endLoop, Qt::QueuedConnection);
  }
}

}  // namespace pelorin::ui
