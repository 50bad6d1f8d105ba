#include "platform-linux/resolved/resolved_exit_dns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/text/l10n.h"
#include "platform-linux/resolved/resolved_dns_test_rig.h"
#include "testlab/requirements.h"

namespace pelorin::resolved_exit_dns_test {
namespace {

using Lines = std::vector<std::string>;

const std::vector<IPv4Address> kExitServers = {IPv4Address::fromOctets(198, 51, 100, 53),
                                               IPv4Address::fromOctets(198, 51, 100, 54),
                                               IPv4Address::fromOctets(198, 51, 100, 53)};

// eth0 answers ordinary names, its flag set (as NetworkManager sets it);
// wlan0 answers them too, its flag never set and so derived by resolved
// (on: it has servers and no routing domain); tun0 is the exit's tunnel,
// not configured yet.
JSONValue startingLinks() {
  return JSONValue::parse(R"({
    "global": {"dns": [], "domains": []},
    "links": [
      {"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": ["lan"], "defaultRoute": true,
       "configured": {"dns": ["192.0.2.1"], "domains": ["lan"], "defaultRoute": true}},
      {"index": 3, "name": "wlan0", "dns": ["192.0.2.9"], "domains": [], "defaultRoute": null},
      {"index": 9, "name": "tun0", "dns": [], "domains": [], "defaultRoute": false}
    ]})");
}

JSONValue linkState(const testlab::FakeSystemTool& tool, const std::string& name) {
  const JSONValue state = tool.state();
  for (const auto& link : state.at("links")) {
    if (link.at("name") == name) return link;
  }
  return nullptr;
}

class ResolvedExitDNSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_TOOL("python3");
    resolvectl.setState(startingLinks());
  }
  ResolvedRun run() { return ResolvedRun(resolvectl, stateFile, {"eth0", "wlan0"}); }

  testlab::FakeSystemTool resolvectl{"resolvectl"};
  testlab::TempDirectory root;
  std::string stateFile = root.file("dns-state.json");
};

const Lines kSnapshotReads = {"--no-pager status"};

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The runs one after another, each part's runs started side by side: the
// lines of a part in any order among themselves, the parts in their order.
Lines inParts(Lines lines, std::initializer_list<Lines> parts) {
  Lines expected;
  std::size_t at = 0;
  for (Lines part : parts) {
    if (at + part.size() <= lines.size()) {
      std::sort(lines.begin() + static_cast<std::ptrdiff_t>(at),
                lines.begin() + static_cast<std::ptrdiff_t>(at + part.size()));
      std::sort(part.begin(), part.end());
    }
    expected.insert(expected.end(), part.begin(), part.end());
    at += part.size();
  }
  EXPECT_EQ(lines, expected);
  return lines;
}

// While the cache flushes are held, the changes go out as before and the
// flush waits for the outer hold's end, where one run stands for all of
// them; a hold in which nothing changed flushes nothing.
TEST_F(ResolvedExitDNSTest, HeldFlushesComeOnceAtTheOuterHoldsEnd) {
  ResolvedRun daemon = run();
  daemon.splitDNS->holdCacheFlushes(true);
  daemon.splitDNS->holdCacheFlushes(true);
  EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun0"),
            Lines{tr("DNS выхода на %@: %@ (systemd-resolved, ~.)", "tun0",
                     "198.51.100.53, 198.51.100.54")});
  EXPECT_EQ(daemon.exitDNS->restore(), Lines{tr("DNS выхода возвращён (systemd-resolved)")});
  daemon.splitDNS->holdCacheFlushes(false);
  inParts(resolvectl.commandLines(),
          {kSnapshotReads,
           {"dns tun0 198.51.100.53 198.51.100.54", "domain tun0 ~.", "default-route tun0 yes",
            "default-route eth0 no", "default-route wlan0 no"},
           kSnapshotReads,
           kSnapshotReads,
           {"revert tun0"},
           {"default-route eth0 yes"},
           {"default-route wlan0 yes"}});
  daemon.splitDNS->holdCacheFlushes(false);
  EXPECT_EQ(resolvectl.commandLines().size(), 12u);
  EXPECT_EQ(resolvectl.commandLines().back(), "flush-caches");
  EXPECT_EQ(linkState(resolvectl, "eth0").at("defaultRoute"), true);

  daemon.splitDNS->holdCacheFlushes(true);
  EXPECT_FALSE(daemon.exitDNS->apply(kExitServers, "tun0").empty());
  daemon.splitDNS->holdCacheFlushes(false);
  resolvectl.clearInvocations();
  daemon.splitDNS->holdCacheFlushes(true);
  EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun0"), Lines{});
  daemon.splitDNS->holdCacheFlushes(false);
  EXPECT_EQ(resolvectl.commandLines(), kSnapshotReads) << "nothing changed, nothing flushed";
}

