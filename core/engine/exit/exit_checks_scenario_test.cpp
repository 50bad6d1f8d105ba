// The exit's watchdog checks through the whole engine in virtual time: a
// connected exit over the lab's fakes, one fault made in a fake, and the
// ticks that follow find it, write the record (read back through the log
// reader and in the snapshot's check log) and recover.
#include <algorithm>
#include <functional>

#include "core/log/log_reading.h"
#include "testlab/engine/engine_scenario.h"

namespace pelorin::exit_checks_scenario_test {
namespace {

using testlab::ScenarioConnections;
using C = ScenarioConnections;

IPv4Address ip(const char* text) {
  // Dereferences the parse result unchecked, so the text must be a valid address; here it is given
  // literals.
  return *IPv4Address::parse(text);
}

IPv4Network network(const char* text) {
  return *IPv4Network::parse(text);
}

// Declared ahead because the two types need each other: a fault's functions take the scenario, and
// the scenario is parameterised by the fault.
class ExitChecksScenario;

// One fault: `change` makes it in the fakes; the first failed record of
// `check` whose result begins with `result` carries `action`; `recovered`
// shows what the recovery did.
struct ExitFault {
  // Also becomes the end of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::function<void(ExitChecksScenario&)> change;
  std::string check;
  std::string result;
  std::string action;
  std::function<void(ExitChecksScenario&)> recovered;
};

// GoogleTest finds this by argument type and prints the fault's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const ExitFault& fault, std::ostream* out) {
  *out << fault.name;
}

class ExitChecksScenario : public testlab::EngineScenario,
                           public ::testing::WithParamInterface<ExitFault> {
 public:
  // The faults and their checks reach into the lab's fakes.
  using EngineScenario::lab;
  using EngineScenario::queue;
  using EngineScenario::status;

  void SetUp() override {
    // The fake interface needs its address before the exit starts, since one without an address is
    // itself a fault that the checks report.
    lab.network->setInterfaceAddresses("pelorin-wg", {ip("10.66.66.2")});
    PelorinConfiguration configuration = C::configuration();
    // With a period of 5 s, the 30 s search in the test leaves room for about six passes.
    configuration.watchdog.periodSeconds = 5;
    configuration.watchdog.showPing = false;
    bootstrap();
    install(configuration);
    ASSERT_EQ(setEnabled(C::exitNL, true), HelperResponse::ok());
    // Comes after the exit is switched on, because last() is the tunnel that start created, and
    // before the clock moves, so that the exit can reach connected.
    handshakeNow();
    queue->advance(Seconds(2));
    ASSERT_EQ(status(C::exitNL), ConnectionStatus::connected);
  }

  // Stamped with the queue's virtual time, so the handshake ages as the test advances the clock.
  void handshakeNow() { lab.wireGuard->last()->setHandshake(queue->wallNow()); }

  std::vector<WatchdogRecord> exitRecords(const std::string& check) const {
    std::vector<WatchdogRecord> found;
    // The returned list lives until the loop ends, so matching records can be moved out of it.
    for (WatchdogRecord& record : LogReading::watchdogRecords(
             lab.paths.logDirectory, WatchdogFilter{C::exitNL, false, std::nullopt}, 1000))
      if (record.check == check) found.push_back(std::move(record));
    return found;
  }

  std::vector<std::string> connectionTexts() const {
    std::vector<std::string> texts;
    for (const ConnectionLogLine& line :
         LogReading::connectionLines(C::exitNL, lab.paths.logDirectory, 1000, std::nullopt))
      texts.push_back(line.text);
    return texts;
  }

  bool installed(const RouteSpec& spec) { return lab.routes->routingTable().contains(spec); }

  const RouteSpec serverBypass{network("203.0.113.5/32"),
                               RouteSpec::Target::gateway(ip("192.0.2.1"))};
  const RouteSpec lowerHalf{network("0.0.0.0/1"), RouteSpec::Target::interface("pelorin-wg")};
};

// The soft reconnect the configured recovery asks for: WireGuard set up
// again on the same interface, and connected with the next handshake.
void reconnectedSoftly(ExitChecksScenario& scenario) {
  // Counted before the clock moves, so that the set-up done by the reconnect shows as growth.
  const std::size_t peers = scenario.lab.wireGuard->last()->peers().size();
  // Matches the delay of 2 s that the recorded action announces.
  scenario.queue->advance(Seconds(2));
  const std::vector<std::string> texts = scenario.connectionTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Пелорин: мягкое переподключение выхода: WireGuard настраивается заново"),
            texts.end())
      << ::testing::PrintToString(texts);
  EXPECT_GT(scenario.lab.wireGuard->last()->peers().size(), peers);
  EXPECT_EQ(scenario.lab.wireGuard->starts(), 1) << "a soft reconnect keeps the tunnel";
  scenario.handshakeNow();
  // The fault that emptied the address list needs the address back, or the next pass would find
  // the interface failing again.
  scenario.lab.network->setInterfaceAddresses("pelorin-wg", {ip("10.66.66.2")});
  // One watchdog period, enough for a pass to see the new handshake.
  scenario.queue->advance(Seconds(5));
  EXPECT_EQ(scenario.status(C::exitNL), ConnectionStatus::connected);
}

