#pragma once

// Home, settings, cache and runtime folders of one test run only: the
// interface's test programs and benchmarks point HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR at them, so that nothing of the user's
// own is read or written (Qt keeps its compiled QML under the cache folder,
// and the window's file dialogs open in the home folder). The folders go
// when the object does.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace pelorin::testlab {

class PrivateUserFolders {
 public:
  PrivateUserFolders() {
    for (const char* name : {"home", "config", "cache", "runtime"}) {
      QDir(home_.path()).mkdir(QLatin1String(name));
      QFile::setPermissions(home_.filePath(QLatin1String(name)),
                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("HOME", home_.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home_.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home_.filePath(QStringLiteral("runtime")).toUtf8());
  }

 private:
  QTemporaryDir home_;
};

}  // namespace pelorin::testlab
