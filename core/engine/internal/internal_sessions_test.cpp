/*
 * These tests drive the life of an internal session, from launch through sign-in, tunnel, loss,
 * retry, pause and stop, without a real process or a real clock. A test sets up the profile and
 * the host's state, starts or connects, then feeds openfortivpn output lines or a process end
 * through the launcher and moves time forward on a virtual queue. What happened is read back from
 * the session's phase and status, the launch count, the watchdog records and the connection log.
 * Handling runs on that queue, so it has to be drained or advanced between an injected event and
 * the checks on it.
 */
#include "core/engine/internal/internal_sessions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/dispatch/virtual_work_queue.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/log/log_reading.h"
#include "core/status/duration_text.h"
#include "core/text/language_scope.h"
#include "testlab/engine/internal_session_lab.h"
#include "testlab/engine/session_phases.h"

namespace pelorin::internal_sessions_test {
namespace {

using testlab::after;
using testlab::fixture;
using testlab::foreignRoute;
using testlab::hostNetwork;
using testlab::kGateway;
using testlab::upTo;
using InternalSessionsTest = testlab::InternalSessionLab;

TEST_F(InternalSessionsTest, AStartLaunchesOpenfortivpnPastTheTunnelWithTheCheckedHost) {
  start();
  ASSERT_EQ(launcher->count(), 1u);
  LaunchRequest request = launcher->last().request;
  // The password travels on standard input, ended by a newline as if typed at the prompt.
  EXPECT_EQ(request.standardInput, std::optional<std::string>("secret\n"));
  ASSERT_GE(request.arguments.size(), 2u);
  // The double dash ends option parsing, so the host and port that follow can only be read as a
  // positional argument, whatever characters they start with.
  EXPECT_EQ(request.arguments[request.arguments.size() - 2], "--");
  EXPECT_EQ(request.arguments.back(), "gw.corp.test:443");
  EXPECT_EQ(session().phase(), SessionPhase::starting);
  EXPECT_EQ(session().status(), ConnectionStatus::connecting);
  EXPECT_EQ(session().serverAddress, kGateway);
  // The /32 bypass to the gateway goes through the physical router.
  RouteSpec bypass{hostNetwork(kGateway),
                   RouteSpec::Target::gateway(IPv4Address::fromOctets(192, 0, 2, 1))};
  EXPECT_TRUE(host.reconciler_.installed.contains(bypass));
  EXPECT_TRUE(
      logged("Пелорин: запуск openfortivpn (pid 4100): шлюз gw.corp.test:443 "
             "(203.0.113.10) через eth0"));
  // The host's last saved process list holds the new pid while the child runs; it becomes empty
  // again once the process ends.
  EXPECT_EQ(host.savedProcesses.back(), std::vector<std::int32_t>{4100});
}

// The refused hosts are one with a leading dash that would read as an option, one written as a
// hexadecimal number and one with a space. The refusal parks the session until its settings are
// corrected and starts no retry cycle, since another try with the same host would fail the same
// way.
TEST_F(InternalSessionsTest, AGatewayHostTheBackEndRefusesIsNeverLaunchedNorResolved) {
  for (const char* host : {"-oProxyCommand=touch", "0x7f000001", "gw corp"}) {
    SCOPED_TRACE(host);
    profile.host = host;
    this->host.state.configuration.profiles = {profile};
    // The session of the previous round is dropped, so each host is judged from a fresh session
    // and not from a phase left behind by the one before.
    sessions->erase(profile.id);
    start();
    EXPECT_EQ(launcher->count(), 0u);
    EXPECT_EQ(session().phase(), SessionPhase::waitingSecrets);
    ASSERT_TRUE(session().detail);
    EXPECT_EQ(session().detail->rfind("Служба не запустила openfortivpn.", 0), 0u);
    EXPECT_EQ(records().back().action, "ждём исправленные настройки");
    // An empty server address shows that the refusal came before name resolution and not merely
    // before the launch.
    EXPECT_FALSE(session().serverAddress);
  }
}

// This covers everything that the step to connected has to leave behind: the interface, the
// resolver, a forced refresh, the routes, one successful record and a first ping.
TEST_F(InternalSessionsTest, TunnelUpConnectsWithRoutesDNSAndARecord) {
  connect();
  InternalSession& s = session();
  EXPECT_EQ(s.status(), ConnectionStatus::connected);
  EXPECT_EQ(s.phase(), SessionPhase::running);
  EXPECT_EQ(s.tunnelInterface(), std::optional<std::string>("ppp0"));
  EXPECT_EQ(s.resolverDNS, IPv4Address::fromOctets(10, 0, 0, 53));
  EXPECT_EQ(host.forcedRefreshes, 1);
  RouteSpec network{*IPv4Network::parse("10.20.0.0/16"), RouteSpec::Target::interface("ppp0")};
  EXPECT_TRUE(host.reconciler_.installed.contains(network));
  std::vector<WatchdogRecord> written = records();
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(written.back().ok);
  EXPECT_EQ(written.back().check, "Подключение");
  EXPECT_EQ(written.back().result, "туннель поднят: ppp0 10.212.134.200, шлюз через eth0");
  // The gateway's bypass, the profile's network and the DNS server's /32.
  EXPECT_EQ(written.back().action, "маршруты поставлены: 3");
  EXPECT_TRUE(logged("шлюз FortiGate 203.0.113.10 через eth0, не через ppp0"));
  // The first ping goes out at once and its answer is shown.
  EXPECT_EQ(s.ping, PingState::reply(12.5));
  // A minute later the retry counter starts again.
  s.attempts = 3;
  // The 3 was planted by hand: a first connect that succeeds has no failed attempts behind it, and
  // a counter already at 0 would pass the next check without any reset.
  queue->advance(Seconds(60));
  EXPECT_EQ(s.attempts, 0);
}

// A missing password is handled like an unusable host: the session waits for its secrets and sets
// no back-off. The cause goes to the watchdog records, while the connection's own log stays empty
// because no process ever ran.
TEST_F(InternalSessionsTest, WithoutAPasswordTheSessionWaitsWithoutLaunching) {
  host.state.secrets.internals[profile.id].password = "";
  start();
  EXPECT_EQ(launcher->count(), 0u);
  EXPECT_EQ(session().phase(), SessionPhase::waitingSecrets);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records().back().result, "у службы нет пароля");
  EXPECT_TRUE(connectionTexts().empty());
}

// The delay grows with the number of consecutive failures: attempt 1 waits 2 s and attempt 2 waits
// 5 s. The counter survives the relaunch in between, because a start alone does not count as
// success.
TEST_F(InternalSessionsTest, AProcessEndRetriesAfterTheBackOffDelay) {
  host.state.configuration.watchdog.checks = {};
  start();
  // The process ends with code 1 before any tunnel came up. Draining the queue lets the session
  // handle that end before its phase is read.
  launcher->last().process->end(1);
  queue->runUntilIdle();
  EXPECT_EQ(session().phase(), SessionPhase::waitingRetry);
  EXPECT_EQ(session().attempts, 1);
  EXPECT_EQ(records().back().action, "жёсткий перезапуск через 2 с, попытка 1");
  EXPECT_EQ(records().back().check, "Процесс openfortivpn");
  // The ended pid has left the saved list already during the wait, so the list never names a
  // process that is gone.
  EXPECT_TRUE(host.savedProcesses.back().empty());
  // The two steps stand on either side of the 2 s limit: at 1.9 s there is still one launch, and
  // at 2.1 s the second has happened.
  queue->advance(Seconds(1.9));
  EXPECT_EQ(launcher->count(), 1u);
  queue->advance(Seconds(0.2));
  EXPECT_EQ(launcher->count(), 2u);
  // The second failure waits 5 s.
  launcher->last().process->end(1);
  queue->runUntilIdle();
  EXPECT_EQ(records().back().action, "жёсткий перезапуск через 5 с, попытка 2");
}

// A gateway that does not answer: its reason stays in view through the next
// attempt, marked as the previous attempt's, and is never marked twice.
TEST_F(InternalSessionsTest, AFailedAttemptsReasonStaysInViewThroughTheNextAttempt) {
  host.state.configuration.watchdog.checks = {};
  const std::string reason = "Не удалось соединиться со шлюзом: время ожидания соединения истекло";
  start();
  EXPECT_FALSE(session().detail);
  // Two rounds are needed to show that the prefix does not pile up. In round 2 the session begins
  // with the prefixed text, the new failure replaces it with the plain reason, and the next start
  // adds the prefix once more.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    launcher->emit({"ERROR:  connect: Connection timed out"});
    launcher->last().process->end(1);
    queue->runUntilIdle();
    ASSERT_EQ(session().phase(), SessionPhase::waitingRetry);
    EXPECT_EQ(session().detail, reason);
    // The waits are the back-off delays of 2 s and 5 s with 0.1 s to spare. Launches then number 2
    // after the first round and 3 after the second.
    queue->advance(Seconds(attempt == 1 ? 2.1 : 5.1));
    ASSERT_EQ(launcher->count(), std::size_t(attempt + 1));
    EXPECT_EQ(session().status(), ConnectionStatus::connecting);
    EXPECT_EQ(session().detail, "Предыдущая попытка: " + reason);
  }
  // Switched off and on again, the connection starts afresh.
  launcher->emit({"ERROR:  connect: Connection timed out"});
  launcher->last().process->end(1);
  queue->runUntilIdle();
  // The profile leaves the enabled set before the stop and returns before the start, the order of
  // a real switch off and on. The stop comes while a retry is waiting, so it has to drop both that
  // retry and the remembered reason.
  host.state.enabledIDs.erase(profile.id);
  sessions->stopInternal(session());
  queue->runUntilIdle();
  host.state.enabledIDs.insert(profile.id);
  start();
  EXPECT_FALSE(session().detail);
}

