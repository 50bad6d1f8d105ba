#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

namespace pelorin::testlab {

// The interface's identity (organisation "Pelorin", application
// "pelorin-ui", as the program sets them) with a settings folder of this
// object alone, so that the settings file is the program's but fresh. The
// organisation name is put back when it goes.
class SettingsFolder {
 public:
  SettingsFolder() : organisation_(QCoreApplication::organizationName()) {
    QCoreApplication::setOrganizationName(QStringLiteral("Pelorin"));
    QCoreApplication::setApplicationName(QStringLiteral("pelorin-ui"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
  }
  ~SettingsFolder() { QCoreApplication::setOrganizationName(organisation_); }
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;

  // The settings file's path, and its text (empty when there is none).
  QString file() const { return dir_.filePath(QStringLiteral("Pelorin/pelorin-ui.conf")); }
  QByteArray text() const {
    QFile f(file());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Replaces the file's text as another program (or a damaged disk) would.
  bool write(const QByteArray& text) const {
    QDir().mkpath(QFileInfo(file()).absolutePath());
    QFile f(file());
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
  }

 private:
  QString organisation_;
  QTemporaryDir dir_;
};

}  // namespace pelorin::testlab
