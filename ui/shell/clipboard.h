#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QPointer>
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

  // Keeps a text item that can show a secret (a TextInput or TextEdit) out
  // of the X11 primary selection: a selection that the item puts there, as
  // a mouse selection does, is taken off at once, before any other program
  // is served it.
  Q_INVOKABLE void keepOutOfSelection(QObject* item);
  // For a read-only text item that shows a secret: its copies by key
  // (Copy, Cut) go through setSecretText with `clearAfterMs`, and it is
  // kept out of the primary selection.
  Q_INVOKABLE void copyAsSecret(QObject* item, int clearAfterMs = kDefaultClearMs);

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void dropGuardedSelection();

  QString secret_;
  QTimer clearTimer_;
  QList<QPointer<QObject>> guarded_;
};

}  // namespace pelorin::ui