TEST_F(ResolvedExitDNSTest, ApplyTwiceThenRestore) {
  ResolvedRun daemon = run();
  EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun0"),
            Lines{tr("DNS выхода на %@: %@ (systemd-resolved, ~.)", "tun0",
                     "198.51.100.53, 198.51.100.54")});
  inParts(resolvectl.commandLines(),
          {kSnapshotReads,
           {"dns tun0 198.51.100.53 198.51.100.54", "domain tun0 ~.", "default-route tun0 yes",
            "default-route eth0 no", "default-route wlan0 no"},
           {"flush-caches"},
           kSnapshotReads});
  EXPECT_EQ(fileMode(stateFile), 0600u);
  const auto record = daemon.store->exit();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->link, "tun0");
  EXPECT_EQ(record->servers, (Lines{"198.51.100.53", "198.51.100.54"}));
  EXPECT_EQ(record->physical, (std::vector<DNSState::Physical>{{true, "eth0"}, {true, "wlan0"}}));
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"), std::nullopt);

  // A second apply finds everything in place: reads only, no result.
  resolvectl.clearInvocations();
  EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun0"), Lines{});
  EXPECT_EQ(resolvectl.commandLines(), kSnapshotReads) << "the stack probe is cached for 30 s";

  resolvectl.clearInvocations();
  EXPECT_EQ(daemon.exitDNS->restore(), Lines{tr("DNS выхода возвращён (systemd-resolved)")});
  EXPECT_EQ(resolvectl.commandLines(), concat({kSnapshotReads,
                                               {"revert tun0", "default-route eth0 yes",
                                                "default-route wlan0 yes", "flush-caches"}}));
  EXPECT_FALSE(std::filesystem::exists(stateFile));
  EXPECT_FALSE(daemon.exitDNS->isApplied());
  EXPECT_EQ(linkState(resolvectl, "eth0").at("defaultRoute"), true);
  // wlan0's flag reads as before; derived before, it is set now, to the
  // value it had (resolved has no way back to deriving it but revert,
  // which would also take the servers its network configuration gave it).
  EXPECT_EQ(linkState(resolvectl, "wlan0").at("defaultRoute"), true);
  EXPECT_EQ(daemon.exitDNS->restore(), Lines{}) << "nothing recorded";
}

// The product's runner, noting which runs were started together.
class BatchRecorder final : public CommandRunning {
 public:
  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override {
    note({Command{executable, arguments, timeLimitSeconds}});
    return inner_.run(executable, arguments, timeLimitSeconds);
  }
  std::vector<CommandResult> runSideBySideWithLead(const std::vector<Command>& commands,
                                                   std::size_t leading,
                                                   const Lead& onLead) override {
    note(commands);
    return inner_.runSideBySideWithLead(commands, leading, onLead);
  }
  std::vector<Lines> batches() {
    std::lock_guard hold(lock_);
    return batches_;
  }

 private:
  void note(const std::vector<Command>& commands) {
    Lines batch;
    for (const Command& command : commands) {
      std::string line;
      for (const auto& argument : command.arguments) line += (line.empty() ? "" : " ") + argument;
      batch.push_back(line);
    }
    std::sort(batch.begin(), batch.end());
    std::lock_guard hold(lock_);
    batches_.push_back(batch);
  }
  PosixCommandRunner inner_;
  std::mutex lock_;
  std::vector<Lines> batches_;
};