// An untrusted certificate is a halt and not a failure to retry, since only a change to the
// profile's trusted list can alter the outcome. The second half makes that change and goes on to a
// connection on the same session.
TEST_F(InternalSessionsTest, AnUntrustedCertificateStopsWithItsFingerprintAndNoRetry) {
  start();
  launcher->emit(fixture("cert.txt"));
  queue->runUntilIdle();
  InternalSession& s = session();
  EXPECT_EQ(s.status(), ConnectionStatus::certificateUntrusted);
  EXPECT_EQ(s.phase(), SessionPhase::idle);
  ASSERT_TRUE(s.certificate);
  // The fingerprint is kept as 64 lowercase hexadecimal digits. The user's text shows the same
  // digits as uppercase pairs joined by colons, and the record cuts them to the first 16 with an
  // ellipsis.
  EXPECT_EQ(s.certificate->sha256,
            "a672b387fd712a4efabe95bbe35c6288f0dab15f7ee1280c23bc3bf21cd2c29b");
  EXPECT_EQ(*s.detail,
            "Шлюз ответил сертификатом, которому нет доверия. SHA-256: "
            "A6:72:B3:87:FD:71:2A:4E:FA:BE:95:BB:E3:5C:62:88:F0:DA:B1:5F:7E:E1:28:0C:23:BC:3B:F2:"
            "1C:D2:C2:9B");
  EXPECT_EQ(records().back().result, "шлюз ответил сертификатом без доверия: a672b387fd712a4e…");
  // The session itself asks the child to end. At least one request is required and not exactly
  // one, so a repeated request does not fail the test.
  EXPECT_GE(launcher->last().process->terminateRequests(), 1);
  // An empty retry time means that the session will not start again by itself.
  EXPECT_FALSE(s.retryAt());
  SessionSnapshot snapshot;
  sessions->fillSnapshot(s, snapshot);
  // Clients receive the full fingerprint in the stored form, which is the same form that the
  // trusted list takes just below.
  EXPECT_EQ(snapshot.certificateSHA256, s.certificate->sha256);
  // Trusted: the next start passes the fingerprint and connects.
  profile.trustedCertificates = {s.certificate->sha256};
  // The new trust has to reach the session's own profile before the start, because the launch
  // arguments are built from there. Changing the fixture's profile alone would leave the
  // fingerprint out of them.
  s.profile = profile;
  sessions->startInternal(s);
  queue->runUntilIdle();
  EXPECT_EQ(s.status(), ConnectionStatus::connecting);
  std::vector<std::string> arguments = launcher->last().request.arguments;
  EXPECT_NE(
      std::find(arguments.begin(), arguments.end(),
                "--trusted-cert=a672b387fd712a4efabe95bbe35c6288f0dab15f7ee1280c23bc3bf21cd2c29b"),
      arguments.end());
  // Only the recorded output up to the tunnel line is played, so the session stays up and does not
  // go on into whatever the recording holds after it.
  launcher->emit(upTo(fixture("ok.txt"), "Tunnel is up"));
  queue->runUntilIdle();
  EXPECT_EQ(s.status(), ConnectionStatus::connected);
}

