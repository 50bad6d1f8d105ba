#pragma once

#include <QByteArray>
#include <QStringList>

namespace pelorin::ui {

// Runs `gsettings` with the arguments and returns its standard output; empty
// when it is missing, fails, crashes or takes longer than 1500 ms (then it
// is killed).
QByteArray readGsettings(const QStringList& arguments);

}  // namespace pelorin::ui
