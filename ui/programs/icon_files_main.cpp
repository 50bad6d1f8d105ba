// pelorin-icon-files DIR: writes the program's icon as the PNG files of the
// freedesktop icon theme, DIR/<size>x<size>/apps/pelorin.png, at the usual
// sizes, from the same painter as the window icon. The package build runs it;
// drawing into images needs no display.
#include <QDir>
#include <QImage>
#include <cstdio>

#include "ui/icons/icon_painter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Использование: pelorin-icon-files КАТАЛОГ\n", stderr);
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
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