// The first two faults end in a soft reconnect after 2 s; the last two are mended by putting the
// route back, with the tunnel left running.
std::vector<ExitFault> faults() {
  std::vector<ExitFault> all;

  ExitFault handshake;
  handshake.name = "TheHandshakesStop";
  // Nothing renews the handshake, so it is 172 s old afterwards: 2 s from SetUp and these 170. The
  // search can age it by 30 s more.
  handshake.change = [](ExitChecksScenario& scenario) { scenario.queue->advance(Seconds(170)); };
  handshake.check = "Рукопожатие WireGuard";
  // Only this beginning is compared; what follows in the record is left open.
  handshake.result = "рукопожатия не было ";
  handshake.action = "мягкое переподключение через 2 с, попытка 1";
  handshake.recovered = reconnectedSoftly;
  all.push_back(handshake);

  ExitFault address;
  address.name = "TheTunnelLosesItsAddress";
  address.change = [](ExitChecksScenario& scenario) {
    scenario.lab.network->setInterfaceAddresses("pelorin-wg", {});
  };
  address.check = "Интерфейс pelorin-wg";
  address.result = "интерфейса pelorin-wg нет или он без адреса";
  address.action = "мягкое переподключение через 2 с, попытка 1";
  address.recovered = reconnectedSoftly;
  all.push_back(address);

  ExitFault bypass;
  bypass.name = "TheServerBypassRouteVanishes";
  bypass.change = [](ExitChecksScenario& scenario) {
    scenario.lab.routes->vanish(scenario.serverBypass);
  };
  bypass.check = "Маршрут до сервера WireGuard";
  bypass.result = "обходной /32 до 203.0.113.5 пропадал";
  // The tick repairs routes before it runs the checks, so the record speaks of a route that was
  // gone and has already been returned.
  bypass.action = "возвращён обходной маршрут";
  bypass.recovered = [](ExitChecksScenario& scenario) {
    EXPECT_TRUE(scenario.installed(scenario.serverBypass));
    // Still the one start from SetUp: a route repair must not restart the tunnel.
    EXPECT_EQ(scenario.lab.wireGuard->starts(), 1);
  };
  all.push_back(bypass);

  ExitFault halves;
  halves.name = "AHalfDefaultRouteVanishes";
  halves.change = [](ExitChecksScenario& scenario) {
    scenario.lab.routes->vanish(scenario.lowerHalf);
  };
  halves.check = "Интерфейс pelorin-wg";
  // Only the lower half was removed, yet the record names both halves as a pair.
  halves.result = "пропадали 0/1 и 128/1 через pelorin-wg";
  halves.action = "возвращены маршруты";
  halves.recovered = [](ExitChecksScenario& scenario) {
    EXPECT_TRUE(scenario.installed(scenario.lowerHalf));
    EXPECT_EQ(scenario.lab.wireGuard->starts(), 1);
  };
  all.push_back(halves);

  return all;
}

TEST_P(ExitChecksScenario, FailsOnceAndRecoversThroughTheTick) {
  const ExitFault& fault = GetParam();
  fault.change(*this);
  // Reads the log anew at every call, since the record appears only as the clock moves.
  auto written = [&]() -> std::optional<WatchdogRecord> {
    for (const WatchdogRecord& record : exitRecords(fault.check))
      if (!record.ok && record.result.starts_with(fault.result)) return record;
    return std::nullopt;
  };
  // Steps of 1 s stop the clock soon after the record is written, so a reconnect due 2 s later is
  // still ahead when reconnectedSoftly counts the peers.
  for (int second = 0; second < 30 && !written(); ++second) queue->advance(Seconds(1));
  // Ends the test here if nothing was found, before the empty optional is dereferenced below.
  ASSERT_TRUE(written()) << ::testing::PrintToString(records().size());
  const WatchdogRecord record = *written();
  EXPECT_EQ(record.action, fault.action);
  EXPECT_EQ(record.profileName, "Амстердам");

  const std::map<std::string, CheckLogState> log = engine->publishedSnapshot().checkLog;
  // The snapshot joins outcome, result and action with bars, and a failed check begins with
  // "false".
  const std::string signature = "false|" + record.result + "|" + record.action;
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const auto& entry) {
    // The key opens with the exit's id; the bar after it keeps the match to the whole id.
    return entry.first.starts_with(C::exitNL.text() + "|") && entry.second.signature == signature;
  })) << signature;

  // Comes last because a recovery may advance the clock, and later passes could change the check
  // log compared above.
  fault.recovered(*this);
}

// The faults are built before any scenario exists, which is why their functions receive the
// scenario as an argument.
INSTANTIATE_TEST_SUITE_P(Exit, ExitChecksScenario, ::testing::ValuesIn(faults()),
                         [](const ::testing::TestParamInfo<ExitFault>& info) {
                           // Names each test after its fault, such as TheHandshakesStop, instead
                           // of by its index.
                           return info.param.name;
                         });

}  // namespace
}  // namespace pelorin::exit_checks_scenario_test
