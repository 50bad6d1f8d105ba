#pragma once

#include <QJSValue>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "ui/testing/fake_agent.h"

namespace pelorin::testlab {

// The Quick tests' hold on the Agent singleton: runs it against a fake agent
// driven by a script and reports what the interface sent. QML singleton
// "AgentHarness" of the module "PelorinTesting".
class AgentHarness : public QObject {
  Q_OBJECT

 public:
  explicit AgentHarness(QObject* parent = nullptr);
  ~AgentHarness() override;

  // Starts the Agent singleton anew against a fake agent with this script.
  Q_INVOKABLE void start(const QVariantMap& script);
  // Whether the link restarts an agent that ended (on by default).
  Q_INVOKABLE void setAutoRestart(bool on);
  // Stops the agent and clears the link's state.
  Q_INVOKABLE void stop();
  // Settle and info-notice times of the link.
  Q_INVOKABLE void setTimings(int settleMs, int noticeDismissMs);
  // How long the link waits for replies to one command.
  Q_INVOKABLE void setCommandTimeout(const QString& command, int timeoutMs);
  // Every command name received, in order (hello and state included).
  Q_INVOKABLE QStringList commands() const;
  // The argument objects of every request of one command, in order.
  Q_INVOKABLE QVariantList argsOf(const QString& command) const;
  Q_INVOKABLE int countOf(const QString& command) const;
  // Sends one key press to a window as a held key's repeat would (Qt Quick
  // Test has no way to mark a key as repeated).
  Q_INVOKABLE void pressRepeatedKey(QObject* window, int key);
  // Types text that has no key of its own (Qt Quick Test takes ASCII only).
  Q_INVOKABLE void typeText(QObject* window, const QString& text);
  // Switches the interface's catalogue ("ru" or "en").
  Q_INVOKABLE bool setLanguage(const QString& code);
  // Creates an empty file of that name in the harness's own temporary
  // folder and returns its full path.
  Q_INVOKABLE QString makeFile(const QString& name);
  // Writes a file with this text at a path relative to the home folder of
  // this test run (its folders made), as a user's own file the window's
  // file dialogs show; its full path, or empty when the home is not this
  // run's private one or the path leaves it.
  Q_INVOKABLE QString writeHomeFile(const QString& relative, const QString& text);
  // The command names received after the greeting and the first state
  // request, in order.
  Q_INVOKABLE QStringList sentCommands() const;
  // Every request received, parsed ({id, cmd, args}), in order.
  Q_INVOKABLE QVariantList requests() const;
  // The fake agent's built-in fixture state of that name
  // (testlab/programs/fake_agent.py --fixture NAME).
  Q_INVOKABLE QVariantMap fixture(const QString& name) const;
  // Puts a state into the Agent singleton without an agent, as if the agent
  // had pushed it (screens that only render).
  Q_INVOKABLE void applyState(const QVariantMap& state);
  // Where screen tests save their pictures: $PELORIN_SCREENS_DIR, or empty
  // (then they only render).
  Q_INVOKABLE QString screensDir() const;
  // Where the picture of one screen in one language goes:
  // <screensDir>/<lang>/<name>.png, its folder made; empty when no pictures
  // are collected.
  Q_INVOKABLE QString screenPath(const QString& lang, const QString& name) const;
  // The text of the interface's settings file (empty when there is none),
  // and a way to leave one as an earlier run or another program would.
  Q_INVOKABLE QString settingsFileText() const;
  Q_INVOKABLE bool writeSettingsFile(const QString& text);

 private:
  std::unique_ptr<FakeAgent> agent_;
  // The language the interface was last set to: the fake agent is greeted
  // in it, as the real one is by the window.
  QString language_;
  QTemporaryDir files_;
};

}  // namespace pelorin::testlab