// A refused login halts the session with its cause. Repeating the same password cannot succeed, so
// no delay is set and the launch count stays at one.
TEST_F(InternalSessionsTest, ARefusedSignInStopsForGood) {
  start();
  launcher->emit(fixture("badpass.txt"));
  queue->runUntilIdle();
  EXPECT_EQ(session().status(), ConnectionStatus::authFailed);
  EXPECT_EQ(session().phase(), SessionPhase::idle);
  // 120 s is far beyond the first back-off delays of 2 s and 5 s, so a retry set by mistake would
  // show up as a second launch.
  queue->advance(Seconds(120));
  EXPECT_EQ(launcher->count(), 1u);
  EXPECT_EQ(records().back().check, "Неверный пароль");
}

// A route that cannot be added is not a conflict in itself. It becomes one here because a foreign
// /32 already sends the gateway into tun9, and after the failed add the traffic would still go
// there, so nothing is launched.
TEST_F(InternalSessionsTest, AGatewayRouteIntoAnotherVPNIsAConflict) {
  lab.routes->seed(foreignRoute(hostNetwork(kGateway), "tun9"));
  // The failure is bound to this exact route, the /32 through the physical router, so other route
  // operations keep working.
  lab.routes->failAdd(RouteSpec{hostNetwork(kGateway),
                                RouteSpec::Target::gateway(IPv4Address::fromOctets(192, 0, 2, 1))},
                      RouteOperationResult::failed("timed out"));
  start();
  EXPECT_EQ(session().status(), ConnectionStatus::foreignVPNConflict);
  EXPECT_EQ(launcher->count(), 0u);
  EXPECT_EQ(records().back().result,
            "маршрут /32 до шлюза 203.0.113.10 через eth0 всё равно уходит в tun9");
}

