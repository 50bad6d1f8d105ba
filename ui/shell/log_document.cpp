#include "ui/shell/log_document.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace pelorin::ui {

namespace {

// The top of the visual line that holds `position` inside `block`, in the
// document's coordinates.
qreal lineTop(QTextDocument& document, const QTextBlock& block, int position) {
  // Lays the document out up to the block if it is not yet.
  const qreal blockTop = document.documentLayout()->blockBoundingRect(block).top();
  const QTextLayout* layout = block.layout();
  if (layout == nullptr || layout->lineCount() == 0) return blockTop;
  // The last line starting at or before the position. QTextLayout's own
  // look-up would first break the whole paragraph into items again.
  const int offset = position - block.position();
  QTextLine line = layout->lineAt(0);
  for (int i = 1; i < layout->lineCount(); ++i) {
    const QTextLine next = layout->lineAt(i);
    if (next.textStart() > offset) break;
    line = next;
  }
  return layout->position().y() + line.y();
}

}  // namespace

LogDocument::LogDocument(QObject* parent) : QObject(parent) {}

QQuickTextDocument* LogDocument::document() const {
  return document_;
}

void LogDocument::setDocument(QQuickTextDocument* document) {
  if (document_ == document) return;
  document_ = document;
  if (QTextDocument* text = textDocument()) text->setUndoRedoEnabled(false);
  emit documentChanged();
}

QTextDocument* LogDocument::textDocument() const {
  return document_ != nullptr ? document_->textDocument() : nullptr;
}

qreal LogDocument::heightAbove(int position) const {
  QTextDocument* document = textDocument();
  if (document == nullptr || position <= 0 || position >= document->characterCount()) return 0;
  const QTextBlock block = document->findBlock(position);
  if (!block.isValid()) return 0;
  const qreal top = lineTop(*document, block, position);
  const qreal first = lineTop(*document, document->begin(), 0);
  return qMax<qreal>(0, top - first);
}

void LogDocument::removeFirst(int length) {
  QTextDocument* document = textDocument();
  if (document == nullptr || length <= 0) return;
  QTextCursor cursor(document);
  // Inside an edit block the cursor leaves its horizontal place unset.
  cursor.beginEditBlock();
  cursor.setPosition(qMin(length, document->characterCount() - 1), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.endEditBlock();
}

void LogDocument::append(const QString& lineBreaksHtml, const QString& paragraphsHtml) {
  QTextDocument* document = textDocument();
  if (document == nullptr || (lineBreaksHtml.isEmpty() && paragraphsHtml.isEmpty())) return;
  QTextCursor cursor(document);
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  if (!lineBreaksHtml.isEmpty()) cursor.insertHtml(lineBreaksHtml);
  if (!paragraphsHtml.isEmpty()) {
    if (!document->isEmpty()) cursor.insertBlock();
    cursor.insertHtml(paragraphsHtml);
  }
  cursor.endEditBlock();
}

bool LogDocument::keepsUndoHistory() const {
  const QTextDocument* document = textDocument();
  return document != nullptr && document->isUndoRedoEnabled();
}

}  // namespace pelorin::ui
