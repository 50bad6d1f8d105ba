/*
 * Works out whether the interface is dark from the chosen mode, the portal's colour scheme and the
 * application palette. Each change of an input ends in updateDark, which evaluates all three again
 * and signals only when the answer differs. Portal values come from one Read call and from
 * SettingChanged signals, and both pass through schemeOf. C++ and QML share one registered
 * watcher, so setInstance has to run before QML first asks for the singleton, or create makes
 * another. Apart from that, applyDesktopIconTheme takes the icon theme's name from gsettings.
 */
#include "ui/shell/theme_watcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QJSEngine>
#include <QPalette>

#include "ui/agent_link/agent_log.h"
#include "ui/shell/gsettings.h"

namespace pelorin::ui {

namespace {

// The watcher handed to QML. The constructor does not fill it in, only create and setInstance do,
// so further watchers can exist beside it; the destructor clears it only for the registered one.
ThemeWatcher* registeredWatcher = nullptr;

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

}  // namespace

ThemeWatcher::ThemeWatcher(QObject* parent) : QObject(parent) {
  qRegisterMetaType<QDBusVariant>("QDBusVariant");
  qRegisterMetaType<QDBusArgument>("QDBusArgument");
  // Palette changes are delivered to the application object, so the filter sits there. Without a
  // GUI application nothing is installed.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  // Set without a signal, since nothing can be connected yet. The environment is applied after it,
  // still inside the constructor, so a later setMode by the caller wins.
  dark_ = evaluateDark();
  const QByteArray fromEnvironment = qgetenv("PELORIN_THEME");
  if (fromEnvironment == "dark" || fromEnvironment == "light") {
    setMode(QString::fromLatin1(fromEnvironment));
  }
}

ThemeWatcher::~ThemeWatcher() {
  if (registeredWatcher == this) registeredWatcher = nullptr;
}

ThemeWatcher* ThemeWatcher::create(QQmlEngine*, QJSEngine*) {
  if (!registeredWatcher) registeredWatcher = new ThemeWatcher(nullptr);
  // Keeps the QML engine from deleting an object that may belong to the caller of setInstance.
  QJSEngine::setObjectOwnership(registeredWatcher, QJSEngine::CppOwnership);
  return registeredWatcher;
}

void ThemeWatcher::setInstance(ThemeWatcher* watcher) {
  registeredWatcher = watcher;
}

QString ThemeWatcher::fixedFontFamily() const {
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// The order of the tests is the order of precedence. Scheme -1 (nothing heard yet) and 0 (no
// preference) both fall through to the palette, where lightness runs from 0 to 255: 127 is dark,
// 128 is light.
bool ThemeWatcher::evaluateDark() const {
  if (mode_ == QLatin1String("dark")) return true;
  if (mode_ == QLatin1String("light")) return false;
  if (portalScheme_ == 1) return true;
  if (portalScheme_ == 2) return false;
  return QGuiApplication::palette().color(QPalette::Window).lightness() <= 127;
}

void ThemeWatcher::updateDark() {
  const bool dark = evaluateDark();
  if (dark == dark_) return;
  // Stored before the signal, so that a slot reading dark() sees the new value.
  dark_ = dark;
  emit darkChanged();
}

void ThemeWatcher::setMode(const QString& mode) {
  const QString chosen = mode == QLatin1String("dark") || mode == QLatin1String("light")
                             ? mode
                             : QStringLiteral("auto");
  // Compares the normalised value: an empty or unknown mode while already in "auto" signals
  // nothing.
  if (chosen == mode_) return;
  mode_ = chosen;
  emit modeChanged();
  updateDark();
}

void ThemeWatcher::setPortalScheme(int scheme) {
  if (scheme == portalScheme_) return;
  portalScheme_ = scheme;
  // Sent before any darkChanged, and also when the palette does not change, as on the step from -1
  // to 0.
  emit portalSchemeChanged();
  updateDark();
}

int ThemeWatcher::schemeOf(const QVariant& value) {
  QVariant current = value;
  // Peels off variant wrappers, at most four. A value of 1 inside two QDBusVariants needs two
  // rounds, and the third finds a plain number and stops.
  for (int i = 0; i < 4; ++i) {
    if (current.canConvert<QDBusArgument>() &&
        current.metaType() == QMetaType::fromType<QDBusArgument>()) {
      QDBusVariant inner;
      current.value<QDBusArgument>() >> inner;
      current = inner.variant();
    } else if (current.metaType() == QMetaType::fromType<QDBusVariant>()) {
      current = current.value<QDBusVariant>().variant();
    } else {
      break;
    }
  }
  bool ok = false;
  const int scheme = current.toInt(&ok);
  return ok && scheme >= 0 && scheme <= 2 ? scheme : 0;
}

bool ThemeWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() &&
      event->type() == QEvent::ApplicationPaletteChange) {
    updateDark();
  }
  // The base class returns false, so the event still reaches the application.
  return QObject::eventFilter(watched, event);
}

