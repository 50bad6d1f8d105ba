/*
 * Chooses what the tray shows and draws both the tray icon and the application icon. trayIconState
 * reduces the link status and agent state to a kind, a badge and an ink; trayIcon then takes the
 * theme's icon for that kind or collects images from renderTrayImage. The tray drawing uses a
 * 24-unit grid and the brand tile a 1024-unit one, with the painter scaled to the wanted size, so
 * the coordinates hold at any size.
 */
#include "ui/icons/tray_icon.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/icons/icon_painter.h"

namespace pelorin::ui {

namespace {
// Equals the default badge of TrayIconState, so the early return and the Unknown branch below give
// the same icon.
const QString kBadgePlaceholder = QStringLiteral("–");
}  // namespace

TrayIconState trayIconState(const QString& status, const QVariantMap& state, bool darkInk) {
  TrayIconState icon;
  icon.darkInk = darkInk;
  if (status != QLatin1String("ready") || state.isEmpty()) return icon;
  const QString badge = state.value(QStringLiteral("badge")).toString();
  // The blocker key counts by its presence, whatever its value, and wins over the badge: a blocker
  // with badge "2" still shows "!".
  if (state.contains(QStringLiteral("blocker")) || badge == QLatin1String("!")) {
    icon.kind = TrayIconKind::Alert;
    icon.badge = QStringLiteral("!");
  } else if (badge == kBadgePlaceholder || badge.isEmpty()) {
    icon.kind = TrayIconKind::Unknown;
    icon.badge = kBadgePlaceholder;
  } else {
    // A missing or non-numeric count converts to 0 and so gives Idle.
    icon.kind = state.value(QStringLiteral("connectedCount")).toInt() > 0 ? TrayIconKind::Active
                                                                          : TrayIconKind::Idle;
    icon.badge = badge;
  }
  return icon;
}

QString trayIconName(TrayIconKind kind) {
  switch (kind) {
    case TrayIconKind::Active:
      return QStringLiteral("pelorin-tray-active-symbolic");
    case TrayIconKind::Alert:
      return QStringLiteral("pelorin-tray-alert-symbolic");
    case TrayIconKind::Unknown:
      return QStringLiteral("pelorin-tray-unknown-symbolic");
    case TrayIconKind::Idle:
      break;
  }
  return QStringLiteral("pelorin-tray-idle-symbolic");
}

QIcon trayIcon(const TrayIconState& state) {
  const QString name = trayIconName(state.kind);
  // A theme icon depends on the kind alone; the badge text and the ink affect only the drawn
  // images.
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  QIcon icon;
  for (int size : {22, 24, 32, 48}) {
    for (double ratio : {1.0, 2.0}) {
      icon.addPixmap(QPixmap::fromImage(IconPainter::renderTrayImage(state, size, ratio)));
    }
  }
  return icon;
}

QImage IconPainter::renderTrayImage(const TrayIconState& state, int size, double ratio) {
  // Size 22 at ratio 1.5 gives 33 pixels; size 0 is raised to 1, so the image is never null for
  // its size.
  const int side = qMax(1, qRound(size * ratio));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                         QPainter::SmoothPixmapTransform);
  painter.scale(side / 24.0, side / 24.0);
  // The opacity stays in force for the links, the nodes and the badge alike.
  if (state.kind == TrayIconKind::Unknown) painter.setOpacity(0.55);
  const QColor ink = state.darkInk ? QColor(0x1D, 0x1D, 0x1F) : QColor(Qt::white);

  QPen links(ink, 1.2, Qt::CustomDashLine, Qt::RoundCap, Qt::BevelJoin);
  // Dash lengths count in pen widths: a dash of 0.012 units and a gap of 2.4. The round caps turn
  // each tiny dash into a dot 1.2 units across.
  links.setDashPattern({0.01, 2.0});
  painter.setPen(links);
  painter.setBrush(Qt::NoBrush);
  // Every link end lies 3.7 units from its node's centre, which leaves a gap around nodes that
  // reach out to 2.3. On the bottom link, 2.6 + 3.7 = 6.3 and 11.4 - 3.7 = 7.7.
  painter.drawLine(QPointF(5.6677203, 9.4518156), QPointF(3.9322797, 13.9481844));
  painter.drawLine(QPointF(8.3322797, 9.4518156), QPointF(10.0677203, 13.9481844));
  painter.drawLine(QPointF(6.3, 17.4), QPointF(7.7, 17.4));

  const bool filled = state.kind == TrayIconKind::Active || state.kind == TrayIconKind::Alert;
  if (filled) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
  } else {
    painter.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
  }
  // The outline pen adds half its width, 1.65 + 0.65 = 2.3, so hollow and filled nodes have the
  // same outer size.
  const double radius = filled ? 2.3 : 1.65;
  for (const QPointF centre : {QPointF(7, 6), QPointF(2.6, 17.4), QPointF(11.4, 17.4)}) {
    painter.drawEllipse(centre, radius, radius);
  }

  QFont font = QGuiApplication::font();
  font.setWeight(QFont::Bold);
  // The pixel size is in grid units because the painter is scaled; a badge of two or more
  // characters gets the smaller font.
  font.setPixelSize(state.badge.size() < 2 ? 11 : 8);
  painter.setFont(font);
  painter.setPen(state.kind == TrayIconKind::Alert ? QColor(0xFF, 0xB0, 0x20) : ink);
  painter.drawText(QRectF(14.2, 0, 9.8, 24), Qt::AlignCenter, state.badge);
  painter.end();
  image.setDevicePixelRatio(ratio);
  return image;
}

QImage IconPainter::renderBrandTile(int size, bool outlined, double margin) {
  size = qMax(size, 1);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  painter.scale(size / 1024.0, size / 1024.0);
  // With a margin of 64 the tile's side t is 896 and its corner radius about 200.
  const double t = 1024 - 2 * margin;
  const double r = t * 0.2237;
  QRectF tile(margin, margin, t, t);
  if (outlined) {
    painter.setPen(QPen(QColor(0, 0, 0, 30), 6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The 6-unit pen is centred on the rectangle's edge, so an inset of 3 keeps the frame's outer
    // edge at the margin.
    tile = QRectF(margin + 3, margin + 3, t - 6, t - 6);
  } else {
    painter.setPen(Qt::NoPen);
  }
  painter.setBrush(QColor(0xF6, 0xF7, 0xF9));
  painter.drawRoundedRect(tile, r, r, Qt::AbsoluteSize);

  // Shrinks the mark about the tile's centre in step with the tile; a margin of 64 scales it by
  // 0.875.
  painter.translate(512, 512);
  painter.scale(t / 1024, t / 1024);
  painter.translate(-512, -512);
  QPainterPath mark;
  mark.moveTo(236, 512);
  mark.lineTo(788, 512);
  // The upper and lower lines curve into the middle one, meeting it at x = 610.
  for (double y : {352.5, 671.5}) {
    mark.moveTo(236, y);
    mark.lineTo(485, y);
    mark.cubicTo(545, y, 550, 512, 610, 512);
  }
  QLinearGradient gradient(QPointF(192, 309), QPointF(832, 716));
  gradient.setColorAt(0, QColor(0x6F, 0x70, 0xF7));
  gradient.setColorAt(1, QColor(0x0D, 0xBB, 0xDE));
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QBrush(gradient), 88, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(mark);
  painter.end();
  return image;
}

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addPixmap(QPixmap::fromImage(IconPainter::renderBrandTile(size, true, 64)));
  }
  return icon;
}

}  // namespace pelorin::ui