// The counterpart of the gateway conflict: the add fails with a timeout, but no other route holds
// the network. The session treats that as a passing fault and takes the ordinary hard restart with
// its 2 s delay.
TEST_F(InternalSessionsTest, AProfileRouteThatTimesOutIsRecoveredNotAConflict) {
  RouteSpec network{*IPv4Network::parse("10.20.0.0/16"), RouteSpec::Target::interface("ppp0")};
  lab.routes->failAdd(network, RouteOperationResult::failed("ip: timed out"));
  connect();
  EXPECT_NE(session().status(), ConnectionStatus::foreignVPNConflict);
  EXPECT_EQ(records().back().result, "маршрут 10.20.0.0/16 → ppp0 не встал: ip: timed out");
  EXPECT_EQ(records().back().action, "жёсткий перезапуск через 2 с, попытка 1");
}

TEST_F(InternalSessionsTest, AProfileRouteHeldByAnotherRouteIsAConflict) {
  RouteSpec network{*IPv4Network::parse("10.20.0.0/16"), RouteSpec::Target::interface("ppp0")};
  lab.routes->seed(foreignRoute(*IPv4Network::parse("10.20.0.0/16"), "tun9"));
  // Both parts are needed for a conflict: the seeded tun9 route occupies the network, and the
  // replace is answered with "exists", so the session cannot take it over.
  lab.routes->failReplace(network, RouteOperationResult::exists());
  connect();
  EXPECT_EQ(session().status(), ConnectionStatus::foreignVPNConflict);
  EXPECT_EQ(records().back().check, "Маршруты IP профиля");
}

// A tunnel that is up but brings in no packets is found by comparing interface counters over time,
// since openfortivpn itself reports nothing in that case.
TEST_F(InternalSessionsTest, SilenceFromTheGatewayShowsTheNoteAndRestartsTwice) {
  host.state.configuration.watchdog.checks = {};
  connect();
  InternalSession& s = session();
  // The traffic check is switched on by hand, and the counters set next stay the same through the
  // following 25 s, which is what makes the gateway look silent.
  s.verifyTraffic = true;
  probe->setCounters("ppp0", InterfaceTraffic{100, 80});
  queue->advance(Seconds(25));
  // The check is called directly, in place of a watchdog pass, so its moment is exactly 25 s after
  // the counters were set.
  sessions->checkInternalSession(s, {});
  EXPECT_TRUE(s.gatewaySilent);
  EXPECT_EQ(s.silentRestarts, 1);
  SessionSnapshot snapshot;
  sessions->fillSnapshot(s, snapshot);
  // The note reaches clients through the snapshot while the restart is still pending, so the user
  // learns that the reconnection will come by itself.
  ASSERT_TRUE(snapshot.silenceNote);
  EXPECT_NE(snapshot.silenceNote->find("Пелорин переподключится сам."), std::string::npos);
  std::optional<WatchdogRecord> silence = recordOf("Пакеты от шлюза");
  ASSERT_TRUE(silence);
  EXPECT_FALSE(silence->ok);
  EXPECT_EQ(silence->action, "жёсткий перезапуск через 2 с, попытка 1");
  // The restart comes after the back-off delay.
  queue->advance(Seconds(2));
  // One launch belongs to the connect and the second to the restart, which uses the same 2 s first
  // delay as an ended process.
  EXPECT_EQ(launcher->count(), 2u);
}

