#pragma once

#include <QQuickImageProvider>

namespace pelorin::ui {

// Answers "image://glyph/<name>?c=<RRGGBBAA>" with the glyph drawn at the
// requested side (24 when none is asked, at most kMaxSide).
class GlyphImageProvider : public QQuickImageProvider {
 public:
  // No icon is ever shown larger; a bigger request would only cost memory.
  static constexpr int kMaxSide = 1024;

  GlyphImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  ~GlyphImageProvider() override = default;

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  // The colour of a request's "c" item: RRGGBBAA or any colour Qt reads
  // after a "#"; black when missing or unreadable.
  static QColor colorOf(const QString& id);
};

}  // namespace pelorin::ui
