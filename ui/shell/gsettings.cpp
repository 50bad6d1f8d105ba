#include "ui/shell/gsettings.h"

#include <QProcess>

#include "platform-linux/network/system_programs.h"

namespace pelorin::ui {

// Run by its name from the PATH (where a test puts its own), as the table of
// outside programs names it.
static_assert(isSystemProgram("gsettings"));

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
