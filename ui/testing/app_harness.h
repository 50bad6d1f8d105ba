#pragma once

#include <QObject>
#include <QVariantMap>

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
  // A variable of the test run's environment, empty when it is not set: how
  // CTest tells a test file about the machine it set up for it.
  Q_INVOKABLE QString environment(const QString& name) const;
  // Whether the platform has an X11-style primary selection, and its text
  // (empty when none is set).
  Q_INVOKABLE bool selectionSupported() const;
  Q_INVOKABLE QString primarySelection() const;
  // The window's platform plugin ("offscreen", "xcb").
  Q_INVOKABLE QString platform() const;
  // The locale this process runs in: {asked} (the locale its environment
  // names for characters: LC_ALL, LC_CTYPE or LANG, the first set; empty
  // when none is), {known} (whether the C library has that locale),
  // {characters} (the locale in force for characters now) and {codeset}.
  Q_INVOKABLE QVariantMap processLocale() const;
};

}  // namespace pelorin::testlab
