// pelorin-icon-files DIR SVG: writes the program's icon as the PNG files of
// the freedesktop icon theme, DIR/<size>x<size>/apps/pelorin.png, at the usual
// sizes, from the same painter as the window icon, after checking that the
// drawing SVG (the theme's scalable icon) shows the same picture. The package
// build runs it.
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstdlib>

#include "ui/icons/icon_painter.h"

namespace {

// The mean and the largest difference of two images of one size, over the
// four channels, in 1/255.
struct Difference {
  double mean = 0;
  int largest = 0;
};

Difference difference(const QImage& a, const QImage& b) {
  const QImage left = a.convertToFormat(QImage::Format_RGBA8888);
  const QImage right = b.convertToFormat(QImage::Format_RGBA8888);
  Difference result;
  long long sum = 0;
  for (int y = 0; y < left.height(); ++y) {
    const uchar* p = left.constScanLine(y);
    const uchar* q = right.constScanLine(y);
    for (int x = 0; x < left.width() * 4; ++x) {
      const int d = std::abs(int(p[x]) - int(q[x]));
      sum += d;
      result.largest = std::max(result.largest, d);
    }
  }
  result.mean = double(sum) / (double(left.width()) * left.height() * 4);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Использование: pelorin-icon-files КАТАЛОГ SVG\n", stderr);
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString svg = QString::fromLocal8Bit(argv[2]);

  // The drawing at 256 pixels against the painter's picture: edges may
  // differ by a shade of antialiasing, shapes and colours not.
  QImageReader reader(svg, "svg");
  reader.setScaledSize(QSize(256, 256));
  const QImage drawn = reader.read();
  if (drawn.isNull()) {
    std::fprintf(stderr, "pelorin-icon-files: %s не читается: %s\n", qPrintable(svg),
                 qPrintable(reader.errorString()));
    return 1;
  }
  const Difference apart =
      difference(drawn, pelorin::ui::IconPainter::renderBrandTile(256, true, 64));
  if (apart.mean > 0.5 || apart.largest > 48) {
    std::fprintf(stderr,
                 "pelorin-icon-files: %s рисует не то, что IconPainter::renderBrandTile "
                 "(разница в среднем %.2f, наибольшая %d из 255)\n",
                 qPrintable(svg), apart.mean, apart.largest);
    return 1;
  }

  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString path = folder + QStringLiteral("/pelorin.png");
    const QImage image = pelorin::ui::IconPainter::renderBrandTile(size, true, 64);
    if (!QDir().mkpath(folder) || !image.save(path, "PNG")) {
      std::fprintf(stderr, "pelorin-icon-files: не удалось записать %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