// Each write sets one setting of one link, so none waits for another: the
// exit's start pays for one resolvectl run, not four, and one reading back
// of what resolved made of them. The reading tells that resolved answers,
// so the stack probe runs nothing of its own.
TEST_F(ResolvedExitDNSTest, ApplyStartsItsWritesTogetherAndFlushesAfterThem) {
  auto recorder = std::make_shared<BatchRecorder>();
  ResolvedRun daemon(resolvectl, stateFile, {"eth0", "wlan0"}, recorder);
  ASSERT_EQ(daemon.exitDNS->apply(kExitServers, "tun0").size(), 1u);
  EXPECT_EQ(recorder->batches(),
            (std::vector<Lines>{
                {"--no-pager status"},
                {"default-route eth0 no", "default-route tun0 yes", "default-route wlan0 no",
                 "dns tun0 198.51.100.53 198.51.100.54", "domain tun0 ~."},
                {"flush-caches"},
                {"--no-pager status"}}));
  EXPECT_EQ(linkState(resolvectl, "tun0").at("dns"),
            JSONValue::parse(R"(["198.51.100.53", "198.51.100.54"])"));
  EXPECT_EQ(linkState(resolvectl, "tun0").at("domains"), JSONValue::parse(R"(["~."])"));
  EXPECT_EQ(linkState(resolvectl, "tun0").at("defaultRoute"), true);
  EXPECT_EQ(linkState(resolvectl, "eth0").at("defaultRoute"), false);
}

// One write of the batch fails: the others still land, the failure is the
// line, and the next look reads resolved again.
TEST_F(ResolvedExitDNSTest, AFailedWriteInTheBatchIsReportedAndTheRestLand) {
  ResolvedRun daemon = run();
  resolvectl.answer({"domain", "tun0"}, 1, "", "Access denied", 1);
  EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun0"),
            Lines{tr("DNS системы не направлен в выход: %@", "Access denied")});
  EXPECT_EQ(linkState(resolvectl, "tun0").at("defaultRoute"), true);
  EXPECT_EQ(linkState(resolvectl, "eth0").at("defaultRoute"), false);
  resolvectl.clearInvocations();
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("область DNS выхода на %@ изменена", "tun0"));
  EXPECT_EQ(resolvectl.commandLines(), kSnapshotReads);
}

// Linux takes ")" and "(" in an interface name. A link named "x)y"
// between eth0 and the tunnel is read as itself: eth0 keeps its own flag
// (on) and is switched off, a physical "x)y" is switched off too, and the
// check reads both back off.
TEST_F(ResolvedExitDNSTest, ALinkNamedWithAParenthesisLeavesEveryLinksFlagItsOwn) {
  struct Case {
    const char* about;
    bool physical;  // "x)y" is a physical link
    bool flagOn;    // its flag, set
    Lines writes;   // the apply's writes
  };
  const Case cases[] = {
      {"another program's link, its flag off",
       false,
       false,
       {"dns tun0 198.51.100.53 198.51.100.54", "domain tun0 ~.", "default-route tun0 yes",
        "default-route eth0 no"}},
      {"a physical link, its flag on",
       true,
       true,
       {"dns tun0 198.51.100.53 198.51.100.54", "domain tun0 ~.", "default-route tun0 yes",
        "default-route eth0 no", "default-route x)y no"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.about);
    std::filesystem::remove(stateFile);
    resolvectl.setState(JSONValue::parse(std::string(R"({"links": [
        {"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": ["lan"], "defaultRoute": true},
        {"index": 5, "name": "x)y", "dns": ["203.0.113.53"], "domains": ["~x(y).test"],
         "defaultRoute": )") + (c.flagOn ? "true" : "false") +
                                         R"(},
        {"index": 9, "name": "tun0", "dns": [], "domains": [], "defaultRoute": false}]})"));
    resolvectl.clearInvocations();
    ResolvedRun daemon(resolvectl, stateFile, c.physical ? Lines{"eth0", "x)y"} : Lines{"eth0"});
    EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun0"),
              Lines{tr("DNS выхода на %@: %@ (systemd-resolved, ~.)", "tun0",
                       "198.51.100.53, 198.51.100.54")});
    inParts(resolvectl.commandLines(),
            {kSnapshotReads, c.writes, {"flush-caches"}, kSnapshotReads});
    std::vector<DNSState::Physical> recorded{{true, "eth0"}};
    if (c.physical) recorded.push_back({true, "x)y"});
    EXPECT_EQ(daemon.store->exit()->physical, recorded);
    EXPECT_EQ(resolvectl.defaultRoute("eth0"), false);
    EXPECT_EQ(resolvectl.defaultRoute("x)y"), false);
    EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"), std::nullopt);
    EXPECT_EQ(daemon.exitDNS->restore(), Lines{tr("DNS выхода возвращён (systemd-resolved)")});
    EXPECT_EQ(resolvectl.defaultRoute("eth0"), true);
    EXPECT_EQ(resolvectl.defaultRoute("x)y"), c.flagOn);
  }
}

