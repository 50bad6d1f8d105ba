// The exit session on the engine, in virtual time over the fakes, once its
// tunnel is up: the shared networks' NAT, the system settings and the
// ledger, the DNS relay and its scope, the change of physical network, stop,
// recovery, the path MTU and the log's keepalive lines.
#include <gtest/gtest.h>

#include "testlab/engine/exit_session_fixture.h"

namespace pelorin::exit_session_settings_test {
namespace {

using ExitSessionTest = testlab::ExitSessionFixture;
using testlab::readWholeFile;

TEST_F(ExitSessionTest, OnLinuxTheDoNothingNATLeavesNoTrace) {
  enable();
  disable();
  for (const std::string& line : exitLog())
    EXPECT_EQ(line.find("NAT общей сети"), std::string::npos) << line;
  for (const std::string& line : watchdog())
    EXPECT_EQ(line.find("NAT общей сети"), std::string::npos) << line;
}

TEST_F(ExitSessionTest, SystemSettingsChangeOnlyAfterTheLedgerIsOnDisk) {
  lab.settings->addService("eth0");
  std::vector<bool> backedUpOnDisk;
  lab.settings->onIPv6Change([&](const std::string&) {
    std::string text = readWholeFile(lab.stateFile("ledger.json"));
    backedUpOnDisk.push_back(text.find("\"eth0\"") != std::string::npos);
  });
  enable();
  EXPECT_EQ(lab.settings->ipv6("eth0"), IPv6Setting::off());
  ASSERT_FALSE(backedUpOnDisk.empty());
  EXPECT_TRUE(backedUpOnDisk[0]);
  EXPECT_TRUE(anyContains(watchdog(), "на время выхода"));
  // A save left out because nothing changed leaves the file as the ledger.
  EXPECT_EQ(readWholeFile(lab.stateFile("ledger.json")),
            onQueue([](TunnelEngine& e) { return e.routePass().ledger().encode(); }));
  // Stop puts IPv6 back.
  disable();
  EXPECT_EQ(lab.settings->ipv6("eth0"), IPv6Setting::automatic());
  EXPECT_TRUE(anyContains(watchdog(), "выход выключен"));
}

TEST_F(ExitSessionTest, TheRelayServesTheExitAndItsScopeMovesOntoTheTunnel) {
  const std::shared_ptr<testlab::FakeDNS> scoping = lab.splitDNS;
  scoping->setScopesExit(true);
  lab.dns->setStartError(std::nullopt);
  lab.dns->setSelfTest(true);
  // Waiting for its key, the exit already has the relay (for the direct
  // domains only) and the scope, prepared without a tunnel.
  const std::string key = privateKey;
  privateKey.clear();
  enable();
  ASSERT_EQ(session()->phase(), SessionPhase::waitingSecrets);
  EXPECT_EQ(session()->dnsMode, ExitDNSMode::relay);
  EXPECT_TRUE(
      anyContains(exitLog(), "Пелорин: DNS-ретранслятор на 127.0.0.1:53 до подъёма выхода"));
  EXPECT_EQ(scoping->exitScopeCalls(), std::vector<std::string>{"prepare"});
  // The key comes: both move onto the tunnel.
  queue->runSync([&] {
    Access::secrets(*engine).exits[kExit] = ExitSecrets{key, presharedKey};
    switchExit(true);
  });
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase(), SessionPhase::running);
  EXPECT_EQ(lab.dns->upstream(), (DNSUpstream{{ip("10.66.66.1")}, "pelorin-wg", 53}));
  EXPECT_TRUE(anyContains(exitLog(),
                          "Пелорин: DNS-ретранслятор на 127.0.0.1:53, upstream 10.66.66.1 "
                          "через pelorin-wg"));
  EXPECT_EQ(scoping->exitScopeCalls().back(), "apply DNS pelorin-wg: 127.0.0.1");
  disable();
  EXPECT_FALSE(scoping->exitScopeApplied());
  EXPECT_EQ(lab.dns->upstream(), std::nullopt);
  EXPECT_TRUE(anyContains(exitLog(), "Пелорин: DNS-ретранслятор остановлен"));
}

TEST_F(ExitSessionTest, AStartThatGoesThroughPutsRelayAndScopeStraightOntoTheTunnel) {
  // The tunnel does not wait for the network's DNS servers: the relay and
  // the scope come with its link, on the tunnel from the first.
  const std::shared_ptr<testlab::FakeDNS> scoping = lab.splitDNS;
  scoping->setScopesExit(true);
  lab.dns->setStartError(std::nullopt);
  lab.dns->setSelfTest(true);
  enable();
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->dnsMode, ExitDNSMode::relay);
  EXPECT_TRUE(exit->systemApplied);
  EXPECT_EQ(lab.dns->upstream(), (DNSUpstream{{ip("10.66.66.1")}, "pelorin-wg", 53}));
  EXPECT_FALSE(anyContains(exitLog(), "до подъёма выхода"));
  EXPECT_EQ(scoping->exitScopeCalls(), std::vector<std::string>{"apply DNS pelorin-wg: 127.0.0.1"});
  // Its DNS servers are in the engine's view of the network.
  EXPECT_EQ(onQueue([](TunnelEngine& e) { return e.directDomains().directLookupServers(); }),
            homeNetwork().dnsServers);
}

