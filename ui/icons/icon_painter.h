#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace pelorin::ui {

struct TrayIconState;

// Draws glyphs (see Glyphs) at any size and colour.
class IconPainter {
 public:
  // Draws the glyph into the rectangle; leaves the painter as it found it.
  static void paint(QPainter& painter, const QString& name, const QRectF& rect,
                    const QColor& color);
  // A square premultiplied image of `size` device pixels (at least 1). A
  // glyph with a freedesktop name is taken from the icon theme, recoloured,
  // when the theme has it; an unknown name gives a transparent image.
  static QImage render(const QString& name, int size, const QColor& color, double devicePixelRatio);
  // One tray image of `size` logical pixels at the device pixel ratio.
  static QImage renderTrayImage(const TrayIconState& state, int size, double ratio);
  // The brand tile: a rounded tile with the mark of three lines that run
  // into one; `margin` insets it (in 1024ths of the side), `outlined` frames
  // it faintly for light backgrounds.
  static QImage renderBrandTile(int size, bool outlined, double margin);
};

}  // namespace pelorin::ui
