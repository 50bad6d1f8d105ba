/*
 * Checks the choice of tray state, the preference for theme icons, and selected pixels of the
 * drawn images. The pixel tests use sizes that make positions easy to derive: a 240-pixel tray
 * image has ten pixels to a grid unit, and a 1024-pixel tile has one. The theme test changes
 * settings shared by the whole process, so it saves them first and puts them back.
 */
#include "ui/icons/tray_icon.h"

#include <gtest/gtest.h>

#include <QDir>

#include "ui/icons/glyph_image_provider.h"
#include "ui/icons/icon_painter.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

struct StateCase {
  const char* name;
  QString status;
  QVariantMap state;
  TrayIconKind kind;
  QString badge;
};

// The rows also pin the order of the checks: a blocker beats badge "2", and the placeholder stays
// Unknown even with three connections.
TEST(TrayIconState, FromStatusAndState) {
  const QList<StateCase> cases{
      {"connecting", "connecting", {{"badge", "1"}}, TrayIconKind::Unknown, "–"},
      {"empty state", "ready", {}, TrayIconKind::Unknown, "–"},
      {"blocker", "ready", {{"blocker", QVariantMap()}, {"badge", "2"}}, TrayIconKind::Alert, "!"},
      {"alert badge", "ready", {{"badge", "!"}}, TrayIconKind::Alert, "!"},
      {"placeholder", "ready", {{"badge", "–"}, {"connectedCount", 3}}, TrayIconKind::Unknown, "–"},
      {"active", "ready", {{"badge", "1"}, {"connectedCount", 1}}, TrayIconKind::Active, "1"},
      {"idle", "ready", {{"badge", "0"}}, TrayIconKind::Idle, "0"},
      {"no badge", "ready", {{"connectedCount", 1}}, TrayIconKind::Unknown, "–"},
  };
  for (const StateCase& c : cases) {
    const TrayIconState icon = trayIconState(c.status, c.state, false);
    EXPECT_EQ(icon.kind, c.kind) << c.name;
    EXPECT_EQ(icon.badge, c.badge) << c.name;
  }
}

TEST(TrayIconImages, SizeAndInk) {
  TrayIconState state{TrayIconKind::Active, "1", false};
  const QImage scaled = IconPainter::renderTrayImage(state, 22, 1.5);
  EXPECT_EQ(scaled.size(), QSize(33, 33));
  EXPECT_EQ(scaled.devicePixelRatio(), 1.5);
  EXPECT_EQ(IconPainter::renderTrayImage(state, 0, 1).size(), QSize(1, 1));

  // The filled top node at (7, 6): white ink for dark panels, dark ink while
  // the desktop prefers a light scheme.
  const QImage white = IconPainter::renderTrayImage(state, 240, 1);
  EXPECT_EQ(white.pixelColor(70, 60), QColor(Qt::white));
  state.darkInk = true;
  const QImage dark = IconPainter::renderTrayImage(state, 240, 1);
  // The dark ink has a lightness of 30, while white has 255.
  EXPECT_LT(dark.pixelColor(70, 60).lightness(), 60);
  EXPECT_EQ(dark.pixelColor(70, 60).alpha(), 255);

  // Unknown draws at 55 % opacity.
  const QImage unknown = IconPainter::renderTrayImage({TrayIconKind::Unknown, "–", false}, 240, 1);
  int strongest = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 240; ++x) strongest = qMax(strongest, qAlpha(unknown.pixel(x, y)));
  }
  // The lower bound proves that something was drawn. The upper one is 0.55 * 255 = 140.25 with
  // room for rounding; two overlapping translucent shapes would exceed it.
  EXPECT_GT(strongest, 100);
  EXPECT_LE(strongest, 141);
}

TEST(TrayIconImages, ThemeIconTakesThePlaceOfTheDrawing) {
  const QStringList paths = QIcon::themeSearchPaths();
  const QString theme = QIcon::themeName();
  // The path is relative to the working directory, so the test must run where testdata/icon-theme
  // can be found.
  QIcon::setThemeSearchPaths({QDir::current().filePath("testdata/icon-theme")});
  QIcon::setThemeName("hicolor-test");
  EXPECT_EQ(trayIcon({TrayIconKind::Active, "1", false}).name(), "pelorin-tray-active-symbolic");
  // An icon built from pixmaps has no name, which shows that the drawing was used for the kind
  // absent from the test theme.
  EXPECT_TRUE(trayIcon({TrayIconKind::Idle, "0", false}).name().isEmpty());
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this restoration.
  QIcon::setThemeName(theme);
  QIcon::setThemeSearchPaths(paths);
}

TEST(BrandTile, MarginAndOutline) {
  const QImage full = IconPainter::renderBrandTile(1024, false, 0);
  EXPECT_EQ(full.pixelColor(512, 3), QColor(0xF6, 0xF7, 0xF9));  // the tile reaches the edge
  EXPECT_EQ(qAlpha(full.pixel(2, 2)), 0);                        // rounded corner
  const QImage inset = IconPainter::renderBrandTile(1024, true, 64);
  EXPECT_EQ(qAlpha(inset.pixel(30, 512)), 0);  // outside the tile
  EXPECT_GT(qAlpha(inset.pixel(65, 512)), 0);  // the faint frame
  // The frame covers x from 64 to 70 and the fill starts at 67, so this pixel holds only the pen's
  // alpha of 30.
  EXPECT_LT(qAlpha(inset.pixel(65, 512)), 60);
  EXPECT_EQ(inset.pixelColor(512, 100), QColor(0xF6, 0xF7, 0xF9));  // inside, above the mark
  // The inset tile ends at 1024 - 64 = 960, above this pixel.
  EXPECT_EQ(qAlpha(inset.pixel(512, 1000)), 0);

  const QIcon icon = applicationIcon();
  EXPECT_EQ(icon.availableSizes().size(), 7);
  GlyphImageProvider provider;
  EXPECT_EQ(provider.requestImage("brand", nullptr, QSize(48, 48)).size(), QSize(48, 48));
}

}  // namespace
}  // namespace pelorin::ui
