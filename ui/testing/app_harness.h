#pragma once

#include <QObject>

namespace pelorin::testlab {

// The Quick tests' hold on the App singleton: what the shell would tell it
// about the tray. QML singleton "AppHarness" of the module "PelorinTesting".
class AppHarness : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Whether the tray is known yet and whether an icon is shown.
  Q_INVOKABLE void setTray(bool known, bool shown);
  // The stored answer to the tray hint, as a new run reads it.
  Q_INVOKABLE void setTrayHintDismissed(bool dismissed);
  // Back to the state of a new run without tray: unknown, not dismissed.
  Q_INVOKABLE void reset();
};

}  // namespace pelorin::testlab