// resolved refuses eth0's "no", or takes it and keeps the flag on: neither
// the apply nor the check calls the scope in place, and the check names
// eth0, where ordinary names still leave past the tunnel.
TEST_F(ResolvedExitDNSTest, AFlagResolvedDoesNotTakeOffLeavesTheScopeUnverified) {
  struct Case {
    const char* about;
    int status;
    const char* error;
    std::string line;
  };
  const Case cases[] = {
      {"refused", 1, "Access denied", "Access denied"},
      {"taken and ignored", 0, "",
       tr("системный DNS на %@ вернулся к общему маршруту имён", "eth0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.about);
    std::filesystem::remove(stateFile);
    JSONValue state = startingLinks();
    state["links"].insert(state["links"].begin() + 1,
                          JSONValue::parse(R"({"index": 5, "name": "x)y", "dns": ["203.0.113.53"],
                                               "domains": [], "defaultRoute": false})"));
    resolvectl.setState(state);
    resolvectl.clearAnswers();
    resolvectl.answer({"default-route", "eth0", "no"}, c.status, "", c.error);
    ResolvedRun daemon = run();
    EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun0"),
              Lines{tr("DNS системы не направлен в выход: %@", c.line)});
    EXPECT_EQ(resolvectl.defaultRoute("eth0"), true);
    EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
              tr("системный DNS на %@ вернулся к общему маршруту имён", "eth0"));
    DNSPlan plan;
    plan.exitScope = DNSExitScope{kExitServers, std::string("tun0")};
    const DNSExitResult checked = daemon.dns->set(plan, DNSSetOptions::exitScopeOnly(true)).exit;
    EXPECT_EQ(checked.warning, tr("системный DNS на %@ вернулся к общему маршруту имён", "eth0"));
    EXPECT_EQ(checked.lines, Lines{tr("DNS системы не направлен в выход: %@", c.line)});
  }
}

// A physical link that the reading does not hold cannot be told off: the
// check names it, whether the scope recorded it or not; one that is gone
// is no more.
TEST_F(ResolvedExitDNSTest, APhysicalLinkTheReadingMissesIsNotTakenAsOff) {
  ResolvedRun daemon = run();
  ASSERT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("DNS выхода на %@ ещё не поставлен", "tun0"));
  daemon.exitDNS->apply(kExitServers, "tun0");
  ASSERT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"), std::nullopt);
  JSONValue state = resolvectl.state();
  JSONValue wlan0 = state["links"][1];
  state["links"].erase(state["links"].begin() + 1);
  resolvectl.setState(state);
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("systemd-resolved не показал настройки DNS %@", "wlan0"));
  ResolvedRun gone(resolvectl, stateFile, {"eth0"});
  EXPECT_EQ(gone.exitDNS->verify(kExitServers, "tun0"), std::nullopt);
  ResolvedRun unrecorded(resolvectl, stateFile, {"eth0", "wlan0", "wlan1"});
  EXPECT_EQ(unrecorded.exitDNS->verify(kExitServers, "tun0"),
            tr("systemd-resolved не показал настройки DNS %@", "wlan0"));
  state["links"].push_back(wlan0);
  wlan0["name"] = "wlan1";
  wlan0["index"] = 4;
  wlan0["defaultRoute"] = nullptr;  // derived: on
  state["links"].push_back(wlan0);
  resolvectl.setState(state);
  EXPECT_EQ(unrecorded.exitDNS->verify(kExitServers, "tun0"),
            tr("системный DNS на %@ вернулся к общему маршруту имён", "wlan1"))
      << "a physical link that came after the scope answers ordinary names";
}