// On a one-device gateway a quick close may mean that another device signed in with the same
// login. The session therefore backs off in three steps: a close after 12 s waits 8 s and is not
// counted, one after 30 s waits 15 s as the first kick, and one after 40 s pauses it.
TEST_F(InternalSessionsTest, AOneDeviceGatewayThatClosesTwiceWithinAMinuteIsPaused) {
  profile.singleDevice = true;
  host.state.configuration.profiles = {profile};
  connect();
  // First sign-in closed after 12 s: the gateway is cleaning up, retry after 8 s.
  queue->advance(Seconds(12));
  // Only the part of the recording after the tunnel line is played, because the connect has
  // already brought the session to that point. The closing lines have to arrive before the process
  // end, so that the end is judged with its cause known.
  launcher->emit(after(fixture("kick.txt"), "Tunnel is up"));
  launcher->last().process->end(1);
  queue->runUntilIdle();
  EXPECT_EQ(records().back().action, "повтор через 8 с: шлюз дочищает прежнюю сессию этого логина");
  // The first quick close is put down to the gateway still clearing the previous session, so it
  // does not bring the pause any nearer.
  EXPECT_EQ(session().kicks, 0);
  queue->advance(Seconds(8));
  ASSERT_EQ(launcher->count(), 2u);
  launcher->emit(upTo(fixture("ok.txt"), "Tunnel is up"));
  queue->runUntilIdle();
  // Closed 30 s after sign-in: a kick, retry after 15 s.
  queue->advance(Seconds(30));
  launcher->emit(after(fixture("kick.txt"), "Tunnel is up"));
  launcher->last().process->end(1);
  queue->runUntilIdle();
  EXPECT_EQ(session().kicks, 1);
  EXPECT_EQ(records().back().action,
            "ждём 15 с: не выбиваем устройство, которое могло войти этим логином");
  queue->advance(Seconds(15));
  ASSERT_EQ(launcher->count(), 3u);
  launcher->emit(upTo(fixture("ok.txt"), "Tunnel is up"));
  queue->runUntilIdle();
  queue->advance(Seconds(40));
  launcher->emit(after(fixture("kick.txt"), "Tunnel is up"));
  launcher->last().process->end(1);
  queue->runUntilIdle();
  EXPECT_EQ(session().status(), ConnectionStatus::paused);
  EXPECT_EQ(session().phase(), SessionPhase::paused);
  ASSERT_TRUE(host.state.gatewayPauses.contains(profile.id));
  // A manual pause has no end of its own. The 600 s that follow bring no fourth launch, and only
  // switching the connection on again can lift it.
  EXPECT_TRUE(host.state.gatewayPauses[profile.id].manual);
  EXPECT_EQ(records().back().action, "пауза до ручного включения");
  queue->advance(Seconds(600));
  EXPECT_EQ(launcher->count(), 3u);
}

TEST_F(InternalSessionsTest, StopTerminatesAndKillsAProcessThatStaysUp) {
  // This is set before the connect so that the child launched by it ignores the request to
  // terminate and has to be killed.
  launcher->setEndsOnTerminate(false);
  connect();
  std::shared_ptr<testlab::ScriptedProcess> process = launcher->last().process;
  sessions->stopInternal(session());
  // The session shows as disconnected at once, while the child is still running. The cleanup
  // continues in the background and kills the child after 5 s.
  EXPECT_EQ(session().status(), ConnectionStatus::disconnected);
  EXPECT_EQ(process->terminateRequests(), 1);
  queue->advance(Seconds(5));
  EXPECT_EQ(process->killRequests(), 1);
  EXPECT_TRUE(logged("Пелорин: подключение выключено, openfortivpn останавливается"));
}

