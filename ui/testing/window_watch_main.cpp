// pelorin-ui-watch: pelorin-ui with a watch on its own window, for runs
// that must know what the window shows (the sandbox's --until-connected).
// The same command line, application object, window and agent as
// pelorin-ui; besides, every half second it writes the connection rows of
// the window as the user sees them, read from the window's items, and a
// picture of the window:
//
//   PELORIN_WATCH_STATE=FILE     {"rows": [{"id", "kind", "title",
//                                "subtitle", "tone"}], "window": bool}
//   PELORIN_WATCH_PICTURE=FILE   the window's picture (PNG)
//
// Both files are replaced whole (written beside, then renamed), so a reader
// never sees half of one.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

#include "ui/icons/tray_icon.h"
#include "ui/shell/application.h"
#include "ui/shell/language.h"
#include "ui/shell/platform_environment.h"
#include "ui/shell/theme_watcher.h"
#include "ui/shell/ui_options.h"

namespace {

// The shown main window, or none.
QQuickWindow* shownWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick != nullptr && quick->isVisible() && quick->contentItem() != nullptr) return quick;
  }
  return nullptr;
}

// The connection rows among the item's descendants that are shown, in the
// order of the tree. In a list view only its live delegates count: those it
// keeps for reuse stay in the tree, culled, with an older entry.
void collectRows(QQuickItem* item, QJsonArray& rows) {
  if (!item->isVisible()) return;
  if (item->inherits("QQuickItemView")) {
    const int count = item->property("count").toInt();
    for (int index = 0; index < count; ++index) {
      QQuickItem* delegate = nullptr;
      QMetaObject::invokeMethod(item, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, delegate),
                                Q_ARG(int, index));
      if (delegate != nullptr) collectRows(delegate, rows);
    }
    return;
  }
  const QString name = item->objectName();
  if (name.startsWith(QStringLiteral("row_")) && name != QStringLiteral("row_direct")) {
    rows.append(QJsonObject{
        {QStringLiteral("id"), name.mid(4)},
        {QStringLiteral("kind"), item->property("kind").toString()},
        {QStringLiteral("title"), item->property("title").toString()},
        {QStringLiteral("subtitle"), item->property("subtitle").toString()},
        {QStringLiteral("tone"), item->property("tone").toString()},
    });
  }
  for (QQuickItem* child : item->childItems()) collectRows(child, rows);
}

bool replaceFile(const QString& path, const QByteArray& bytes) {
  const QString partial = path + QStringLiteral(".partial");
  QFile file(partial);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    return false;
  file.close();
  return std::rename(partial.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0;
}

void writeWatch(const QString& statePath, const QString& picturePath) {
  QQuickWindow* window = shownWindow();
  QJsonArray rows;
  if (window != nullptr) collectRows(window->contentItem(), rows);
  if (!statePath.isEmpty()) {
    const QJsonObject state{{QStringLiteral("window"), window != nullptr},
                            {QStringLiteral("rows"), rows}};
    replaceFile(statePath, QJsonDocument(state).toJson(QJsonDocument::Compact));
  }
  if (!picturePath.isEmpty() && window != nullptr) {
    const QImage picture = window->grabWindow();
    const QString partial = picturePath + QStringLiteral(".partial.png");
    if (!picture.isNull() && picture.save(partial, "PNG"))
      std::rename(partial.toLocal8Bit().constData(), picturePath.toLocal8Bit().constData());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelorin::ui;
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  UiOptions options = UiOptions::parse(arguments);
  if (!options.error.isEmpty() || options.help || options.version || options.selfTest) {
    std::fputs("pelorin-ui-watch: takes pelorin-ui's options for a run with its window\n", stderr);
    return 2;
  }
  const bool platformSet = applyPlatformEnvironment();
  options.resolvedLanguage =
      resolveLanguage(options.language, QProcessEnvironment::systemEnvironment());

  QApplication app(argc, argv);
  if (platformSet) qunsetenv("QT_QPA_PLATFORM");
  if (wantsSoftwareRendering(QGuiApplication::platformName(),
                             QProcessEnvironment::systemEnvironment())) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  QGuiApplication::setApplicationName(QStringLiteral("pelorin-ui"));
  QGuiApplication::setOrganizationName(QStringLiteral("Pelorin"));
  QGuiApplication::setApplicationVersion(QString::fromLatin1(kUiVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("pelorin"));
  QGuiApplication::setWindowIcon(applicationIcon());
  applyDesktopIconTheme();
  applyLanguage(&app, options.resolvedLanguage);

  const QString statePath = qEnvironmentVariable("PELORIN_WATCH_STATE");
  const QString picturePath = qEnvironmentVariable("PELORIN_WATCH_PICTURE");
  QTimer watch;
  watch.setInterval(500);
  QObject::connect(&watch, &QTimer::timeout, [&] { writeWatch(statePath, picturePath); });
  watch.start();
  int result = 0;
  {
    Application application(&app, options);
    result = application.run();
  }
  return result;
}
