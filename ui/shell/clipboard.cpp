/*
 * Wraps the system clipboard for the interface, with extra handling for secrets. A secret is
 * stored with a marker for clipboard managers, a copy is kept in secret_, and the timer or the
 * application's quit leads to clearSecret, which compares that copy with the clipboard before
 * wiping it. Guarded items feed the same path: the event filter turns their copy keys into
 * setSecretText calls, while changes of the primary selection are checked against their selected
 * text.
 */
#include "ui/shell/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>

namespace pelorin::ui {

namespace {

// QGuiApplication::clipboard needs a GUI application, so under a plain QCoreApplication, or none,
// this yields null and callers treat it as having no clipboard.
QClipboard* systemClipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                      : nullptr;
}

}  // namespace

Clipboard::Clipboard(QObject* parent) : QObject(parent) {
  clearTimer_.setSingleShot(true);
  connect(&clearTimer_, &QTimer::timeout, this, &Clipboard::clearSecret);
  if (QClipboard* clipboard = systemClipboard()) {
    connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
      if (mode == QClipboard::Clipboard) emit changed();
      if (mode == QClipboard::Selection) dropGuardedSelection();
    });
  }
  if (QCoreApplication* application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this, &Clipboard::clearSecret);
  }
}

Clipboard* Clipboard::create(QQmlEngine*, QJSEngine*) {
  static Clipboard* const instance = new Clipboard(nullptr);
  // The static pointer keeps the object for the whole process, so the QML engine must not delete
  // it.
  QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
  return instance;
}

QString Clipboard::text() const {
  QClipboard* clipboard = systemClipboard();
  return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

void Clipboard::setText(const QString& text) {
  if (QClipboard* clipboard = systemClipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

bool Clipboard::hasText() const {
  return !text().isEmpty();
}

bool Clipboard::holdsSecret() const {
  const QClipboard* clipboard = systemClipboard();
  if (!clipboard) return false;
  const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
  return data && data->data(QStringLiteral("x-kde-passwordManagerHint")) == "secret";
}

void Clipboard::setSecretText(const QString& text, int clearAfterMs) {
  QClipboard* clipboard = systemClipboard();
  if (!clipboard) return;
  auto* data = new QMimeData();
  data->setText(text);
  data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  clipboard->setMimeData(data, QClipboard::Clipboard);
  secret_ = text;
  if (clearAfterMs <= 0) {
    // Stops the countdown of an earlier secret, which would otherwise clear this one too early.
    clearTimer_.stop();
  } else {
    clearTimer_.start(clearAfterMs);
  }
}

void Clipboard::clearSecret() {
  clearTimer_.stop();
  // Makes repeated calls harmless: once the timer has cleared the secret, the call at quit ends
  // here.
  if (secret_.isEmpty()) return;
  if (QClipboard* clipboard = systemClipboard();
      clipboard && clipboard->text(QClipboard::Clipboard) == secret_) {
    clipboard->clear(QClipboard::Clipboard);
  }
  secret_.clear();
}

void Clipboard::keepOutOfSelection(QObject* item) {
  if (item == nullptr) return;
  for (const QPointer<QObject>& each : guarded_) {
    if (each == item) return;
  }
  // A QPointer turns null when its item is destroyed; such entries are dropped here so the list
  // does not keep growing.
  guarded_.removeAll(nullptr);
  guarded_.append(item);
}

void Clipboard::copyAsSecret(QObject* item, int clearAfterMs) {
  if (item == nullptr) return;
  keepOutOfSelection(item);
  item->setProperty("_pelorinSecretClearMs", clearAfterMs);
  item->removeEventFilter(this);
  item->installEventFilter(this);
}

bool Clipboard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) {
    return QObject::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  if (!key->matches(QKeySequence::Copy) && !key->matches(QKeySequence::Cut)) {
    return QObject::eventFilter(watched, event);
  }
  // The item must not take the key as its own shortcut; the press then
  // comes here, and the item never copies the text in the clear.
  event->accept();
  // Both events are consumed, but only the press copies, so one keystroke copies once. An empty
  // selection leaves the clipboard as it was.
  if (event->type() == QEvent::KeyPress) {
    const QString selected = watched->property("selectedText").toString();
    if (!selected.isEmpty()) {
      setSecretText(selected, watched->property("_pelorinSecretClearMs").toInt());
    }
  }
  return true;
}

void Clipboard::dropGuardedSelection() {
  QClipboard* clipboard = systemClipboard();
  if (!clipboard || !clipboard->supportsSelection() || !clipboard->ownsSelection()) return;
  const QString text = clipboard->text(QClipboard::Selection);
  // An item with nothing selected also reports empty text, so an empty selection would match it.
  // This also ends the nested call that clearing the selection below can cause.
  if (text.isEmpty()) return;
  guarded_.removeAll(nullptr);
  for (const QPointer<QObject>& item : guarded_) {
    if (item->property("selectedText").toString() == text) {
      clipboard->clear(QClipboard::Selection);
      return;
    }
  }
}

}  // namespace pelorin::ui
