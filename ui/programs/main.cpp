// The entry of pelorin-ui: reads the command line (refusals, --help and
// --version end before anything graphical starts), creates the Qt
// application object with the program's identity and language, and runs
// the application object.
#include <QApplication>
#include <QProcessEnvironment>
#include <QQuickWindow>
#include <cstdio>

#include "ui/icons/tray_icon.h"
#include "ui/shell/application.h"
#include "ui/shell/language.h"
#include "ui/shell/platform_environment.h"
#include "ui/shell/selftest.h"
#include "ui/shell/theme_watcher.h"
#include "ui/shell/ui_options.h"

// Takes the process through steps whose order matters: environment variables that choose the
// platform are set before QApplication reads them, and the icon, theme and language follow once it
// exists. The self-test replaces the normal run and returns before an Application is created. The
// exit code is 2 for a refused command line, 0 for help and version, 1 for self-test errors, and
// otherwise what Application::run returns.
int main(int argc, char** argv) {
  using namespace pelorin::ui;
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  UiOptions options = UiOptions::parse(arguments);
  if (!options.error.isEmpty()) {
    const QByteArray text = ("pelorin-ui: " + options.error + "\n\n" + usageText()).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    return 2;
  }
  if (options.help) {
    const QByteArray text = usageText().toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
  }
  if (options.version) {
    const QByteArray text = (versionText() + "\n").toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
  }
  traceStep(QStringLiteral("main start"));
  if (options.selfTest) {
    // Defaults that need no display; a non-empty value from the caller's environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  }
  // In a self-test the short circuit skips the call, so platformSet stays false and the variable
  // is not removed later.
  const bool platformSet = !options.selfTest && applyPlatformEnvironment();
  options.resolvedLanguage =
      resolveLanguage(options.language, QProcessEnvironment::systemEnvironment());

  traceStep(QStringLiteral("before QApplication"));
  QApplication app(argc, argv);
  traceStep(QStringLiteral("QApplication ok"));
  // The constructor has already read the variable; removing it keeps child processes from
  // inheriting a choice made for this one.
  if (platformSet) qunsetenv("QT_QPA_PLATFORM");
  if (!options.selfTest && wantsSoftwareRendering(QGuiApplication::platformName(),
                                                  QProcessEnvironment::systemEnvironment())) {
    // Qt Quick needs the graphics API chosen before the first window is created, and the platform
    // name tested above is known only after QApplication is constructed.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  QGuiApplication::setApplicationName(QStringLiteral("pelorin-ui"));
  QGuiApplication::setOrganizationName(QStringLiteral("Pelorin"));
  QGuiApplication::setApplicationVersion(QString::fromLatin1(kUiVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("pelorin"));
  // Building this icon creates pixmaps, which need the application object.
  QGuiApplication::setWindowIcon(applicationIcon());
  if (!options.selfTest) applyDesktopIconTheme();
  traceStep(QStringLiteral("identity ok"));
  applyLanguage(&app, options.resolvedLanguage);
  traceStep(QStringLiteral("language ok"));
  if (options.selfTest) {
    const QStringList errors = runSelfTest();
    if (errors.isEmpty()) {
      std::fputs("самопроверка: ошибок нет\n", stdout);
      return 0;
    }
    QByteArray report = "самопроверка: ошибок " + QByteArray::number(errors.size()) + "\n";
    for (const QString& error : errors) report += "  " + error.toUtf8() + "\n";
    std::fwrite(report.constData(), 1, size_t(report.size()), stderr);
    return 1;
  }
  int result = 0;
  {
    // The inner block destroys the Application while app still exists.
    Application application(&app, options);
    result = application.run();
  }
  return result;
}
