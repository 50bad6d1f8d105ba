#include "core/engine/engine_environment.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/platform/clock_wake_detector.h"
#include "core/process/command_process_inspector.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"

namespace pelorin::engine_environment_test {
namespace {

TEST(EngineEnvironment, KeepsEveryServiceGiven) {
  testlab::EngineLab lab;
  EngineEnvironment::Members members = lab.members();
  // Given explicitly and remembered below, so that the comparison can tell an object that was kept
  // from a default made by make.
  members.processInspector = std::make_shared<CommandProcessInspector>(lab.commands);
  members.connectionReset = std::make_shared<NoConnectionReset>();
  const auto inspector = members.processInspector;
  const auto reset = members.connectionReset;
  EngineEnvironment environment = EngineEnvironment::make(members);
  EXPECT_EQ(environment.routes, lab.routes);
  EXPECT_EQ(environment.network, lab.network);
  EXPECT_EQ(environment.processes, lab.processes);
  EXPECT_EQ(environment.files, lab.files);
  EXPECT_EQ(environment.commands, lab.commands);
  EXPECT_EQ(environment.sockets, lab.sockets);
  EXPECT_EQ(environment.settings, lab.settings);
  EXPECT_EQ(environment.dns, lab.dns);
  EXPECT_EQ(environment.paths, lab.paths);
  EXPECT_EQ(environment.processInspector, inspector);
  EXPECT_EQ(environment.power, lab.power);
  EXPECT_EQ(environment.forti, lab.forti);
  EXPECT_EQ(environment.dnsManager, lab.splitDNS);
  EXPECT_EQ(environment.wireGuard, lab.wireGuard);
  EXPECT_EQ(environment.exitSharingNAT, lab.exitSharingNAT);
  EXPECT_EQ(environment.connectionReset, reset);
  // Nothing in this test sets the texts, so they are expected to equal those of the current
  // platform.
  EXPECT_EQ(environment.texts, PlatformTexts::current());

  // A copy shares the same objects.
  EngineEnvironment copy = environment;
  EXPECT_EQ(copy.routes, environment.routes);
}

TEST(EngineEnvironment, FillsOnlyTheProcessInspectorAndMaskMakerLeftOut) {
  testlab::EngineLab lab;
  EngineEnvironment::Members leftOut = lab.members();
  // Emptied by hand so that make has to supply its own factory.
  leftOut.makeMask = nullptr;
  EngineEnvironment environment = EngineEnvironment::make(leftOut);
  EXPECT_TRUE(std::dynamic_pointer_cast<CommandProcessInspector>(environment.processInspector));
  // An assertion that ends the test here, because calling an empty std::function on the next line
  // would throw.
  ASSERT_TRUE(environment.makeMask);
  const std::shared_ptr<MaskRelaying> relay = environment.makeMask();
  EXPECT_TRUE(std::dynamic_pointer_cast<WireGuardMaskRelay>(relay));
  // These two expectations fix how the default factory sets up its relays: they rebind on a retry
  // and are not locked to the first peer.
  EXPECT_TRUE(relay->rebindsOnRetry());
  EXPECT_FALSE(relay->lockToFirstPeer());
  // The first relay is still held while the second is made, so two separate relays cannot share an
  // address by chance.
  EXPECT_NE(environment.makeMask(), relay) << "a new relay for every exit start";

  // A maker the assembly gives is kept.
  EngineEnvironment::Members members = lab.members();
  int made = 0;
  // The counter is captured by reference and shows how often the maker runs. The expected count of
  // 1 comes from the explicit call below, which also proves that make only stores the maker and
  // does not try it out.
  members.makeMask = [&made] {
    ++made;
    return std::shared_ptr<MaskRelaying>(WireGuardMaskRelay::init());
  };
  EngineEnvironment::make(members).makeMask();
  EXPECT_EQ(made, 1);
}

// The daemon logs at start which services are real and which stand in.
TEST(EngineEnvironment, NamesEveryServiceAndTheStandInsAmongThem) {
  testlab::EngineLab lab;
  EngineEnvironment::Members members = lab.members();
  members.power = std::make_shared<ClockWakeDetector>();
  members.connectionReset = std::make_shared<NoConnectionReset>();
  EngineEnvironment environment = EngineEnvironment::make(members);
  struct Case {
    AppLanguage language;
    std::string power;
    std::string sharing;
    std::string reset;
  };
  for (const Case& c : std::vector<Case>{
           {AppLanguage::ru, "изменения сети здесь не отслеживаются",
            "общий доступ к выходу здесь не поддерживается",
            "сброс соединений здесь не поддерживается"},
           {AppLanguage::en, "network changes are not watched here",
            "sharing the exit is not supported here", "connection reset is not supported here"}}) {
    LanguageScope language(c.language);
    using Use = EngineEnvironment::ServiceInUse;
    // The whole list is compared at once, which fixes the order and number of services as well as
    // the marks. A service added to the record's list must be added here at the same place.
    EXPECT_EQ(environment.services(), (std::vector<Use>{
                                          {"routes", std::nullopt},
                                          {"network", std::nullopt},
                                          {"processes", std::nullopt},
                                          {"files", std::nullopt},
                                          {"commands", std::nullopt},
                                          {"sockets", std::nullopt},
                                          {"settings", std::nullopt},
                                          {"dns", std::nullopt},
                                          {"processInspector", std::nullopt},
                                          {"power", c.power},
                                          {"forti", std::nullopt},
                                          {"dnsManager", std::nullopt},
                                          {"wireGuard", std::nullopt},
                                          {"exitSharingNAT", c.sharing},
                                          {"connectionReset", c.reset},
                                      }));
  }
}

TEST(EngineEnvironment, AMissingRequiredServiceIsAProgrammingError) {
  testlab::EngineLab lab;
  using Clear = void (*)(EngineEnvironment::Members&);
  // The lambdas capture nothing, so they convert to plain function pointers and fit in one table.
  // Each name must be the one that make puts into its error text.
  const std::vector<std::pair<const char*, Clear>> cases{
      {"routes", [](EngineEnvironment::Members& m) { m.routes = nullptr; }},
      {"dns", [](EngineEnvironment::Members& m) { m.dns = nullptr; }},
      {"clock", [](EngineEnvironment::Members& m) { m.clock = nullptr; }},
      {"forti", [](EngineEnvironment::Members& m) { m.forti = nullptr; }},
      {"dnsManager", [](EngineEnvironment::Members& m) { m.dnsManager = nullptr; }},
      {"wireGuard", [](EngineEnvironment::Members& m) { m.wireGuard = nullptr; }},
      {"exitSharingNAT", [](EngineEnvironment::Members& m) { m.exitSharingNAT = nullptr; }},
      // The core's only back ends for these two do nothing: the assembly
      // names what it uses instead of getting a silent stand-in.
      {"power", [](EngineEnvironment::Members& m) { m.power = nullptr; }},
      {"connectionReset", [](EngineEnvironment::Members& m) { m.connectionReset = nullptr; }},
  };
  for (const auto& [name, clear] : cases) {
    // Taken anew in each round, so that exactly one member is emptied at a time and the error can
    // be put down to it.
    EngineEnvironment::Members members = lab.members();
    clear(members);
    try {
      EngineEnvironment::make(members);
      // Reached only if make returns without throwing. It records the failure and lets the loop go
      // on to the other members; an exception of another type would leave the loop and fail the
      // test.
      ADD_FAILURE() << name;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }
  }
}

// A service that does nothing never answers as if it had done its job.
TEST(StandInServices, AnswerThatTheyDoNothingHere) {
  struct Case {
    AppLanguage language;
    std::string reset;
    std::string sharing;
  };
  for (const Case& c :
       std::vector<Case>{{AppLanguage::ru, "сброс соединений здесь не поддерживается",
                          "общий доступ к выходу здесь не поддерживается"},
                         {AppLanguage::en, "connection reset is not supported here",
                          "sharing the exit is not supported here"}}) {
    LanguageScope language(c.language);
    // The returned text is the refusal itself, so a caller can show why no connection was reset.
    EXPECT_EQ(NoConnectionReset().reset(IPv4Address::fromOctets(192, 0, 2, 1), {}), c.reset);
    NoExitSharingNAT sharing;
    EXPECT_EQ(sharing.enable("pelorin-wg", 1380), c.sharing);
    // Checked after enable, to show that the refused call left no interface listed as shared.
    EXPECT_TRUE(sharing.sharedInterfaces().empty());
  }
}

}  // namespace
}  // namespace pelorin::engine_environment_test