// The tunnel's DNS settings and the per-domain pass after them read the
// DNS back end once: its readings are held from before the routes (the
// reading starts beside them) to after the pass, and let go once the
// tunnel is up.
TEST_F(ExitSessionTest, TheTunnelsDNSSettingsRunWhileTheBackEndsReadingsAreHeld) {
  const std::shared_ptr<testlab::FakeDNS> scoping = lab.splitDNS;
  scoping->setScopesExit(true);
  std::vector<int> heldAtApply;
  scoping->setOnExitScopeApply([&] { heldAtApply.push_back(lab.splitDNS->heldDepth()); });
  enable();
  ASSERT_EQ(session()->phase(), SessionPhase::running);
  EXPECT_EQ(heldAtApply, std::vector<int>{1});
  EXPECT_EQ(lab.splitDNS->readsAhead(), std::vector<int>{1})
      << "the reading starts inside the hold, once";
  EXPECT_EQ(lab.splitDNS->heldDepth(), 0);
}

// The back end's reading for the tunnel's DNS settings starts as soon as
// the interface is there, before the peer and the link: it runs beside
// them instead of after them. A tunnel whose peer fails lets it go.
TEST_F(ExitSessionTest, TheDNSBackEndsReadingStartsBeforeThePeer) {
  for (const bool peerFails : {false, true}) {
    SCOPED_TRACE(peerFails ? "the peer fails" : "the tunnel comes up");
    struct CaseLab : testlab::ExitSessionFixture {
      void TestBody() override {}
    };
    CaseLab t;
    t.SetUp();
    std::vector<std::size_t> readsAtPeer;
    std::vector<int> heldAtPeer;
    testlab::FakeTunnelScript script;
    script.onConfigure = [&] {
      readsAtPeer.push_back(t.lab.splitDNS->readsAhead().size());
      heldAtPeer.push_back(t.lab.splitDNS->heldDepth());
    };
    if (peerFails) script.configureFailure = TunnelFailure{"no peer", "no peer"};
    t.lab.wireGuard->setScript(script);
    t.enable();
    EXPECT_EQ(readsAtPeer, std::vector<std::size_t>{1});
    EXPECT_EQ(heldAtPeer, std::vector<int>{1});
    EXPECT_EQ(t.lab.splitDNS->readsAhead(), std::vector<int>{1});
    EXPECT_EQ(t.lab.splitDNS->heldDepth(), 0);
    if (!peerFails) {
      EXPECT_EQ(t.session()->phase(), SessionPhase::running);
    }
  }
}

// The tunnel's DNS changes are flushed from the system's caches once, after
// the handshake check: a handshake that is in when the tunnel comes up
// shows the exit connected before the flush, and the settings themselves
// are written while the flushes are held.
TEST_F(ExitSessionTest, TheDNSCacheFlushOfTheTunnelsSettingsFollowsTheHandshakeCheck) {
  const std::shared_ptr<testlab::FakeDNS> scoping = lab.splitDNS;
  scoping->setScopesExit(true);
  std::vector<int> flushesHeldAtApply;
  scoping->setOnExitScopeApply(
      [&] { flushesHeldAtApply.push_back(lab.splitDNS->flushesHeldDepth()); });
  lab.wireGuard->setScript([&] {
    testlab::FakeTunnelScript script;
    WireGuardUAPI::PeerState peer;
    peer.lastHandshake = queue->wallNow();
    script.peers = std::vector<WireGuardUAPI::PeerState>{peer};
    return script;
  }());
  std::vector<ConnectionStatus> publishedAtLetGo;
  lab.splitDNS->setOnFlushesLetGo([&] { publishedAtLetGo.push_back(row().status); });
  enable();
  EXPECT_EQ(session()->status(), ConnectionStatus::connected);
  EXPECT_EQ(flushesHeldAtApply, std::vector<int>{1});
  EXPECT_EQ(publishedAtLetGo, std::vector<ConnectionStatus>{ConnectionStatus::connected})
      << "the flushes are let go once, after \"connected\" is published";
  EXPECT_EQ(lab.splitDNS->flushesHeldDepth(), 0);
}

