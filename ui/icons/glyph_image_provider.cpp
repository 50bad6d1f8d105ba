/*
 * Turns an image request into a drawn icon: the text before the question mark names the glyph, the
 * query gives its colour, and the requested size gives the side of a square. The name "brand" goes
 * to a separate tile drawing that takes no colour.
 */
#include "ui/icons/glyph_image_provider.h"

#include <QUrlQuery>

#include "ui/icons/icon_painter.h"

namespace pelorin::ui {

QColor GlyphImageProvider::colorOf(const QString& id) {
  QColor color(Qt::black);
  const qsizetype mark = id.indexOf(QLatin1Char('?'));
  if (mark < 0) return color;
  QString value = QUrlQuery(id.mid(mark + 1)).queryItemValue(QStringLiteral("c"));
  if (value.isEmpty()) return color;
  if (!value.startsWith(QLatin1Char('#'))) value.prepend(QLatin1Char('#'));
  // Qt reads eight digits as alpha first, so "#ff000080" becomes "#80ff0000", a half-transparent
  // red.
  if (value.size() == 9) value = QLatin1Char('#') + value.mid(7, 2) + value.mid(1, 6);
  const QColor parsed = QColor::fromString(value);
  return parsed.isValid() ? parsed : color;
}

QImage GlyphImageProvider::requestImage(const QString& id, QSize* size,
                                        const QSize& requestedSize) {
  const QString name = id.section(QLatin1Char('?'), 0, 0);
  int side = 24;
  // A zero height is accepted and the width decides: 16 by 0 gives 16, but 0 by 16 gives 24.
  if (requestedSize.width() > 0 && requestedSize.height() >= 0) {
    side = qMax(requestedSize.width(), requestedSize.height());
  }
  side = qMin(side, kMaxSide);
  if (size) *size = QSize(side, side);
  if (name == QLatin1String("brand")) return IconPainter::renderBrandTile(side, false, 0);
  return IconPainter::render(name, side, colorOf(id), 1.0);
}

}  // namespace pelorin::ui