TEST_F(ResolvedExitDNSTest, AFreshRunRestoresWhatAKilledRunApplied) {
  {
    ResolvedRun killed = run();
    ASSERT_FALSE(killed.exitDNS->apply(kExitServers, "tun0").empty());
    // The run ends here without restore, as when the daemon is killed.
  }
  EXPECT_EQ(fileMode(stateFile), 0600u);
  resolvectl.clearInvocations();
  ResolvedRun fresh = run();
  ASSERT_TRUE(fresh.exitDNS->isApplied());
  EXPECT_EQ(fresh.exitDNS->restore(), Lines{tr("DNS выхода возвращён (systemd-resolved)")});
  EXPECT_EQ(resolvectl.commandLines(), concat({kSnapshotReads,
                                               {"revert tun0", "default-route eth0 yes",
                                                "default-route wlan0 yes", "flush-caches"}}));
  EXPECT_FALSE(std::filesystem::exists(stateFile));
  EXPECT_EQ(linkState(resolvectl, "eth0").at("defaultRoute"), true);
}

TEST_F(ResolvedExitDNSTest, RestoreKeepsTheRecordUntilEveryChangeIsBack) {
  ResolvedRun daemon = run();
  daemon.exitDNS->apply(kExitServers, "tun0");
  resolvectl.answer({"default-route", "eth0", "yes"}, 1, "", "Access denied", 1);
  resolvectl.answer({"revert", "tun0"}, 1, "",
                    "Failed to resolve interface \"tun0\": No such device", 2);
  EXPECT_EQ(daemon.exitDNS->restore(), Lines{tr("DNS выхода не возвращён: %@", "Access denied")});
  EXPECT_TRUE(daemon.exitDNS->isApplied());
  EXPECT_TRUE(std::filesystem::exists(stateFile));
  // The tunnel has gone meanwhile: its revert counts as done.
  EXPECT_EQ(daemon.exitDNS->restore(), Lines{tr("DNS выхода возвращён (systemd-resolved)")});
  EXPECT_FALSE(daemon.exitDNS->isApplied());
}

TEST_F(ResolvedExitDNSTest, PrepareThenRestoreTouchesOnlyThePhysicalFlags) {
  ResolvedRun daemon = run();
  EXPECT_EQ(
      daemon.exitDNS->prepare(),
      Lines{
          tr("до подъёма выхода обычные имена не уходят к DNS провайдера: %@ без маршрута имён по "
             "умолчанию (systemd-resolved)",
             "eth0, wlan0")});
  inParts(resolvectl.commandLines(), {{"--no-pager dns"},
                                      kSnapshotReads,
                                      {"default-route eth0 no", "default-route wlan0 no"},
                                      {"flush-caches"}});
  EXPECT_EQ(daemon.store->exit()->link, "");
  resolvectl.clearInvocations();
  daemon.exitDNS->restore();
  EXPECT_EQ(resolvectl.commandLines(),
            concat({kSnapshotReads,
                    {"default-route eth0 yes", "default-route wlan0 yes", "flush-caches"}}));
}

// A resolved that reports no flag for a link (one older than the
// default-route setting): with nothing known to put back, the link is
// recorded without a flag and never switched off.
TEST_F(ResolvedExitDNSTest, ALinkWhoseFlagResolvedDoesNotReportIsLeftAlone) {
  resolvectl.answer({"--no-pager", "status"}, 0,
                    "Global\n       Protocols: +LLMNR +mDNS -DNSOverTLS DNSSEC=no/unsupported\n"
                    "resolv.conf mode: stub\n\n"
                    "Link 3 (wlan0)\nCurrent Scopes: DNS\n     Protocols: +LLMNR -mDNS\n"
                    "   DNS Servers: 192.0.2.9\n\n"
                    "Link 9 (tun0)\nCurrent Scopes: none\n     Protocols: +LLMNR -mDNS\n");
  ResolvedRun daemon = run();
  daemon.exitDNS->apply(kExitServers, "tun0");
  EXPECT_EQ(daemon.store->exit()->physical,
            (std::vector<DNSState::Physical>{{std::nullopt, "wlan0"}}));
  daemon.exitDNS->restore();
  for (const std::string& line : resolvectl.commandLines())
    EXPECT_EQ(line.find("wlan0"), std::string::npos) << line;
}

