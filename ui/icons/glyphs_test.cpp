#include "ui/icons/glyphs.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>

#include "ui/icons/glyph_image_provider.h"
#include "ui/icons/icon_painter.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// The path's elements as short texts: "M x,y", "L x,y", "C x,y" (end point
// of a curve, after its two control points).
double rounded(double value) {
  return std::round(value * 1000) / 1000 + 0.0;
}

QStringList elementsOf(const QPainterPath& path) {
  QStringList out;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QString at = QStringLiteral("%1,%2").arg(rounded(e.x)).arg(rounded(e.y));
    if (e.isMoveTo()) {
      out.append("M " + at);
    } else if (e.isLineTo()) {
      out.append("L " + at);
    } else if (e.isCurveTo()) {
      const QPainterPath::Element end = path.elementAt(i + 2);
      out.append(QStringLiteral("C %1,%2").arg(rounded(end.x)).arg(rounded(end.y)));
      i += 2;
    }
  }
  return out;
}

struct PathCase {
  const char* text;
  QStringList elements;
};

TEST(GlyphsParsePath, ReadsTheLanguage) {
  const QList<PathCase> cases{
      {"M7.6 12.4l3 3 5.8-6.3", {"M 7.6,12.4", "L 10.6,15.4", "L 16.4,9.1"}},
      {"m1 1 2 2", {"M 1,1", "L 3,3"}},
      {"M0 0H5V5h-1v-1", {"M 0,0", "L 5,0", "L 5,5", "L 4,5", "L 4,4"}},
      {"M1 1L2 2Z l1 0", {"M 1,1", "L 2,2", "L 1,1", "M 1,1", "L 2,1"}},
      {"M0 0l.6.5", {"M 0,0", "L 0.6,0.5"}},
      {"M0 0L1e5 3", {"M 0,0", "L 1,0"}},                    // no exponent: "e" ends the path
      {"M0 0T1 1L2 2", {"M 0,0"}},                           // unknown command ends the path
      {"M0 0L1", {"M 0,0", "L 1,0"}},                        // a missing number reads as 0
      {"M0 0L1 1 #", {"M 0,0", "L 1,1"}},                    // nothing readable: the path ends
      {"M0 0Z5 5", {"M 0,0"}},                               // Z reads no numbers: the path ends
      {"M0 0a5 5 0 0 1 0 0", {"M 0,0"}},                     // arc to its own start: nothing
      {"M0 0a0 5 0 0 1 4 0", {"M 0,0", "L 4,0"}},            // zero radius: a line
      {"M0 0a1 1 0 0 1 4 0", {"M 0,0", "C 2,-2", "C 4,0"}},  // radii scaled up
      {"M0 0a2 2 0 1012 0", {"M 0,0", "C 6,6", "C 12,0"}},   // flags written together
      {"M0 0 C1 1 2 2 3 3 S5 5 6 6", {"M 0,0", "C 3,3", "C 6,6"}},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(elementsOf(Glyphs::parsePath(c.text)), c.elements) << c.text;
  }
}

TEST(GlyphsParsePath, CircleIsTwoHalvesOfTwoQuarters) {
  EXPECT_EQ(Glyphs::circle(12, 12, 9.4), "M2.6 12a9.4 9.4 0 1 0 18.8 0a9.4 9.4 0 1 0 -18.8 0z");
  const QPainterPath path = Glyphs::parsePath(Glyphs::circle(12, 12, 10));
  EXPECT_EQ(elementsOf(path), (QStringList{"M 2,12", "C 12,22", "C 22,12", "C 12,2", "C 2,12"}));
}

TEST(GlyphsParsePath, RandomTextAlwaysEnds) {
  const QString alphabet = QStringLiteral("MmLlHhVvCcSsQqAaZzTt0123456789.,-+ e#\t٣");
  QRandomGenerator random(17);
  for (int run = 0; run < 20000; ++run) {
    QString text;
    const int length = random.bounded(40);
    for (int i = 0; i < length; ++i) text.append(alphabet.at(random.bounded(alphabet.size())));
    Glyphs::parsePath(text);  // must return
  }
  SUCCEED();
}