// A tunnel opened from an address that the machine no longer has cannot carry traffic, so the move
// calls for a restart even though the process is still alive.
TEST_F(InternalSessionsTest, AMovedAddressRestartsTheSessionOnce) {
  connect();
  PhysicalNetwork moved = testlab::homeNetwork();
  moved.address = IPv4Address::fromOctets(192, 0, 2, 20);
  moved.subnet = IPv4Subnet{moved.address, 24};
  // The probe and the host's stored network both get the new address, so that the comparison and
  // the new run see the same network.
  probe->setPhysical(moved);
  host.state.physical = moved;
  std::size_t before = records().size();
  sessions->restartMovedInternals();
  queue->runUntilIdle();
  ASSERT_EQ(records().size(), before + 1);
  EXPECT_EQ(records().back().check, "Сеть");
  EXPECT_EQ(records().back().result,
            PlatformTexts::current().sessionAddressChanged("192.0.2.2", "192.0.2.20", "eth0"));
  // Unlike the action after a failure, this text names neither a delay nor an attempt: the restart
  // follows at once, and the second launch appears without any time passing.
  EXPECT_EQ(records().back().action, "жёсткий перезапуск");
  ASSERT_EQ(launcher->count(), 2u);
  // The session now carries the new address, and this is the value that keeps the next pass from
  // restarting it again.
  EXPECT_EQ(session().localAddress, moved.address);
  // The next pass finds the session on the new address: no second restart.
  sessions->restartMovedInternals();
  queue->runUntilIdle();
  EXPECT_EQ(launcher->count(), 2u);
  EXPECT_EQ(records().size(), before + 1);
}

TEST_F(InternalSessionsTest, AViaExitSessionIsNeverRestartedForAnAddressChange) {
  connect();
  // The flag is set on the running session, whose address differs from the moved one. That
  // difference would restart an ordinary session, but one behind the exit takes its local address
  // from the exit and not from the physical network.
  session().profile.viaExit = true;
  PhysicalNetwork moved = testlab::homeNetwork();
  moved.address = IPv4Address::fromOctets(192, 0, 2, 20);
  host.state.physical = moved;
  sessions->restartMovedInternals();
  queue->runUntilIdle();
  EXPECT_EQ(launcher->count(), 1u);
}

TEST_F(InternalSessionsTest, AWakeStartsAWaitingSessionAtOnceFromTheFirstDelay) {
  start();
  launcher->last().process->end(1);
  queue->runUntilIdle();
  ASSERT_EQ(session().phase(), SessionPhase::waitingRetry);
  // The 4 is planted to stand for a long series of failures. After the wake it falls to 1 and not
  // to 0, since the failed run that led to this wait still counts.
  session().attempts = 4;
  sessions->resetAttemptsAfterWake();
  EXPECT_EQ(session().attempts, 1);
  // No time is advanced before the next count, so the second launch comes from this call and not
  // from the retry timer.
  sessions->startWaitingSessions();
  queue->runUntilIdle();
  EXPECT_EQ(launcher->count(), 2u);
  // A session in a failure status is left alone.
  launcher->emit(testlab::fixture("badpass.txt"));
  queue->runUntilIdle();
  sessions->startWaitingSessions();
  queue->runUntilIdle();
  EXPECT_EQ(launcher->count(), 2u);
}

// A gateway behind the exit cannot be launched until the exit is up. Here the exit is switched on
// but not connected, so the session waits in the retry phase and looks again at intervals.
TEST_F(InternalSessionsTest, ViaExitWaitsForTheExitAndLogsTheWaitOnce) {
  profile.viaExit = true;
  host.state.configuration.profiles = {profile};
  host.exitOn = true;
  start();
  EXPECT_EQ(launcher->count(), 0u);
  EXPECT_EQ(session().phase(), SessionPhase::waitingRetry);
  // The count is taken after the start has written its own record, so it also serves as the index
  // of the first record written later.
  std::size_t before = records().size();
  queue->advance(Seconds(30));
  EXPECT_EQ(records().size(), before);  // the unchanged wait writes nothing
  // The exit needs all four values before the gateway can use it: the interface names the path in
  // the log, and the address becomes the session's local one.
  host.exitUp = true;
  host.exitConnected = true;
  host.exitInterface = "pelorin-wg";
  host.exitAddress = IPv4Address::fromOctets(10, 8, 0, 2);
  queue->advance(Seconds(10));
  ASSERT_EQ(launcher->count(), 1u);
  EXPECT_EQ(session().localAddress, host.exitAddress);
  EXPECT_TRUE(logged("через выход pelorin-wg"));
  std::vector<WatchdogRecord> all = records();
  ASSERT_GE(all.size(), before + 1);
  // The first new record after the silent wait reports the exit as connected, which closes the
  // earlier failed one.
  EXPECT_TRUE(all[before].ok);
  EXPECT_EQ(all[before].result, "выход в интернет подключён");
}

