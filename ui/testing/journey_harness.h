#pragma once

#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace pelorin::testlab {

class FakeDaemon;
class FakeSyncSite;
class TempDirectory;
class VPSSandbox;

// The journeys' hold on the whole product: the real pelorin-daemon that the
// journeys' lab runs in the routed lab's client namespace
// (testlab/service_lab.sh, brought up once for every journey: its root in
// $PELORIN_JOURNEY_LAB), and the Agent singleton started on the real
// pelorin-agent in that namespace as pelorin-ui starts it, with a private
// home of its own per journey. What really happened is read where it
// happens: pelorinctl, the namespace's routes and rules, the fake
// resolvectl's state, traffic from the namespace. QML singleton
// "JourneyHarness" of the module "PelorinTesting".
class JourneyHarness : public QObject {
  Q_OBJECT

 public:
  explicit JourneyHarness(QObject* parent = nullptr);
  ~JourneyHarness() override;

  // Why the journeys cannot run here: {reason, fail} (fail: the journey
  // fails rather than skips, as in CI), or an empty map.
  Q_INVOKABLE QVariantMap shortfall() const;

  // A fresh home, then the Agent singleton started on pelorin-agent in it
  // and on the lab's service, speaking the language given ("ru", "en");
  // the agent pushes the home's (empty) configuration, so the service drops
  // what an earlier journey left.
  // With `labConnections` the home holds, before the agent starts, the
  // lab's two connections as a user's agent keeps them (the exit "Лаб-выход"
  // to the lab's server, the FortiGate connection "Лаб-офис" whose gateway
  // lets its user in), both off.
  // With `syncSite` the lab's stand-in for the site's sync endpoint runs in
  // the client namespace (its loopback is the agents'), knowing the device
  // of this home and that of a second computer's home (secondStart); the
  // agent is given it as its site.
  Q_INVOKABLE bool start(const QString& language = QStringLiteral("ru"),
                         bool labConnections = false, bool syncSite = false);
  // Ends the agents as the interface does, the sync site, and removes the
  // homes.
  Q_INVOKABLE void stop();

  // The user's second computer: its own real pelorin-agent in a home of its
  // own, with a service of its own (the lab's fake daemon) and the same
  // sync site; driven through its input and output as the interface drives
  // an agent (greeted in `language`). Needs start(..., syncSite).
  Q_INVOKABLE bool secondStart(const QString& language = QStringLiteral("ru"));
  // Sends the second agent one command; its id.
  Q_INVOKABLE int secondSend(const QString& command, const QVariantMap& args = {});
  // The second agent's reply to that id ({id, ok} or {id, error}); empty
  // while none came.
  Q_INVOKABLE QVariantMap secondReply(int id) const;
  // A file of the second computer's home, and its agent's configuration
  // file parsed.
  Q_INVOKABLE QString secondHomeFileText(const QString& relative) const;
  Q_INVOKABLE QVariantMap secondProfilesFile() const;
  // Every request the sync site saw: {method, headers, body, verified}.
  Q_INVOKABLE QVariantList syncSiteLog() const;

  // Why the user's VPS cannot be stood in for here ({reason, fail}), or an
  // empty map.
  Q_INVOKABLE QVariantMap vpsShortfall() const;
  // The user's fresh VPS: the lab's stand-in (testlab/vps/), a namespace of
  // its own linked to the lab's router as a server of the internet, with a
  // real sshd on port 22 that lets a uid-0 account in with a password:
  // {host, user, password}, empty when it cannot be made. Gone with stop().
  Q_INVOKABLE QVariantMap vpsStart();
  // A shell command inside the VPS: {status, output}.
  Q_INVOKABLE QVariantMap inVps(const QString& command) const;

  // pelorinctl on the lab's service: its output (error output included)
  // and exit status {status, output}; `snapshot` parsed.
  Q_INVOKABLE QVariantMap ctl(const QStringList& arguments) const;
  Q_INVOKABLE QVariantMap snapshot() const;
  // A shell command inside the lab's client namespace (where the service
  // runs): {status, output}.
  Q_INVOKABLE QVariantMap inClient(const QString& command, int timeLimitSeconds = 30) const;
  // The same inside the service's own mounts too (its private /run, where
  // wireguard-go keeps its control socket: `wg show`).
  Q_INVOKABLE QVariantMap inService(const QString& command, int timeLimitSeconds = 30) const;
  // The fake resolvectl's world: its links with their DNS and domains.
  Q_INVOKABLE QVariantMap resolved() const;
  // The text of the files the service keeps its state in (its copy of the
  // configuration among them), joined.
  Q_INVOKABLE QString serviceStateText() const;
  // The exit server's WireGuard text for this computer (as a user copies it
  // from the server), the gateway's address, the exit server's address.
  Q_INVOKABLE QString wireGuardText() const;
  // A file of the lab's own folder (the exit server's DNS log
  // "exit-dns.log", ...), empty when missing.
  Q_INVOKABLE QString labFileText(const QString& relative) const;
  Q_INVOKABLE QString gateway() const { return QStringLiteral("198.51.100.2"); }

  // A file of the home, and the agent's configuration file parsed.
  Q_INVOKABLE QString homeFileText(const QString& relative) const;
  Q_INVOKABLE QVariantMap profilesFile() const;
  // Where one step's picture goes: <build>/artefacts/journeys/<lang>/<name>.png,
  // its folder made.
  Q_INVOKABLE QString picturePath(const QString& lang, const QString& name) const;
  // The lab's openfortivpn (the fake) plays this scenario for the user name
  // (its <program>.d/<username>.scenario), as a gateway would answer.
  Q_INVOKABLE bool setGatewayScenario(const QString& username, const QString& steps) const;
  // A file made in the home with this text, its path.
  Q_INVOKABLE QString writeHomeFile(const QString& relative, const QString& text) const;

 private:
  QString labRoot() const;
  QString labName() const;

  void readSecond();

  std::unique_ptr<TempDirectory> home_;
  std::unique_ptr<FakeSyncSite> syncSite_;
  std::unique_ptr<TempDirectory> secondHome_;
  std::unique_ptr<FakeDaemon> secondDaemon_;
  std::unique_ptr<QProcess> secondAgent_;
  std::unique_ptr<TempDirectory> vpsFolder_;
  std::unique_ptr<VPSSandbox> vps_;
  QByteArray secondOutput_;
  QHash<int, QVariantMap> secondReplies_;
  int secondNextId_ = 1;
};

}  // namespace pelorin::testlab
