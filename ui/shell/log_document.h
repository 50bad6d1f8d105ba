#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>

class QTextDocument;

namespace pelorin::ui {

// The text document of a TextEdit that shows a log the view edits at both
// ends (the QML type "LogDocument"). Its own edits are never undone, so the
// document keeps no undo history: a log that slides for hours would
// otherwise keep every line it ever dropped. It answers the one layout
// question the view asks on every slide, where a character's line starts,
// from the lines already laid out rather than through a text cursor, which
// would shape the line again; and it makes the view's edits at both ends
// without the work a TextEdit's own remove and append add to them.
class LogDocument : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)

 public:
  explicit LogDocument(QObject* parent = nullptr);

  QQuickTextDocument* document() const;
  void setDocument(QQuickTextDocument* document);

  // The height of everything above the visual line that holds `position`:
  // the top of that line less the top of the document's first line, so
  // what removing the text before that line takes away. 0 for a position
  // outside the document or before its layout exists.
  Q_INVOKABLE qreal heightAbove(int position) const;

  // Removes the first `length` characters in one edit. Unlike a removal
  // through the TextEdit, the edit's cursor does not work out its place on
  // the screen, which would shape the whole line it ends in.
  Q_INVOKABLE void removeFirst(int length);

  // Adds rich text at the end in one edit: `lineBreaksHtml` continues the
  // last paragraph, then `paragraphsHtml` starts a new paragraph (as the
  // TextEdit's append does); either may be empty.
  Q_INVOKABLE void append(const QString& lineBreaksHtml, const QString& paragraphsHtml);

  // Whether the document keeps an undo history (false once attached).
  Q_INVOKABLE bool keepsUndoHistory() const;

 signals:
  void documentChanged();

 private:
  QTextDocument* textDocument() const;

  QPointer<QQuickTextDocument> document_;
};

}  // namespace pelorin::ui
