#pragma once

#include <QString>
#include <QStringList>

#include "core/protocol/build_version.h"

namespace pelorin::ui {

// The interface's command line. Qt's own options are checked only for their
// form and left in the argument vector for Qt.
struct UiOptions {
  bool background = false;
  bool show = false;
  bool version = false;
  bool help = false;
  bool selfTest = false;
  QString agentPath;
  QStringList agentArgs;
  QString theme;
  QString language;
  QString resolvedLanguage;
  // The first refusal; empty when the command line is accepted.
  QString error;

  // Reads the arguments (without the program name). Never fails otherwise:
  // a refusal stops parsing and lands in `error`.
  static UiOptions parse(const QStringList& arguments);
};

// The build's version (core/protocol/build_version.h).
inline constexpr const char* kUiVersion = kBuildVersion;

// The usage text (Russian only), ending with a newline.
QString usageText();
// "pelorin-ui <version>".
QString versionText();

}  // namespace pelorin::ui
