#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QStringList>

namespace pelorin::ui {

// The interface's own icon set: named glyphs written as drawing layers on a
// 24 by 24 grid in a small path language that follows SVG path data.
//
// A glyph text is layers joined by "|". A layer is a kind character, an
// optional pen width and a colon, then path text: "f" fills (non-zero),
// "e" fills (even-odd), "s" strokes, "k" clears what its stroke covers.
// The path language knows M L H V C S Q A Z in both cases, with implicit
// repetition; anything else ends the path.
class Glyphs {
 public:
  // Every glyph name, sorted.
  static QStringList names();
  static bool has(const QString& name);
  // The glyph's layer text; empty for an unknown name and for "gear",
  // which is built by gearPath.
  static QString text(const QString& name);
  // The freedesktop symbolic icon that may stand for the glyph, or empty.
  static QString themeIconName(const QString& name);

  // Reads path text. Never fails and always ends: text it cannot read ends
  // the path where reading stopped.
  static QPainterPath parsePath(const QString& text);
  // Reads one number at `position` and moves past it (separators first).
  static double readNumber(const QString& text, qsizetype& position);
  // Appends an SVG-style elliptic arc from `from` to `to` as cubic curves.
  static void appendArc(QPainterPath& path, bool largeArc, bool sweep, QPointF from, double rx,
                        double ry, double rotationDegrees, QPointF to);
  // Layer path text of a circle: a move to its leftmost point and two
  // half-circle arcs.
  static QString circle(double cx, double cy, double r);
  // The gear: eight teeth around a hole, for an even-odd fill.
  static QPainterPath gearPath();
};

}  // namespace pelorin::ui
