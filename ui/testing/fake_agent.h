#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pelorin::testlab {

// A fake pelorin-agent (testlab/programs/fake_agent.py) driven by a script:
// hello reply, state, per-command replies, delays, silence, exits and
// garbage on cue. It logs every line it reads, so tests see what the
// interface sent and in which order.
class FakeAgent {
 public:
  explicit FakeAgent(const QJsonObject& script = {});

  // The program and arguments to hand to the agent supervisor.
  QString program() const;
  QStringList arguments() const;

  // Every request line received so far, in order.
  QStringList receivedLines() const;
  // The command names received so far, in order.
  QStringList receivedCommands() const;

 private:
  QTemporaryDir dir_;
};

}  // namespace pelorin::testlab
