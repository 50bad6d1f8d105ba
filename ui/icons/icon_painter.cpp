/*
 * Draws named glyphs in one colour from layers of fills and strokes laid out on a 24-unit grid.
 * layersOf splits a glyph's text into layers, paint scales them into a rectangle, and render gives
 * paint a transparent image unless the icon theme supplies a picture, which is then only
 * recoloured. Layers are drawn in list order, so an erasing layer cuts what came before it and
 * leaves later ones whole.
 */
#include "ui/icons/icon_painter.h"

#include <QIcon>
#include <QPainter>
#include <QPen>

#include "ui/icons/glyphs.h"

namespace pelorin::ui {

namespace {

// The kind selects a nonzero fill ('f'), an even-odd fill ('e'), a stroke ('s') or an erasing
// stroke ('k'); only strokes use the width, in grid units.
struct GlyphLayer {
  QChar kind;
  double width = 2;
  QPainterPath path;
};

// A part such as "s1.5:PATH" gives kind 's', width 1.5 and the path parsed from PATH; "s:PATH"
// keeps the width of 2.
QList<GlyphLayer> layersOf(const QString& name) {
  QList<GlyphLayer> layers;
  if (name == QLatin1String("gear")) {
    layers.append(GlyphLayer{QChar(u'e'), 2, Glyphs::gearPath()});
    return layers;
  }
  const QStringList parts = Glyphs::text(name).split(QLatin1Char('|'), Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    const qsizetype colon = part.indexOf(QLatin1Char(':'));
    if (colon <= 0) continue;
    GlyphLayer layer;
    layer.kind = part.at(0);
    const QString width = part.mid(1, colon - 1);
    if (!width.isEmpty()) {
      bool ok = false;
      layer.width = width.toDouble(&ok);
      if (!ok) layer.width = 0;
    }
    layer.path = Glyphs::parsePath(part.mid(colon + 1));
    layers.append(layer);
  }
  return layers;
}

}  // namespace

void IconPainter::paint(QPainter& painter, const QString& name, const QRectF& rect,
                        const QColor& color) {
  const QList<GlyphLayer> layers = layersOf(name);
  if (layers.isEmpty() || rect.width() <= 0 || rect.height() <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(rect.topLeft());
  painter.scale(rect.width() / 24, rect.height() / 24);
  for (const GlyphLayer& layer : layers) {
    const char16_t kind = layer.kind.unicode();
    if (kind == u'f' || kind == u'e') {
      QPainterPath path = layer.path;
      path.setFillRule(kind == u'f' ? Qt::WindingFill : Qt::OddEvenFill);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawPath(path);
    } else if (kind == u's' || kind == u'k') {
      painter.setPen(QPen(QBrush(color), layer.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      if (kind == u'k') painter.setCompositionMode(QPainter::CompositionMode_Clear);
      painter.drawPath(layer.path);
      // Without this reset, the layers after an erasing stroke would erase too.
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
  }
  painter.restore();
}

QImage IconPainter::render(const QString& name, int size, const QColor& color,
                           double devicePixelRatio) {
  size = qMax(size, 1);
  QImage image;
  const QString themeName = Glyphs::themeIconName(name);
  if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) {
    const QPixmap pixmap =
        QIcon::fromTheme(themeName).pixmap(QSize(size, size), 1.0, QIcon::Normal, QIcon::Off);
    if (!pixmap.isNull()) {
      QImage themed = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      if (themed.size() != QSize(size, size)) {
        themed = themed.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      }
      themed.setDevicePixelRatio(1);
      QPainter painter(&themed);
      // SourceIn keeps the theme picture's alpha as a mask and replaces its colours.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(themed.rect(), color);
      painter.end();
      image = themed;
    }
  }
  if (image.isNull()) {
    image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(1);
    QPainter painter(&image);
    paint(painter, name, QRectF(0, 0, size, size), color);
  }
  // The ratio is set after painting; at ratio 2 the painter would otherwise stretch a 48-unit
  // rectangle over 96 pixels.
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

}  // namespace pelorin::ui