TEST_F(ResolvedExitDNSTest, UnknownTunnelAndSilentResolvedChangeNothing) {
  ResolvedRun daemon = run();
  EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun5"),
            Lines{tr("DNS системы не направлен в выход: интерфейса %@ нет", "tun5")});
  EXPECT_FALSE(daemon.exitDNS->isApplied());
  resolvectl.answer({"--no-pager", "status"}, 1, "",
                    "Failed to get global data: Connection refused");
  EXPECT_EQ(daemon.exitDNS->apply(kExitServers, "tun0"),
            Lines{tr("DNS системы не направлен в выход: %@", tr("systemd-resolved не отвечает"))});
  EXPECT_FALSE(daemon.exitDNS->isApplied());
}

TEST_F(ResolvedExitDNSTest, VerifyNamesWhatChanged) {
  ResolvedRun daemon = run();
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("DNS выхода на %@ ещё не поставлен", "tun0"));
  daemon.exitDNS->apply(kExitServers, "tun0");
  JSONValue state = resolvectl.state();
  state["links"][0]["defaultRoute"] = true;  // another program turned eth0 back on
  resolvectl.setState(state);
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("системный DNS на %@ вернулся к общему маршруту имён", "eth0"));
  state["links"][2]["dns"] = JSONValue::array();
  resolvectl.setState(state);
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("DNS на %@ пропал или изменён (стоит: %@)", "tun0", tr("ничего")));
}

// A watchdog pass reads resolved's links once for all its checks: inside a
// held pass the second look reuses the first until a write; outside one,
// and after the pass ends, every look reads them again.
TEST_F(ResolvedExitDNSTest, AHeldPassReadsTheLinksOnceUntilItWrites) {
  ResolvedRun daemon = run();
  daemon.exitDNS->apply(kExitServers, "tun0");
  resolvectl.clearInvocations();

  daemon.splitDNS->holdReadingsForPass(true);
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"), std::nullopt);
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"), std::nullopt);
  EXPECT_EQ(resolvectl.commandLines(), kSnapshotReads);

  // A write in the pass: the next look sees what the write set, and a write
  // whose outcome the reading cannot tell has resolved read again.
  resolvectl.clearInvocations();
  JSONValue state = resolvectl.state();
  state["links"][0]["defaultRoute"] = true;
  resolvectl.setState(state);
  daemon.client->write({"default-route", "eth0", "yes"});
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("системный DNS на %@ вернулся к общему маршруту имён", "eth0"));
  EXPECT_EQ(resolvectl.commandLines(), (std::vector<std::string>{"default-route eth0 yes"}));
  resolvectl.clearInvocations();
  daemon.client->write({"revert", "eth0"});
  daemon.exitDNS->verify(kExitServers, "tun0");
  EXPECT_EQ(resolvectl.commandLines(), concat({{"revert eth0"}, kSnapshotReads}));
  daemon.splitDNS->holdReadingsForPass(false);

  resolvectl.clearInvocations();
  state["links"][2]["dns"] = JSONValue::array();
  resolvectl.setState(state);
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("DNS на %@ пропал или изменён (стоит: %@)", "tun0", tr("ничего")));
  EXPECT_EQ(daemon.exitDNS->verify(kExitServers, "tun0"),
            tr("DNS на %@ пропал или изменён (стоит: %@)", "tun0", tr("ничего")));
  EXPECT_EQ(resolvectl.commandLines(), concat({kSnapshotReads, kSnapshotReads}));
}

TEST_F(ResolvedExitDNSTest, AFlagOffOnlyThroughOurSharedDomainsCountsAsOn) {
  JSONValue state = startingLinks();
  state["links"][0]["defaultRoute"] = false;
  state["links"][0]["domains"] = {"lan", "~direct.example"};
  resolvectl.setState(state);
  {
    ResolvedRun daemon = run();
    daemon.store->update([](DNSState& s) {
      s.split.push_back(
          {false, "direct.example", "eth0", DNSState::Split::Mode::shared, "direct", {}});
    });
    daemon.exitDNS->apply(kExitServers, "tun0");
    EXPECT_EQ(daemon.store->exit()->physical.front(), (DNSState::Physical{true, "eth0"}));
  }
  state["links"][0]["domains"] = {"~other.example"};
  resolvectl.setState(state);
  std::filesystem::remove(stateFile);
  ResolvedRun other = run();
  other.exitDNS->apply(kExitServers, "tun0");
  EXPECT_EQ(other.store->exit()->physical.front(), (DNSState::Physical{false, "eth0"}));
}

}  // namespace
}  // namespace pelorin::resolved_exit_dns_test
