// Building and encoding the state of 50 connections with their snapshot, as
// every push does, against a bare compact encode of the same tree's JSON:
// the whole push should cost at most about 1.5 bare encodes.
#include <benchmark/benchmark.h>

#include "agent/model/state_assembly.h"
#include "agent/model/state_line.h"
#include "agent/protocol/agent_framing.h"
#include "core/json/json_text.h"

namespace pelorin {
namespace {

// Holds 50 connections and a snapshot with one session for each, matched by id.
struct Fixture {
  PelorinConfiguration configuration;
  EngineSnapshot snapshot;

  // Even numbers make internal profiles and odd ones exits, 25 of each. A session is off when its
  // number divides by 3 (0, 3, up to 48), which gives 17 off and 33 connected.
  Fixture() {
    for (int i = 0; i < 50; ++i) {
      SessionSnapshot session;
      if (i % 2 == 0) {
        InternalProfile profile = InternalProfile::makeNew();
        profile.name = "Офис " + std::to_string(i);
        profile.host = "vpn" + std::to_string(i) + ".example.com";
        profile.domains = {"corp" + std::to_string(i) + ".example"};
        profile.addresses = {"10." + std::to_string(i) + ".0.0/16"};
        session.id = profile.id;
        session.kind = ProfileKind::internal;
        configuration.profiles.push_back(profile);
      } else {
        ExitProfile exit;
        exit.id = UUID::random();
        exit.name = "Выход " + std::to_string(i);
        exit.countryCode = "NL";
        exit.endpointHost = "203.0.113." + std::to_string(i);
        session.id = exit.id;
        session.kind = ProfileKind::exit;
        configuration.exits.push_back(exit);
      }
      session.enabled = i % 3 != 0;
      session.status =
          session.enabled ? ConnectionStatus::connected : ConnectionStatus::disconnected;
      if (session.enabled) session.connectedSince = fromSecondsSince1970(1700000000);
      session.interface = "ppp" + std::to_string(i);
      snapshot.sessions.push_back(session);
    }
  }

  // The inputs point into this fixture, so it must outlive them. Their time is 3600 seconds after
  // the sessions' start, one hour connected.
  StateAssembly::Inputs inputs() const {
    StateAssembly::Inputs in;
    in.configuration = &configuration;
    in.snapshot = &snapshot;
    in.link = StateAssembly::LinkKind::ready;
    in.serviceVersion = "2.3.28";
    in.now = fromSecondsSince1970(1700003600);
    return in;
  }
};

// One writer serves the whole run, and the line made before the loop fills its kept configuration
// and snapshot texts. The timed passes therefore measure building the tree, comparing it with the
// kept copies and encoding the rest. Comparing the line with the last one is timed as well.
void BM_StatePushUnchanged(benchmark::State& state) {
  const Fixture fixture;
  const StateAssembly::Inputs inputs = fixture.inputs();
  StateLineWriter writer;
  const std::string last = writer.eventLine(StateAssembly::build(inputs));
  for (auto _ : state) {
    const std::string line = writer.eventLine(StateAssembly::build(inputs));
    benchmark::DoNotOptimize(line == last);
  }
  state.SetLabel(std::to_string(last.size()) + " bytes");
}

// The tree is parsed back from a framed event before timing starts, so each pass measures just the
// encoding of a ready JSON value.
void BM_BareCompactEncodeOfTheSameTree(benchmark::State& state) {
  const Fixture fixture;
  const JSONValue tree = parseJSON(AgentFraming::event(
      "state", StateAssembly::build(fixture.inputs()).toJSON(AgentFraming::kDates)));
  for (auto _ : state) benchmark::DoNotOptimize(writeCompactJSON(tree));
}

BENCHMARK(BM_StatePushUnchanged);
BENCHMARK(BM_BareCompactEncodeOfTheSameTree);

}  // namespace
}  // namespace pelorin