TEST_F(ExitSessionTest, ARelayThatCannotStartLeavesDirectDNSWithAWarning) {
  lab.dns->setStartError("порт 53 занят: Address already in use");
  enable();
  EXPECT_EQ(session()->dnsMode, ExitDNSMode::direct);
  EXPECT_TRUE(
      anyContains(row().warnings,
                  "Локальный DNS-ретранслятор не запустился: порт 53 занят: Address already "
                  "in use. DNS идёт напрямую к 10.66.66.1, возможны паузы при открытии "
                  "сайтов."));
}

TEST_F(ExitSessionTest, AChangeOfPhysicalNetworkRenewsThePeerAndTheRelay) {
  profile.mask = true;
  enable();
  handshakeNow();
  queue->advance(Seconds(0.2));
  ASSERT_EQ(session()->status(), ConnectionStatus::connected);
  // The new network has seen no handshake yet.
  lab.wireGuard->last()->setHandshake(queue->wallNow() - Seconds(200));
  PhysicalNetwork moved = homeNetwork();
  moved.interface = "wlan0";
  lab.network->setPhysical(moved);
  queue->runSync([&] {
    Access::physical(*engine) = moved;
    engine->exitSessions().exitPhysicalNetworkChanged(engine->exitSessions().current());
  });
  ASSERT_EQ(lab.masks->made().size(), 2u);
  EXPECT_FALSE(lab.masks->made()[0]->running());
  EXPECT_EQ(lab.masks->made()[1]->outward(), "wlan0");
  EXPECT_EQ(lab.wireGuard->last()->peers().size(), 2u);
  EXPECT_TRUE(anyContains(watchdog(), "маскировка пересоздана"));
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->status(), ConnectionStatus::reconnecting);
  EXPECT_TRUE(exit->uptime.interruptedAt);
  // A handshake within 15 s keeps the connected time.
  const TimePoint since = *exit->uptime.connectedSince;
  handshakeNow();
  queue->advance(Seconds(0.2));
  EXPECT_EQ(session()->status(), ConnectionStatus::connected);
  EXPECT_EQ(session()->uptime.connectedSince, since);
}

TEST_F(ExitSessionTest, ANetworkChangeStartsAWaitingExitAtOnceAndRenewsARunningOne) {
  lab.network->setPhysical(std::nullopt);
  queue->runSync([&] { Access::markBootstrapped(*engine); });
  enable();
  ASSERT_EQ(session()->phase(), SessionPhase::waitingRetry);
  // The network is back: no waiting for the back-off delay.
  lab.network->setPhysical(homeNetwork());
  engine->networkChanged();
  queue->runUntilIdle();
  EXPECT_EQ(session()->phase(), SessionPhase::running);
  EXPECT_EQ(lab.wireGuard->starts(), 1);
  // The same network again renews nothing; another one renews the peer.
  engine->networkChanged();
  queue->runUntilIdle();
  EXPECT_EQ(lab.wireGuard->last()->peers().size(), 1u);
  PhysicalNetwork moved = homeNetwork();
  moved.address = ip("192.0.2.77");
  moved.subnet = IPv4Subnet{moved.address, 24};
  lab.network->setPhysical(moved);
  engine->networkChanged();
  queue->runUntilIdle();
  EXPECT_EQ(lab.wireGuard->last()->peers().size(), 2u);
  EXPECT_EQ(lab.wireGuard->starts(), 1);
  EXPECT_TRUE(anyContains(watchdog(), "peer задан заново"));
}