void ThemeWatcher::onSettingChanged(const QString& ns, const QString& key,
                                    const QDBusVariant& value) {
  // The portal announces all its settings through this one signal; the others are dropped here.
  if (ns != kAppearance || key != kColorScheme) return;
  setPortalScheme(schemeOf(QVariant::fromValue(value)));
}

void ThemeWatcher::watchPortal(const QDBusConnection& bus, const QString& service) {
  if (!bus.isConnected()) return;
  QDBusConnection connection(bus);
  // Subscribing before the Read call means that a change made while the answer is on its way is
  // not missed.
  connection.connect(service, kPortalPath, kPortalInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(service, kPortalPath, kPortalInterface,
                                                     QStringLiteral("Read"));
  read << kAppearance << kColorScheme;
  // As a child of this object the pending call goes away with it, so the lambda cannot run on a
  // destroyed watcher.
  auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(read, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
      qCInfo(lcUi).noquote() << "портал темы недоступен:" << reply.errorMessage();
      // The scheme keeps its value, -1 unless a signal has set it, and the palette goes on
      // deciding.
      return;
    }
    const QList<QVariant> arguments = reply.arguments();
    setPortalScheme(schemeOf(arguments.isEmpty() ? QVariant() : arguments.first()));
  });
}

QString applyDesktopIconTheme() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME")) return {};
  const QStringList parts = qEnvironmentVariable("XDG_CURRENT_DESKTOP")
                                .toLower()
                                .split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (parts.contains(QLatin1String("kde"))) return {};
  QString schema;
  // The first part with a known schema decides: "xfce:budgie:x-cinnamon" skips xfce and asks the
  // GNOME schema. "kde" was looked for in the whole list before, so it wins wherever it stands.
  for (const QString& part : parts) {
    if (part == QLatin1String("mate")) {
      schema = QStringLiteral("org.mate.interface");
    } else if (part == QLatin1String("gnome") || part == QLatin1String("unity") ||
               part == QLatin1String("ubuntu") || part == QLatin1String("budgie") ||
               part == QLatin1String("pantheon")) {
      schema = QStringLiteral("org.gnome.desktop.interface");
    } else if (part == QLatin1String("cinnamon") || part == QLatin1String("x-cinnamon")) {
      schema = QStringLiteral("org.cinnamon.desktop.interface");
    }
    if (!schema.isEmpty()) break;
  }
  if (schema.isEmpty()) return {};
  const QString output = QString::fromUtf8(readGsettings({QStringLiteral("get"), schema,
                                                          QStringLiteral("icon-theme")}))
                             .trimmed();
  // Two quotes and at least one character between them; '' has size 2 and ends here.
  if (output.size() < 3) return {};
  const QChar quote = output.front();
  if ((quote != QLatin1Char('\'') && quote != QLatin1Char('"')) || output.back() != quote)
    return {};
  const QString name = output.mid(1, output.size() - 2);
  // A theme already in use also gives an empty result, so a returned name means that the theme was
  // changed.
  if (name.isEmpty() || name == QIcon::themeName()) return {};
  QIcon::setThemeName(name);
  return name;
}

}  // namespace pelorin::ui
