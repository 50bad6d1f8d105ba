/*
 * Stores the icon set as short drawing texts and turns such texts into painter paths. The tables
 * are built on first use and then only read. The parser walks a text with one shared position that
 * the number and flag readers move forward, and it rewrites elliptic arcs as cubic curves. The
 * gear has an empty table entry, so it is listed like the others while its outline is computed
 * separately.
 */
#include "ui/icons/glyphs.h"

#include <QHash>
#include <QtMath>
#include <cmath>

namespace pelorin::ui {

namespace {

// Six significant digits hide rounding noise, so 12 - 9.4 is written as 2.6. Values from a million
// up, or nonzero ones below 0.0001, would come out with an exponent, which readNumber does not
// read.
QString number(double value) {
  return QString::number(value, 'g', 6);
}

QString fill(const QString& path) {
  return QStringLiteral("f:") + path;
}
// The width is passed as text and lands in the layer unchanged: "2.2" with "M5 12h14" gives
// "s2.2:M5 12h14".
QString stroke(const char* width, const QString& path) {
  return QStringLiteral("s%1:%2").arg(QLatin1String(width), path);
}
// A knock-out clears ink that is already there, so it belongs after the layers it cuts and before
// strokes that must stay whole, as in "eye-slash".
QString knockOut(const char* width, const QString& path) {
  return QStringLiteral("k%1:%2").arg(QLatin1String(width), path);
}
QString layers(std::initializer_list<QString> parts) {
  return QStringList(parts).join(QLatin1Char('|'));
}

// Each entry is written for the 24 by 24 grid. Outlines used by two glyphs are named first, so
// that pairs such as "export" and "import" keep the same tray.
QHash<QString, QString> buildGlyphTable() {
  const auto circle = &Glyphs::circle;
  const QString octagon = QStringLiteral("M8.6 2.4h6.8L21.6 8.6v6.8l-6.2 6.2H8.6L2.4 15.4V8.6z");
  const QString eyeOutline = QStringLiteral(
      "M2.2 12C5 7 8.3 5.2 12 5.2S19 7 21.8 12C19 17 15.7 18.8 12 18.8S5 17 2.2 12z");
  const QString tray = QStringLiteral("M5 12v6.5A1.5 1.5 0 0 0 6.5 20h11a1.5 1.5 0 0 0 1.5-1.5V12");
  const QString window = QStringLiteral(
      "M5 4.5h14a1.5 1.5 0 0 1 1.5 1.5v12a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 18V6A1.5 "
      "1.5 0 0 1 5 4.5z");
  // Segments like "v.01" are dots: they are so short that the pen width alone sets their size.
  return {
      {"check-circle",
       layers({fill(circle(12, 12, 10)), knockOut("2.2", "M7.6 12.4l3 3 5.8-6.3")})},
      {"exclamation-circle", layers({fill(circle(12, 12, 10)), knockOut("2.4", "M12 7v6.2"),
                                     knockOut("2.8", "M12 16.8v.01")})},
      {"info-circle", layers({stroke("1.8", circle(12, 12, 9.4)), stroke("2", "M12 11v5.4"),
                              stroke("2.6", "M12 7.6v.01")})},
      {"minus-circle", layers({stroke("1.8", circle(12, 12, 9.4)), stroke("2", "M8 12h8")})},
      {"circle", stroke("1.8", circle(12, 12, 9.4))},
      {"pencil-circle", layers({stroke("1.8", circle(12, 12, 9.4)),
                                stroke("1.7", "M8.4 15.6l.6-2.8 5.7-5.7 2.2 2.2-5.7 5.7z")})},
      {"exclamation-triangle",
       layers({fill("M12 3.4L21.6 20H2.4z"), stroke("2.4", "M12 3.4L21.6 20H2.4z"),
               knockOut("2.2", "M12 9.6v5"), knockOut("2.8", "M12 17.6v.01")})},
      {"exclamation-octagon",
       layers({fill(octagon), knockOut("2.2", "M12 7.4v5.4"), knockOut("2.8", "M12 16.4v.01")})},
      {"x-octagon", layers({fill(octagon), knockOut("2.2", "M8.8 8.8l6.4 6.4M15.2 8.8l-6.4 6.4")})},
      {"plus", stroke("2.2", "M12 5v14M5 12h14")},
      {"plus-circle",
       layers({stroke("1.8", circle(12, 12, 9.4)), stroke("2", "M12 7.5v9M7.5 12h9")})},
      {"check", stroke("2.4", "M5 12.6l4.6 4.6L19 7.6")},
      {"x", stroke("2.2", "M6 6l12 12M18 6L6 18")},
      {"chevron-down", stroke("2.2", "M6 9.5l6 6 6-6")},
      {"chevron-right", stroke("2.2", "M9.5 6l6 6-6 6")},
      {"eye", layers({stroke("1.8", eyeOutline), stroke("1.8", circle(12, 12, 3.2))})},
      {"eye-slash", layers({stroke("1.8", eyeOutline), stroke("1.8", circle(12, 12, 3.2)),
                            knockOut("4.4", "M4.5 4.5l15 15"), stroke("1.9", "M4.5 4.5l15 15")})},
      {"copy",
       layers({stroke("1.8",
                      "M9.5 8.5h9a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 "
                      "8 19v-9a1.5 1.5 0 0 1 1.5-1.5z"),
               stroke("1.8",
                      "M5.5 15.5h-.5A1.5 1.5 0 0 1 3.5 14V5A1.5 1.5 0 0 1 5 3.5h9A1.5 1.5 0 0 1 "
                      "15.5 5v.5")})},
      {"clock", layers({stroke("1.8", circle(12, 12, 9.4)), stroke("1.9", "M12 7v5.2l3.4 2")})},
      {"clock-fill", layers({fill(circle(12, 12, 10)), knockOut("2", "M12 6.8v5.4l3.4 2")})},
      {"lock", layers({fill("M6.5 10.5h11A1.5 1.5 0 0 1 19 12v7.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 "
                            "1.5 0 0 1 5 19.5V12a1.5 1.5 0 0 1 1.5-1.5z"),
                       stroke("2", "M8 10.5V8a4 4 0 0 1 8 0v2.5")})},
      {"shield", fill("M12 2.4L20 5.4v6.2c0 5-3.3 8.6-8 10.2-4.7-1.6-8-5.2-8-10.2V5.4z")},
      {"lock-shield",
       layers({stroke("1.8", "M12 2.6L19.6 5.5v6c0 4.8-3.2 8.2-7.6 9.8-4.4-1.6-7.6-5-7.6-9.8v-6z"),
               fill("M9.4 10.6h5.2a.8.8 0 0 1 .8.8v3.6a.8.8 0 0 1-.8.8H9.4a.8.8 0 0 "
                    "1-.8-.8v-3.6a.8.8 0 0 1 .8-.8z"),
               stroke("1.5", "M10.2 10.6V9.4a1.8 1.8 0 0 1 3.6 0v1.2")})},
      {"wrench", layers({stroke("1.9",
                                "M14.6 5.2a4.4 4.4 0 0 0 4.2 5.7c.5 0 1-.1 "
                                "1.4-.3l-2.6-2.6-1.8-.4-.4-1.8L12.8 3a4.4 4.4 0 0 0 1.8 2.2z"),
                         stroke("1.9", "M13 10.6L4.4 19.2a1.8 1.8 0 0 0 2.6 2.6l8.6-8.6")})},
      {"building",
       layers(
           {fill("M4.5 21V5.2A1.2 1.2 0 0 1 5.7 4h7.6a1.2 1.2 0 0 1 1.2 1.2V21z"),
            fill("M16 21v-9.4a1 1 0 0 1 1-1h2.3a1.2 1.2 0 0 1 1.2 1.2V21z"),
            knockOut("2", "M7.6 8v.01M11.4 8v.01M7.6 12v.01M11.4 12v.01M7.6 16v.01M11.4 16v.01")})},
      {"globe",
       layers(
           {stroke("1.8", circle(12, 12, 9.4)), stroke("1.6", "M2.6 12h18.8"),
            stroke("1.6",
                   "M12 2.6c2.8 2.8 4.2 5.9 4.2 9.4s-1.4 6.6-4.2 9.4c-2.8-2.8-4.2-5.9-4.2-9.4S9.2 "
                   "5.4 12 2.6z")})},
      {"arrow-up-right", stroke("2.4", "M7.2 16.8L16.8 7.2M8.4 7.2h8.4v8.4")},
      {"direct-arrow", stroke("2", "M2.9 12h11.5M10.6 7.9l4 4.1-4 4.1M20.2 4.8v14.4")},
      {"arrow-right", stroke("2.2", "M5 12h14M13 6l6 6-6 6")},
      {"network", layers({stroke("1.6", circle(12, 5.6, 2.7)), stroke("1.6", circle(5, 18, 2.7)),
                          stroke("1.6", circle(19, 18, 2.7)),
                          stroke("1.6", "M10.4 8.2L6.6 15.6M13.6 8.2l3.8 7.4M8 18h8")})},
      {"network-filled",
       layers({fill(circle(12, 5.6, 3.3)), fill(circle(5, 18, 3.3)), fill(circle(19, 18, 3.3)),
               stroke("1.6", "M10.4 8.6L6.6 15.2M13.6 8.6l3.8 6.6M8.4 18h7.2")})},
      {"checklist",
       layers({stroke("2", "M3.6 6l1.4 1.4L7.6 4.4M3.6 12.2l1.4 1.4 2.6-3M3.6 18.4l1.4 1.4 2.6-3"),
               stroke("1.9", "M11 6h9.5M11 12.2h9.5M11 18.4h9.5")})},
      {"doc-search",
       layers({stroke("1.8", "M13.5 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h3.5"),
               stroke("1.8", "M13.5 3L19 8.5V11"), stroke("1.8", "M13.5 3v5.5H19"),
               stroke("1.8", circle(16.2, 16.4, 3.2)), stroke("1.9", "M18.6 18.8l2.8 2.8")})},
      {"seal", layers({stroke("1.8", "M8.8 2.8h6.4L21.2 8.8v6.4l-6 6H8.8l-6-6V8.8z"),
                       stroke("2.2", "M8.4 12.2l2.6 2.6 4.8-5.2")})},
      {"refresh", layers({stroke("2", "M20 11a8 8 0 0 0-14.2-4M4.2 3.6v3.8h3.8"),
                          stroke("2", "M4 13a8 8 0 0 0 14.2 4M19.8 20.4v-3.8h-3.8")})},
      {"export", layers({stroke("2", "M12 15V3.6M8 7.4l4-3.8 4 3.8"), stroke("2", tray)})},
      {"import", layers({stroke("2", "M12 3.6V15M8 11.2l4 3.8 4-3.8"), stroke("2", tray)})},
      {"trash", layers({stroke("1.9",
                               "M4 7h16M9.5 3.5h5M6.2 7l.9 12.2A1.5 1.5 0 0 0 8.6 20.6h6.8a1.5 1.5 "
                               "0 0 0 1.5-1.4L17.8 7"),
                        stroke("1.9", "M10 11v6M14 11v6")})},
      {"route", layers({stroke("1.8", circle(5.4, 6, 2.4)),
                        stroke("1.8", "M8 6h7a3.5 3.5 0 0 1 0 7h-6a3.5 3.5 0 0 0 0 7h6.5"),
                        fill(circle(19, 20, 2.4))})},
      {"sidebar", layers({stroke("1.8", window), stroke("1.8", "M9.5 4.5v15")})},
      {"folder", stroke("1.8",
                        "M3.5 6.5A1.5 1.5 0 0 1 5 5h4.2l2 2.5H19A1.5 1.5 0 0 1 20.5 9v9.5A1.5 1.5 "
                        "0 0 1 19 20H5a1.5 1.5 0 0 1-1.5-1.5z")},
      {"terminal", layers({stroke("1.8", window), stroke("1.9", "M7.4 9.6l3.2 2.6-3.2 2.6"),
                           stroke("1.9", "M12.6 15h4.2")})},
      {"gear", QString()},
  };
}

// The local static is built once, on the first call, and lives until the program ends, so the
// returned reference stays valid.
const QHash<QString, QString>& glyphTable() {
  static const QHash<QString, QString> table = buildGlyphTable();
  return table;
}

// Covers only some of the glyphs; a lookup of another name gives an empty string. Two glyphs may
// share one theme icon, so the table cannot be turned round.
const QHash<QString, QString>& themeIconTable() {
  static const QHash<QString, QString> table{
      {"plus", "list-add-symbolic"},
      {"x", "window-close-symbolic"},
      {"check", "object-select-symbolic"},
      {"chevron-down", "pan-down-symbolic"},
      {"chevron-right", "pan-end-symbolic"},
      {"arrow-right", "go-next-symbolic"},
      {"exclamation-triangle", "dialog-warning-symbolic"},
      {"info-circle", "dialog-information-symbolic"},
      {"exclamation-octagon", "dialog-error-symbolic"},
      {"x-octagon", "dialog-error-symbolic"},
      {"check-circle", "emblem-ok-symbolic"},
      {"copy", "edit-copy-symbolic"},
      {"folder", "folder-symbolic"},
      {"trash", "user-trash-symbolic"},
      {"gear", "emblem-system-symbolic"},
      {"lock", "system-lock-screen-symbolic"},
      {"refresh", "view-refresh-symbolic"},
      {"eye", "view-reveal-symbolic"},
      {"eye-slash", "view-conceal-symbolic"},
      {"terminal", "utilities-terminal-symbolic"},
      {"clock", "preferences-system-time-symbolic"},
      {"clock-fill", "preferences-system-time-symbolic"},
  };
  return table;
}

bool isSeparator(QChar c) {
  return c == QLatin1Char(',') || c.isSpace();
}

void skipSeparators(const QString& text, qsizetype& position) {
  while (position < text.size() && isSeparator(text.at(position))) ++position;
}

// Accepts just the characters readNumber can consume first, digits of other scripts included. That
// is what lets a repeated command move forward, even on a lone sign or dot, which is consumed and
// read as 0.
bool startsNumber(QChar c) {
  return c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.') || c.isDigit();
}

// Takes a single character, because flags may be written without separators: in "a2 2 0 1012 0"
// the flags are 1 and 0 and the end point is 12,0. A number reader would swallow "1012" whole. At
// the end of the text the flag is false.
bool readFlag(const QString& text, qsizetype& position) {
  skipSeparators(text, position);
  if (position >= text.size()) return false;
  return text.at(position++) == QLatin1Char('1');
}

// The signed angle from u to v in radians, between -pi and pi. It is positive when turning from
// the x axis towards the y axis, so (1,0) to (0,1) gives pi/2. A vector of zero length gives 0
// instead of a division by zero.
double angleBetween(double ux, double uy, double vx, double vy) {
  const double length = std::hypot(ux, uy) * std::hypot(vx, vy);
  if (length == 0) return 0;
  // Rounding can push the quotient just past 1, where acos would return NaN.
  const double cosine = std::clamp((ux * vx + uy * vy) / length, -1.0, 1.0);
  const double angle = std::acos(cosine);
  return ux * vy - uy * vx < 0 ? -angle : angle;
}

}  // namespace

QStringList Glyphs::names() {
  QStringList all = glyphTable().keys();
  // The hash gives its keys in no fixed order; sorting makes the list the same on every run.
  std::sort(all.begin(), all.end());
  return all;
}

bool Glyphs::has(const QString& name) {
  return glyphTable().contains(name);
}

QString Glyphs::text(const QString& name) {
  // An unknown name and "gear" both give an empty text here; only has() tells them apart.
  return glyphTable().value(name);
}

QString Glyphs::themeIconName(const QString& name) {
  return themeIconTable().value(name);
}

// Two arcs are needed because an arc that ends where it starts draws nothing. For 12, 12, 10 the
// pen goes from 2,12 to 22,12 and back.
QString Glyphs::circle(double cx, double cy, double r) {
  return QStringLiteral("M%1 %2a%3 %3 0 1 0 %4 0a%3 %3 0 1 0 %5 0z")
      .arg(number(cx - r), number(cy), number(r), number(2 * r), number(-2 * r));
}

// Reads an optional sign, digits and at most one dot. With nothing readable it returns 0 and moves
// past separators only, so callers that loop must check for progress themselves.
double Glyphs::readNumber(const QString& text, qsizetype& position) {
  skipSeparators(text, position);
  const qsizetype start = position;
  if (position < text.size() &&
      (text.at(position) == QLatin1Char('+') || text.at(position) == QLatin1Char('-'))) {
    ++position;
  }
  // A second dot or a sign ends the number, so ".6.5" reads as 0.6 and then 0.5, and "3-6" as 3
  // and then -6.
  bool seenDot = false;
  while (position < text.size()) {
    const QChar c = text.at(position);
    if (c.isDigit()) {
      ++position;
    } else if (c == QLatin1Char('.') && !seenDot) {
      seenDot = true;
      ++position;
    } else {
      break;
    }
  }
  // Digits of other scripts read as their ASCII values.
  QString taken;
  for (qsizetype i = start; i < position; ++i) {
    const QChar c = text.at(i);
    taken.append(c.isDigit() ? QChar(u'0' + c.digitValue()) : c);
  }
  bool ok = false;
  const double value = taken.toDouble(&ok);
  // A lone sign or dot, or a value too large for a double, becomes 0, so no infinity reaches the
  // path.
  return ok && std::isfinite(value) ? value : 0;
}

// Finds the ellipse's centre from the two end points, then the start angle and the turn, and draws
// the turn in pieces of at most a quarter. The pieces continue from the path's current point, so
// the path must already stand at `from`.
void Glyphs::appendArc(QPainterPath& path, bool largeArc, bool sweep, QPointF from, double rx,
                       double ry, double rotationDegrees, QPointF to) {
  // QPointF compares fuzzily: an arc to (almost) where it starts is nothing.
  if (from == to) return;
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  rx = std::abs(rx);
  ry = std::abs(ry);
  const double phi = qDegreesToRadians(rotationDegrees);
  const double cosPhi = std::cos(phi);
  const double sinPhi = std::sin(phi);
  // Half the chord, turned into the ellipse's own axes. Seen from the chord's midpoint, the ends
  // are then (x1, y1) and (-x1, -y1).
  const double dx = (from.x() - to.x()) / 2;
  const double dy = (from.y() - to.y()) / 2;
  const double x1 = cosPhi * dx + sinPhi * dy;
  const double y1 = -sinPhi * dx + cosPhi * dy;
  // Above 1 the radii are too small to span the chord, and both grow by the same factor until they
  // just do. Radii of 1 over a chord of 4 give lambda 4 and become 2.
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // The centre's distance from the chord's midpoint, in scaled form. It stays 0 when the chord is
  // a full diameter, where rounding could otherwise put a negative number under the root.
  double coefficient = 0;
  if (denominator != 0 && numerator / denominator > 0) {
    coefficient = std::sqrt(numerator / denominator);
  }
  // Two ellipses of this size pass through both ends, one centre on each side of the chord; the
  // two flags together choose the side.
  if (largeArc == sweep) coefficient = -coefficient;
  const double cxPrime = coefficient * rx * y1 / ry;
  const double cyPrime = -coefficient * ry * x1 / rx;
  const double cx = cosPhi * cxPrime - sinPhi * cyPrime + (from.x() + to.x()) / 2;
  const double cy = sinPhi * cxPrime + cosPhi * cyPrime + (from.y() + to.y()) / 2;

  // Both ends as seen from the centre, divided by the radii so that they lie on the unit circle,
  // where plain angles apply.
  const double ux = (x1 - cxPrime) / rx;
  const double uy = (y1 - cyPrime) / ry;
  const double vx = (-x1 - cxPrime) / rx;
  const double vy = (-y1 - cyPrime) / ry;
  const double theta1 = angleBetween(1, 0, ux, uy);
  double delta = angleBetween(ux, uy, vx, vy);
  // The measured turn is the short way round. A full turn is added or taken off when its direction
  // disagrees with the flag: a half circle measured as +180 degrees becomes -180 when sweep is
  // off.
  if (!sweep && delta > 0) delta -= 2 * M_PI;
  if (sweep && delta < 0) delta += 2 * M_PI;

  // The small allowance keeps a half circle at two pieces when rounding lifts the quotient
  // slightly above 2.
  const int segments = int(std::ceil(std::abs(delta) / (M_PI / 2) - 1e-9));
  if (segments < 1) return;
  const double step = delta / segments;
  // The length of the control arms on a unit circle, about 0.5523 for a quarter. It takes the sign
  // of the step, so the arms also point the right way when the angle runs backwards.
  const double t = 4.0 / 3.0 * std::tan(step / 4);
  // Maps a unit circle point to the drawing: scale by the radii, rotate, then move to the centre.
  // The order matters, since the radii belong to the unrotated axes.
  const auto place = [&](double x, double y) {
    x *= rx;
    y *= ry;
    return QPointF(cosPhi * x - sinPhi * y + cx, sinPhi * x + cosPhi * y + cy);
  };
  for (int i = 0; i < segments; ++i) {
    const double a1 = theta1 + i * step;
    const double a2 = a1 + step;
    // The control points lie on the tangents at both ends, which makes neighbouring pieces join
    // without a corner.
    path.cubicTo(place(std::cos(a1) - t * std::sin(a1), std::sin(a1) + t * std::cos(a1)),
                 place(std::cos(a2) + t * std::sin(a2), std::sin(a2) - t * std::cos(a2)),
                 place(std::cos(a2), std::sin(a2)));
  }
}

// Each round takes one command, written or repeated, reads its numbers and appends to the path.
// `current` is the pen position that relative commands start from, and `previous` serves both
// repetition and smooth curves.
QPainterPath Glyphs::parsePath(const QString& text) {
  QPainterPath path;
  QPointF current(0, 0);
  QPointF subpathStart(0, 0);
  QPointF lastControl(0, 0);
  QChar previous;
  qsizetype position = 0;
  while (true) {
    skipSeparators(text, position);
    if (position >= text.size()) break;
    const qsizetype stepStart = position;
    QChar command;
    const QChar next = text.at(position);
    if (next.isLetter()) {
      command = next;
      ++position;
    } else {
      // Implicit repetition needs a number to read; anything else ends the
      // path, so every step moves on.
      if (previous.isNull() || !startsNumber(next)) break;
      // Further number pairs after a move are lines: "m1 1 2 2" moves to 1,1 and draws to 3,3.
      command = previous == QLatin1Char('M')   ? QChar(u'L')
                : previous == QLatin1Char('m') ? QChar(u'l')
                                               : previous;
    }
    const bool relative = command.isLower();
    // Fixed before any number is read, so all points of a relative curve count from where the
    // curve starts, not from each other.
    const QPointF origin = relative ? current : QPointF(0, 0);
    const auto x = [&] { return readNumber(text, position) + origin.x(); };
    const auto y = [&] { return readNumber(text, position) + origin.y(); };
    const auto point = [&] {
      // x is read in its own statement because C++ does not fix the order in which arguments are
      // evaluated, and both reads move the same position.
      const double px = x();
      return QPointF(px, y());
    };
    const QChar upper = command.toUpper();
    if (upper == QLatin1Char('M')) {
      current = point();
      subpathStart = current;
      path.moveTo(current);
    } else if (upper == QLatin1Char('L')) {
      current = point();
      path.lineTo(current);
    } else if (upper == QLatin1Char('H')) {
      // Only x changes; the pen keeps its height.
      current.setX(x());
      path.lineTo(current);
    } else if (upper == QLatin1Char('V')) {
      current.setY(y());
      path.lineTo(current);
    } else if (upper == QLatin1Char('C')) {
      const QPointF c1 = point();
      const QPointF c2 = point();
      current = point();
      path.cubicTo(c1, c2, current);
      lastControl = c2;
    } else if (upper == QLatin1Char('S')) {
      // `lastControl` means something only right after a C or S. There it is mirrored through the
      // pen: control 2,2 and pen 3,3 give 4,4. After other commands the pen itself is the first
      // control point.
      const bool smooth =
          previous.toUpper() == QLatin1Char('C') || previous.toUpper() == QLatin1Char('S');
      const QPointF c1 = smooth ? 2 * current - lastControl : current;
      const QPointF c2 = point();
      current = point();
      path.cubicTo(c1, c2, current);
      lastControl = c2;
    } else if (upper == QLatin1Char('Q')) {
      const QPointF control = point();
      current = point();
      path.quadTo(control, current);
    } else if (upper == QLatin1Char('A')) {
      const double rx = readNumber(text, position);
      const double ry = readNumber(text, position);
      const double rotation = readNumber(text, position);
      const bool large = readFlag(text, position);
      const bool sweep = readFlag(text, position);
      const QPointF end = point();
      appendArc(path, large, sweep, current, rx, ry, rotation, end);
      // The pen moves to the end point even when the arc came out as a line or as nothing.
      current = end;
    } else if (upper == QLatin1Char('Z')) {
      path.closeSubpath();
      // Closing takes the pen back to the subpath's start, so "M1 1L2 2Z l1 0" ends at 2,1.
      current = subpathStart;
    } else {
      break;
    }
    previous = command;
    // Z reads no numbers, so in "Z5 5" the repeated Z would stay on the 5 forever without this
    // check.
    if (position == stepStart) break;
  }
  return path;
}

// Each tooth has 45 degrees: its foot spans 42.75 at radius 7.6, its tip 20.25 at radius 10, and
// an arc fills the 2.25 left before the next tooth.
QPainterPath Glyphs::gearPath() {
  QPainterPath path;
  const QPointF centre(12, 12);
  const auto at = [&](double radius, double degrees) {
    const double a = qDegreesToRadians(degrees);
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
  };
  for (int i = 0; i < 8; ++i) {
    const double a = i * 45.0;
    if (i == 0) {
      path.moveTo(at(7.6, a - 21.375));
    } else {
      path.lineTo(at(7.6, a - 21.375));
    }
    path.lineTo(at(10, a - 10.125));
    path.lineTo(at(10, a + 10.125));
    path.lineTo(at(7.6, a + 21.375));
    // The rectangle bounds the circle of radius 7.6 around 12,12. Qt counts arc angles
    // anticlockwise while at() runs clockwise on the screen, hence the minus signs. The arc ends
    // on the next tooth's first point.
    path.arcTo(QRectF(4.4, 4.4, 15.2, 15.2), -(a + 21.375), -2.25);
  }
  path.closeSubpath();
  // The hole, of radius 3.4, is a second closed outline inside the first; an even-odd fill leaves
  // it open.
  path.addEllipse(QRectF(8.6, 8.6, 6.8, 6.8));
  return path;
}

}  // namespace pelorin::ui