TEST_F(ExitSessionTest, StoppingTheExitTakesEverythingDownAndSaysSoOnce) {
  enable();
  disable();
  EXPECT_FALSE(session());
  EXPECT_FALSE(hasRoute("0.0.0.0/1", "pelorin-wg"));
  EXPECT_FALSE(lab.wireGuard->last()->fakeProcess()->isRunning());
  EXPECT_EQ(countContaining(exitLog(), "Пелорин: выход выключен, wireguard-go останавливается"), 1);
  EXPECT_EQ(row().status, ConnectionStatus::disconnected);
}

TEST_F(ExitSessionTest, RecoveryChoicesFollowTheWatchdogSetting) {
  enable();
  auto choose = [&] {
    return onQueue([](TunnelEngine& e) {
      return e.exitSessions().chooseExitRecovery(e.exitSessions().current());
    });
  };
  queue->runSync(
      [&] { Access::configuration(*engine).watchdog.recoveryAction = RecoveryAction::routesOnly; });
  EXPECT_EQ(choose(), "возвращены маршруты и resolver (только маршруты), попытка 1");
  EXPECT_EQ(choose(), "возвращены маршруты и resolver (только маршруты), попытка 2");
  EXPECT_EQ(lab.wireGuard->starts(), 1);
  queue->runSync(
      [&] { Access::configuration(*engine).watchdog.recoveryAction = RecoveryAction::hard; });
  EXPECT_EQ(choose(), "жёсткий перезапуск через 15 с, попытка 3");
  EXPECT_EQ(choose(), "уже запланировано: попытка 3 через 15 с");
  queue->advance(Seconds(15));
  EXPECT_EQ(lab.wireGuard->starts(), 2);
}

TEST_F(ExitSessionTest, ANarrowPathLowersTheTunnelMTUAndTheNextStartUsesIt) {
  lab.network->setEcho([](IPv4Address, int size, const std::string& interface) {
    return interface == "eth0" && size <= 1400;
  });
  enable();
  std::shared_ptr<ExitSession> exit = session();
  ASSERT_TRUE(exit->pathMTU);
  EXPECT_EQ(*exit->pathMTU, (PathMTU{"eth0 192.0.2.2 192.0.2.1", 1398, 1328}));
  EXPECT_EQ(exit->mtu, 1328);
  EXPECT_EQ(lab.wireGuard->last()->links(), std::vector<std::int64_t>{1328});
  EXPECT_TRUE(anyContains(watchdog(), "MTU pelorin-wg: 1420 → 1328"));
  EXPECT_TRUE(anyContains(exitLog(),
                          "Пелорин: путь до VPS пропускает пакеты не больше 1398 байт: "
                          "MTU туннеля 1328 вместо 1420 из профиля"));
  // The same network: the next tunnel starts with the measured MTU.
  queue->runSync([&] { engine->exitSessions().restartExit(engine->exitSessions().current()); });
  queue->runUntilIdle();
  auto addresses = lab.wireGuard->last()->addresses();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(std::get<2>(addresses[0]), 1328);
}

TEST_F(ExitSessionTest, AServerThatAnswersNoPingIsMeasuredInsideTheTunnel) {
  lab.network->setEcho([](IPv4Address address, int size, const std::string& interface) {
    return interface == "pelorin-wg" && address == ip("10.66.66.1") && size <= 1400;
  });
  enable();
  EXPECT_TRUE(session()->mtuInsideOnly);
  EXPECT_EQ(countContaining(exitLog(), "VPS 198.51.100.2 не отвечает на ping"), 1);
  handshakeNow();
  queue->advance(Seconds(0.2));
  std::shared_ptr<ExitSession> exit = session();
  EXPECT_EQ(exit->mtuTarget, ip("10.66.66.1"));
  EXPECT_EQ(exit->mtu, 1392);
  EXPECT_TRUE(
      anyContains(exitLog(), "через туннель до 10.66.66.1 проходят пакеты не больше 1399 байт"));
}

TEST_F(ExitSessionTest, KeepaliveLinesStayOutOfTheLog) {
  enable();
  lab.wireGuard->emitLine("peer(abc) - Sending keepalive packet");
  lab.wireGuard->emitLine("peer(abc) - Received handshake response");
  queue->runUntilIdle();
  EXPECT_FALSE(anyContains(exitLog(), "keepalive"));
  EXPECT_TRUE(anyContains(exitLog(), "Received handshake response"));
}

}  // namespace
}  // namespace pelorin::exit_session_settings_test
