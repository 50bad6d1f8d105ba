#pragma once

#include <QtQml/qqmlregistration.h>

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace pelorin::ui {

// Whether a settings file's text is one the toolkit wrote and can read back
// whole: UTF-8 without NUL bytes, every line blank, a comment, a "[group]"
// header or a "key=value" line. Anything else means the file was damaged or
// written by something else, and reading it would lose part of it.
bool settingsTextReadable(const QByteArray& text);

// The interface's per-user settings file (organisation "Pelorin",
// application "pelorin-ui", under the user's configuration folder), opened
// for one read or write. The file is checked first: a damaged one is set
// aside beside it (named "<file>.bad-<time>") with a log line, and the
// defaults apply from then on. Null when the program has no organisation
// name, or when a damaged file cannot be set aside (nothing is then written
// over it). Every change is on disk, written to a temporary file and renamed
// over the old one, when the returned object is destroyed.
std::unique_ptr<QSettings> openSettingsFile();

// The screens' own view state between runs (the QML singleton "UiSettings"):
// which log view was open, when a log was cleared, table column widths. It
// writes through to the settings file at once on every change. A process
// without an organisation name (a test) keeps the values in memory instead.
class UiSettings : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(UiSettings)
  QML_SINGLETON

 public:
  // No default constructor: QML then creates the singleton through create.
  explicit UiSettings(QObject* parent);

  // The process-wide store, created on the first request and kept to the
  // end of the process; the QML engine never owns it.
  static UiSettings* instance();
  static UiSettings* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

  // The stored value of `key`, or `defaultValue` (undefined in QML) when
  // absent. Values come back as the file keeps them: a number written in one
  // run may read back as text in the next.
  Q_INVOKABLE QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
  // Stores the value (on disk when this returns), then emits changed.
  Q_INVOKABLE void setValue(const QString& key, const QVariant& value);
  // Removes the key and, in the file, every key below it ("key/..."); then
  // emits changed, also when nothing was there. An empty key removes nothing.
  Q_INVOKABLE void remove(const QString& key);
  // Removes every key whose full text begins with `prefix` (an empty prefix
  // empties the store), then emits changed once with the prefix.
  Q_INVOKABLE void removePrefix(const QString& prefix);
  // Whether values go to the settings file (the program has an organisation
  // name); decided again at every call.
  Q_INVOKABLE bool persistent() const;

 signals:
  void changed(const QString& key);

 private:
  // The open file, or null when the memory map serves this call.
  std::unique_ptr<QSettings> open() const;

  QVariantMap memory_;
};

}  // namespace pelorin::ui
