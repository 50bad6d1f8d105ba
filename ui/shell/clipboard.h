#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QTimer>

class QJSEngine;
class QQmlEngine;

namespace pelorin::ui {

// The screens' clipboard (the QML singleton "Clipboard"). Secrets are marked
// so that clipboard managers do not keep them, and are taken off again
// after a time or when the interface quits, unless something else has been
// copied since.
class Clipboard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString text READ text NOTIFY changed)

 public:
  static constexpr int kDefaultClearMs = 60000;

  // No default constructor: QML then creates the singleton through create.
  explicit Clipboard(QObject* parent);

  static Clipboard* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

  QString text() const;
  Q_INVOKABLE void setText(const QString& text);
  Q_INVOKABLE bool hasText() const;
  // Whether the clipboard holds text copied as a secret, marked for the
  // clipboard managers.
  Q_INVOKABLE bool holdsSecret() const;
  // Copies a secret; clears it after `clearAfterMs` (0 or less: only when
  // the interface quits) if the clipboard still holds it.
  Q_INVOKABLE void setSecretText(const QString& text, int clearAfterMs = kDefaultClearMs);
  // Takes the secret off the clipboard if it is still there, and forgets it.
  void clearSecret();

 signals:
  void changed();

 private:
  QString secret_;
  QTimer clearTimer_;
};

}  // namespace pelorin::ui
