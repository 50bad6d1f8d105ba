#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

namespace pelorin::testlab {

class FakeDaemon;
class FakeSyncSite;
class SSHServerSandbox;
class TempDirectory;

// The Quick tests' hold on the Agent singleton run against the real
// pelorin-agent: a private home in a temporary folder (its profiles,
// secrets and logs) and an in-process stand-in for the daemon on a socket
// in it. The agent starts with a clean environment naming only that home,
// so it reaches no session bus, site or file of the user (only the lab's
// stand-in for the site's sync, when asked for). QML singleton
// "RealAgentHarness" of the module "PelorinTesting".
class RealAgentHarness : public QObject {
  Q_OBJECT

 public:
  explicit RealAgentHarness(QObject* parent = nullptr);
  ~RealAgentHarness() override;

  // A fresh home and daemon (the previous ones dropped), then the Agent
  // singleton started against pelorin-agent in them. `options`:
  // "profiles": [{name, host, username, addresses, domains}] internal
  // connections (addresses and domains optional) saved as the
  // agent's profiles before it starts; "exits": [{name, countryCode, host,
  // serverPublicKey}] exits saved with them; "tearDownOnQuit": true saved with
  // them; "syncSite": true starts the lab's sync site on loopback with this
  // home's device on its account and gives it to the agent as its site;
  // "ownLocale": true gives the agent this process's locale variables
  // (LANG, LC_*, LANGUAGE, LOCPATH) in place of LANG=C.UTF-8.
  // False, with no agent started, when something cannot be set up.
  Q_INVOKABLE bool start(const QVariantMap& options = {});
  // Ends the agent as the interface does and starts it again on the same
  // home and daemon.
  Q_INVOKABLE void restart();
  // Stops the agent, the daemon, and removes the home.
  Q_INVOKABLE void stop();
  Q_INVOKABLE bool running() const { return static_cast<bool>(daemon_); }

  // The ids (upper case) of the connections `start` saved, in order.
  Q_INVOKABLE QStringList profileIds() const { return profileIds_; }
  // The ids (upper case) of the exits `start` saved, in order.
  Q_INVOKABLE QStringList exitIds() const { return exitIds_; }
  // The agent program's path, and why the link last lost it (empty while it
  // never did), as the supervisor words it.
  Q_INVOKABLE QString program() const;
  Q_INVOKABLE QString lastExit() const;
  // Sends a signal ("TERM", "KILL", "INT", "HUP", "QUIT", "ABRT", "SEGV") to
  // the running agent, as a user or the system would end it unasked; false
  // when no agent of this home runs or the name is unknown.
  Q_INVOKABLE bool signalAgent(const QString& signal);

  // Every request the daemon received, in order: {name, args}, args being
  // the request's own fields.
  Q_INVOKABLE QVariantList daemonRequests() const;
  Q_INVOKABLE QStringList daemonRequestNames() const;
  // The sessions the daemon reports from now on, each in the daemon's JSON
  // (id, kind, enabled, status, ping, attempts, warnings, domains...;
  // times in seconds since 1970). False when one cannot be read.
  Q_INVOKABLE bool setSessions(const QVariantList& sessions);
  // The route probe report the daemon answers every probe with (its JSON as
  // the agent passes it on); until then a probe gets the stand-in's report
  // of no lines. False when the report cannot be read.
  Q_INVOKABLE bool setProbeReport(const QVariantMap& report);
  // Every request the sync site received, in order: {method, body,
  // verified} (verified: its signature checked with the device's key).
  Q_INVOKABLE QVariantList syncSiteRequests() const;

  // What keeps the stand-in VPS from being made here, by the tests' rule:
  // {reason, fail} (fail: the test fails rather than skips, as in CI), or an
  // empty map when it can be made.
  Q_INVOKABLE QVariantMap serverSandboxShortfall() const;
  // The VPS as the user types it into the script sheet: {host, user,
  // password}; empty without a sandbox.
  Q_INVOKABLE QVariantMap serverSandboxLogin() const;
  // Runs a shell command on the VPS and gives its output (empty, with a
  // warning, when it fails); a file of the VPS (empty when missing).
  Q_INVOKABLE QString serverSandboxRun(const QString& command) const;
  Q_INVOKABLE QString serverSandboxFile(const QString& path) const;
  // Whether any process's command line or environment shows the text.
  Q_INVOKABLE bool anyProcessShows(const QString& text) const;

  // A path in the home, and the text of a file there (empty when missing).
  Q_INVOKABLE QString homePath(const QString& relative) const;
  Q_INVOKABLE QString homeFileText(const QString& relative) const;
  // The parsed configuration the agent keeps (its profiles file).
  Q_INVOKABLE QVariantMap profilesFile() const;
  // The log folder the agent reads, and fixture logs written there: watchdog
  // records {time (seconds since 1970), ok, profileID, profileName, check,
  // result, action}, and a connection's lines {time, text}.
  Q_INVOKABLE QString logDirectory() const;
  Q_INVOKABLE bool writeWatchdogLog(const QVariantList& records);
  Q_INVOKABLE bool writeConnectionLog(const QString& id, const QVariantList& lines);

 private:
  void startAgent();

  std::unique_ptr<TempDirectory> home_;
  std::unique_ptr<FakeDaemon> daemon_;
  std::unique_ptr<FakeSyncSite> syncSite_;
  std::unique_ptr<SSHServerSandbox> serverSandbox_;
  QStringList profileIds_;
  QStringList exitIds_;
  bool ownLocale_ = false;
};

}  // namespace pelorin::testlab