TEST(Glyphs, Table) {
  const QStringList names = Glyphs::names();
  EXPECT_EQ(names.size(), 43);
  EXPECT_EQ(names.first(), "arrow-right");
  EXPECT_EQ(names.last(), "x-octagon");
  EXPECT_TRUE(Glyphs::has("gear"));
  EXPECT_FALSE(Glyphs::has("brand"));
  EXPECT_EQ(Glyphs::themeIconName("exclamation-octagon"), Glyphs::themeIconName("x-octagon"));
  EXPECT_EQ(Glyphs::themeIconName("clock"), Glyphs::themeIconName("clock-fill"));
  EXPECT_TRUE(Glyphs::themeIconName("network").isEmpty());
  // Every glyph draws something.
  for (const QString& name : names) {
    const QImage image = IconPainter::render(name, 24, Qt::black, 1);
    bool inked = false;
    for (int y = 0; y < 24 && !inked; ++y) {
      for (int x = 0; x < 24 && !inked; ++x) inked = qAlpha(image.pixel(x, y)) > 0;
    }
    EXPECT_TRUE(inked) << name.toStdString();
  }
}

int inkedPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
  }
  return count;
}

TEST(IconPainter, Render) {
  const QImage unknown = IconPainter::render("no-such-glyph", 32, Qt::black, 2);
  EXPECT_EQ(unknown.size(), QSize(32, 32));
  EXPECT_EQ(unknown.devicePixelRatio(), 2);
  EXPECT_EQ(inkedPixels(unknown), 0);
  EXPECT_EQ(IconPainter::render("network", 0, Qt::black, 1).size(), QSize(1, 1));
  EXPECT_EQ(IconPainter::render("network", -5, Qt::black, 1).size(), QSize(1, 1));

  // The knock-out stroke of check-circle leaves the centre transparent
  // while the disc around it is filled.
  const QImage check = IconPainter::render("check-circle", 240, Qt::black, 1);
  EXPECT_EQ(qAlpha(check.pixel(106, 154)), 0);   // on the check mark (10.6, 15.4)
  EXPECT_EQ(qAlpha(check.pixel(120, 40)), 255);  // inside the disc (12, 4)
  EXPECT_EQ(qAlpha(check.pixel(5, 5)), 0);       // outside the disc

  // The gear's hole stays open.
  const QImage gear = IconPainter::render("gear", 240, Qt::black, 1);
  EXPECT_EQ(qAlpha(gear.pixel(120, 120)), 0);
  EXPECT_EQ(qAlpha(gear.pixel(120 + 55, 120)), 255);
}

TEST(GlyphImageProvider, ColourAndSide) {
  struct ColourCase {
    const char* id;
    QColor color;
  };
  const QList<ColourCase> colours{
      {"check", QColor(0, 0, 0)},
      {"check?c=ff000080", QColor(255, 0, 0, 128)},
      {"check?c=1e90ff", QColor(0x1e, 0x90, 0xff)},
      {"check?c=%231e90ff", QColor(0x1e, 0x90, 0xff)},
      {"check?c=red", QColor(0, 0, 0)},
      {"check?x=1&c=00ff00ff", QColor(0, 255, 0)},
  };
  for (const ColourCase& c : colours) {
    EXPECT_EQ(GlyphImageProvider::colorOf(c.id), c.color) << c.id;
  }
  GlyphImageProvider provider;
  struct SideCase {
    QSize requested;
    int side;
  };
  const QList<SideCase> sides{{QSize(), 24},       {QSize(40, 20), 40},
                              {QSize(0, 16), 24},  {QSize(16, 0), 16},
                              {QSize(16, -1), 24}, {QSize(100000, 100000), 1024}};
  for (const SideCase& c : sides) {
    QSize reported;
    const QImage image = provider.requestImage("check?c=1e90ff", &reported, c.requested);
    EXPECT_EQ(image.size(), QSize(c.side, c.side));
    EXPECT_EQ(reported, QSize(c.side, c.side));
  }
  // An opaque colour draws opaque ink of exactly that colour.
  const QImage image = provider.requestImage("check?c=1e90ff", nullptr, QSize(240, 240));
  EXPECT_EQ(image.pixelColor(96, 172), QColor(0x1e, 0x90, 0xff));  // the check's corner
}

}  // namespace
}  // namespace pelorin::ui