TEST_F(InternalSessionsTest, TheExitConnectingStartsOnlyTheWaitingGatewaysBehindIt) {
  struct Case {
    const char* name;
    bool viaExit;
    std::optional<RecoveryAction> pending;
    ConnectionStatus status;
    bool starts;
  };
  const Case cases[] = {
      {"waiting behind the exit", true, std::nullopt, ConnectionStatus::connecting, true},
      {"waiting for its own retry", false, std::nullopt, ConnectionStatus::reconnecting, false},
      {"a recovery pending", true, RecoveryAction::soft, ConnectionStatus::connecting, false},
      {"refused login", true, std::nullopt, ConnectionStatus::authFailed, false},
  };
  // Each case first builds a session in the wanted state with the exit down, then brings the exit
  // up and calls the start for waiting sessions. Only the first row meets every condition: behind
  // the exit, no recovery pending and not halted by a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profile.viaExit = c.viaExit;
    host.state.configuration.profiles = {profile};
    sessions->erase(profile.id);
    host.exitOn = true;
    host.exitUp = host.exitConnected = false;
    host.exitInterface.reset();
    start();
    // A failure status cannot be combined with the waiting phase, so that case is put into idle
    // with its cause, while the others enter the waiting phase directly.
    if (connection_status::isFailure(c.status)) {
      // A refused login halts the session: it waits idle with its cause.
      testlab::reachPhase(session(), SessionPhase::idle, c.status);
    } else {
      InternalWaitingRetry waiting;
      waiting.retry.pendingAction = c.pending;
      // The status follows from the progress value, so this choice is what makes the session
      // report reconnecting or connecting. The assertion after the branch confirms that the case
      // is set up as the table says.
      waiting.progress = c.status == ConnectionStatus::reconnecting ? Progress::reconnecting
                                                                    : Progress::connecting;
      session().enter(std::move(waiting));
    }
    ASSERT_EQ(session().status(), c.status);
    host.exitUp = host.exitConnected = true;
    host.exitInterface = "pelorin-wg";
    host.exitAddress = IPv4Address::fromOctets(10, 8, 0, 2);
    // The launcher counts across all rounds, and a gateway that is not behind the exit may launch
    // already in the start above, so the comparison needs a fresh base here.
    const std::size_t launches = launcher->count();
    sessions->startSessionsWaitingForExit();
    queue->runUntilIdle();
    EXPECT_EQ(launcher->count(), launches + (c.starts ? 1 : 0));
  }
}

TEST_F(InternalSessionsTest, AnInterfaceThatNeverGetsAnAddressIsLookedFor21Times) {
  // The interface exists but its address list is empty, so the tunnel line alone is not enough for
  // the session to become connected.
  probe->setAddresses("ppp0", std::vector<IPv4Address>{});
  start();
  launcher->emit(upTo(fixture("ok.txt"), "Tunnel is up"));
  queue->runUntilIdle();
  ASSERT_TRUE(session().run());
  // The first look happens as soon as the line is handled. Twenty more follow within 5 s, which
  // comes to one every 0.25 s if they are evenly spaced.
  EXPECT_EQ(session().run()->connectRetries, 1);
  queue->advance(Seconds(4.9));
  // At 4.9 s the looks are not yet used up, so no failure is recorded. The next 0.2 s carry the
  // count past the 5 s mark, to 21 and the restart.
  EXPECT_FALSE(recordOf("Интерфейс ppp"));
  queue->advance(Seconds(0.2));
  ASSERT_TRUE(session().run());
  EXPECT_EQ(session().run()->connectRetries, 21);
  std::optional<WatchdogRecord> record = recordOf("Интерфейс ppp");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->result, "после «Tunnel is up» нет ppp0 с адресом");
  EXPECT_EQ(record->action, "жёсткий перезапуск через 2 с, попытка 1");
  EXPECT_TRUE(logged("Пелорин: после «Tunnel is up» нет интерфейса ppp0 с адресом"));
  EXPECT_NE(session().status(), ConnectionStatus::connected);
}

