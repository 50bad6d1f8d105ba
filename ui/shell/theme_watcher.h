#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

class QJSEngine;
class QQmlEngine;

namespace pelorin::ui {

// Decides between the light and the dark palette and keeps the decision
// current: the user's choice (option, then $PELORIN_THEME) first, then the
// desktop portal's colour-scheme preference, then the lightness of the
// application palette. The QML singleton "ThemeWatcher".
class ThemeWatcher : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
  Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
  Q_PROPERTY(int portalScheme READ portalScheme NOTIFY portalSchemeChanged)
  Q_PROPERTY(QString fixedFontFamily READ fixedFontFamily CONSTANT)
  Q_PROPERTY(QString accentName READ accentName NOTIFY darkChanged)

 public:
  // No default constructor: QML then creates the singleton through create.
  explicit ThemeWatcher(QObject* parent);
  ~ThemeWatcher() override;

  static ThemeWatcher* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
  static void setInstance(ThemeWatcher* watcher);

  bool dark() const { return dark_; }
  QString mode() const { return mode_; }
  int portalScheme() const { return portalScheme_; }
  QString fixedFontFamily() const;
  QString accentName() const { return QString(); }

  // "light", "dark"; anything else means "auto".
  Q_INVOKABLE void setMode(const QString& mode);
  // Follows the desktop portal's "color-scheme" on the bus.
  void watchPortal(const QDBusConnection& bus, const QString& service);
  void setPortalScheme(int scheme);

  // 0 (no preference), 1 (dark) or 2 (light) from a portal value; anything
  // else is 0.
  static int schemeOf(const QVariant& value);

 signals:
  void darkChanged();
  void modeChanged();
  void portalSchemeChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  bool evaluateDark() const;
  void updateDark();

  QString mode_ = QStringLiteral("auto");
  bool dark_ = false;
  int portalScheme_ = -1;
};

// Makes the GNOME-family desktop's icon theme Qt's icon theme (asked of
// gsettings); returns the name it set, or empty.
QString applyDesktopIconTheme();

}  // namespace pelorin::ui
