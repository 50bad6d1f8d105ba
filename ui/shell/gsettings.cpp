#include "ui/shell/gsettings.h"

#include <QProcess>

namespace pelorin::ui {

QByteArray readGsettings(const QStringList& arguments) {
  QProcess gsettings;
  gsettings.start(QStringLiteral("gsettings"), arguments);
  if (!gsettings.waitForFinished(1500) || gsettings.exitStatus() != QProcess::NormalExit ||
      gsettings.exitCode() != 0) {
    gsettings.kill();
    gsettings.waitForFinished(1000);
    return {};
  }
  return gsettings.readAllStandardOutput();
}

}  // namespace pelorin::ui