TEST_F(InternalSessionsTest, LinesOfAReplacedRunAreLoggedButChangeNothing) {
  start();
  // The launch is copied together with its line callback, so the old child can still send output
  // after the session has moved on to a new run.
  testlab::ScriptedProcessLauncher::Launch old = launcher->last();
  sessions->startInternal(session());  // a new run (the old child is not ended here)
  queue->runUntilIdle();
  old.onLine("INFO:   Interface ppp7 is UP.");
  queue->runUntilIdle();
  EXPECT_TRUE(logged("INFO:   Interface ppp7 is UP."));
  // The line reached the log, but the session did not take over ppp7, because the line belongs to
  // a run that is no longer the current one.
  EXPECT_FALSE(session().tunnelInterface());
  // Two losses in one run: the first is kept.
  launcher->emit(upTo(fixture("ok.txt"), "Tunnel is up"));
  launcher->emit({"ERROR:  pppd: The link was terminated by the modem hanging up."});
  queue->runUntilIdle();
  // The first loss is kept as the cause of the run's end. Later messages often describe its
  // consequences, and overwriting it would change how the following process end is judged.
  std::optional<FortiConnectionLoss> first = session().connectionLoss;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, FortiConnectionLoss::Kind::closedByGateway);
  launcher->emit(
      {"ERROR:  pppd: The link was terminated because the peer is not responding to "
       "echo requests."});
  queue->runUntilIdle();
  EXPECT_EQ(session().connectionLoss, first);
}

TEST_F(InternalSessionsTest, PauseRequestsHoldTheSessionUntilTheirEnd) {
  connect();
  // An unknown id is answered with a failure, before any session or stored pause is touched.
  EXPECT_EQ(sessions->pause(UUID::random(), GatewayPause{}),
            HelperResponse::failure("Подключение не найдено"));
  GatewayPause pause;
  pause.holder = "ноутбук";
  // The end is given in wall-clock time, read from the virtual queue so that it moves together
  // with the advances below.
  pause.until = queue->wallNow() + Seconds(600);
  EXPECT_EQ(sessions->pause(profile.id, pause), HelperResponse::ok());
  queue->runUntilIdle();
  EXPECT_EQ(session().status(), ConnectionStatus::paused);
  EXPECT_EQ(session().phase(), SessionPhase::paused);
  EXPECT_EQ(records().back().result, "шлюз держит «ноутбук»");
  EXPECT_TRUE(logged("Пелорин: пауза, openfortivpn останавливается: шлюз держит «ноутбук»"));
  // The same pause again writes no record.
  std::size_t before = records().size();
  // The session is already paused with the same holder and end, so repeating the request changes
  // nothing and leaves the log quiet.
  sessions->pause(profile.id, pause);
  EXPECT_EQ(records().size(), before);
  // Lifted 10 minutes and 30 s later, and the connection starts again.
  queue->advance(Seconds(629));
  // The pause ends at 600 s and the restart comes 30 s after that, at 630 s. At 629 s there is
  // still only the launch made by the connect.
  EXPECT_EQ(launcher->count(), 1u);
  queue->advance(Seconds(1));
  EXPECT_EQ(launcher->count(), 2u);
  EXPECT_EQ(records().back().result, "пауза снята: срок паузы вышел");
  EXPECT_FALSE(host.state.gatewayPauses.contains(profile.id));
}

// A stop ends the pause's expiry with the pause: the stored pause is not
// lifted behind the stopped session's back when its time is up.
TEST_F(InternalSessionsTest, AStopWhilePausedEndsThePausesExpiry) {
  connect();
  GatewayPause pause;
  // With this end the pause would be lifted at 630 s, so the 700 s advanced after the stop would
  // reveal an expiry timer that was still alive.
  pause.until = queue->wallNow() + Seconds(600);
  ASSERT_EQ(sessions->pause(profile.id, pause), HelperResponse::ok());
  queue->runUntilIdle();
  ASSERT_EQ(session().phase(), SessionPhase::paused);
  sessions->stopInternal(session());
  EXPECT_EQ(session().phase(), SessionPhase::idle);
  EXPECT_EQ(session().status(), ConnectionStatus::disconnected);
  queue->advance(Seconds(700));
  // The stored pause outlives the stop: only the session's timer is ended, and neither a launch
  // nor a record of the pause being lifted follows.
  EXPECT_TRUE(host.state.gatewayPauses.contains(profile.id));
  EXPECT_EQ(launcher->count(), 1u);
  EXPECT_NE(records().back().result, "пауза снята: срок паузы вышел");
}

TEST(SecondsText, RoundsHalvesAwayFromZero) {
  // This test runs without the lab fixture, so the language is fixed here for its duration; the
  // unit in the expected text depends on it.
  LanguageScope russian{AppLanguage::ru};
  // 2.5 is the telling value: rounding halves to even would give 2. The result also stays in
  // seconds at 60 and does not turn into a minute.
  EXPECT_EQ(secondsText(2.5), "3 с");
  EXPECT_EQ(secondsText(0.4), "0 с");
  EXPECT_EQ(secondsText(59.5), "60 с");
}

}  // namespace
}  // namespace pelorin::internal_sessions_test
