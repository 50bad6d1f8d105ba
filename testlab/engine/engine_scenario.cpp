/*
 * Drives a whole engine in virtual time and reads back what it did. The constructor lays out the
 * network and directories and makes the engine; a request is submitted, the queue is run until
 * idle, and the captured answer is returned. Configuration, secrets and session state are read on
 * the engine's queue through the test access, while watchdog records are parsed from the log file
 * itself. The fixed connections at the top give the scenarios one shared set of profiles and
 * secrets.
 */
#include "testlab/engine/engine_scenario.h"

#include <fstream>
#include <sstream>

#include "core/json/json_text.h"

namespace pelorin {

// GoogleTest finds this by the argument's namespace, so it has to stay in pelorin beside
// HelperResponse rather than in testlab.
void PrintTo(const HelperResponse& response, std::ostream* out) {
  *out << writeCompactJSON(response.toJSON(JSONDates::secondsSince1970));
}

}  // namespace pelorin

namespace pelorin::testlab {

using Access = TunnelEngineTestAccess;

// Each text must be a valid UUID, since the parsed optional is dereferenced unchecked. These are
// set during static initialisation, so another source file's static initialisers must not rely on
// them.
const UUID ScenarioConnections::office = *UUID::parse("0F1E2D3C-4B5A-4978-8877-665544332211");
const UUID ScenarioConnections::branch = *UUID::parse("A0B1C2D3-E4F5-4607-8899-AABBCCDDEEFF");
const UUID ScenarioConnections::exitNL = *UUID::parse("11111111-2222-4333-8444-555555555555");
const UUID ScenarioConnections::exitDE = *UUID::parse("22222222-3333-4444-8555-666666666666");

InternalProfile ScenarioConnections::officeProfile() {
  InternalProfile profile;
  profile.id = office;
  profile.name = "Офис";
  profile.host = "vpn.example.com";
  profile.port = 10443;
  profile.username = "ivanov";
  profile.addresses = {"10.10.0.0/16"};
  profile.domains = {"corp.example"};
  profile.singleDevice = true;
  return profile;
}

InternalProfile ScenarioConnections::branchProfile() {
  InternalProfile profile;
  profile.id = branch;
  profile.name = "Филиал";
  profile.host = "198.51.100.10";
  profile.username = "petrov";
  profile.addresses = {"10.20.0.0/16"};
  return profile;
}

// An id other than exitNL gets the Frankfurt values but keeps its own id. Both exits share the
// server key and tunnel address and differ in id, name, country and endpoint.
ExitProfile ScenarioConnections::exitProfile(const UUID& id) {
  ExitProfile exit;
  exit.id = id;
  exit.name = id == exitNL ? "Амстердам" : "Франкфурт";
  exit.countryCode = id == exitNL ? "NL" : "DE";
  exit.endpointHost = id == exitNL ? "203.0.113.5" : "203.0.113.6";
  exit.serverPublicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
  exit.tunnelAddress = "10.66.66.2/32";
  exit.dnsServers = {"1.1.1.1", "1.0.0.1"};
  return exit;
}

PelorinConfiguration ScenarioConnections::configuration() {
  PelorinConfiguration configuration;
  configuration.profiles = {officeProfile(), branchProfile()};
  configuration.exits = {exitProfile(exitNL), exitProfile(exitDE)};
  configuration.directList.addresses = {"192.0.2.0/24"};
  return configuration;
}

std::string ScenarioConnections::privateKey() {
  return "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
}

std::string ScenarioConnections::presharedKey() {
  return "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=";
}

// Keyed by the same ids as configuration(), so a profile added there needs its entry here too. No
// preshared key is set; a test that wants one adds presharedKey() itself.
SecretsBundle ScenarioConnections::secrets() {
  SecretsBundle secrets;
  secrets.internals[office].password = "office-password";
  secrets.internals[branch].password = "branch-password";
  secrets.exits[exitNL].privateKey = privateKey();
  secrets.exits[exitDE].privateKey = privateKey();
  return secrets;
}

PhysicalNetwork EngineScenario::homeNetwork() {
  PhysicalNetwork network;
  network.serviceID = network.serviceName = network.interface = "eth0";
  network.address = IPv4Address::fromOctets(192, 0, 2, 2);
  network.subnet = IPv4Subnet{network.address, 24};
  network.router = IPv4Address::fromOctets(192, 0, 2, 1);
  network.dnsServers = {IPv4Address::fromOctets(192, 0, 2, 1)};
  return network;
}

EngineScenario::EngineScenario() {
  // The computer is on its home network, where the office gateway's name
  // resolves.
  lab.network->setPhysical(homeNetwork());
  lab.network->setName("vpn.example.com", {IPv4Address::fromOctets(203, 0, 113, 20)});
  lab.files->createDirectory(lab.paths.supportDirectory, 0700);
  lab.files->createDirectory(lab.paths.logDirectory, 0750);
  // The clock reads wallClockStep anew at each call, so a test can change it while the engine
  // runs. With the queue at 1000 seconds and a step of -60 the engine reads 940, while the queue's
  // own time is untouched. The engine is only made here; bootstrap() starts it.
  engine = lab.makeEngine(queue, [this] { return queue->wallNow() + wallClockStep; });
}

void EngineScenario::bootstrap() {
  engine->start();
  engine->waitUntilBootstrapped();
}

HelperResponse EngineScenario::request(HelperRequest request) {
  // Needs this-> because the parameter hides the member function of the same name.
  return this->request(std::move(request), TunnelEngine::kRootUID);
}

HelperResponse EngineScenario::request(HelperRequest request, std::uint32_t uid) {
  std::optional<HelperResponse> answer;
  engine->submit(std::move(request), uid, [&](HelperResponse response) { answer = response; });
  // The answer may come from work queued later, so it is read only once the queue is idle. Other
  // queued work runs too, so the engine may have moved on past the request itself.
  queue->runUntilIdle();
  EXPECT_TRUE(answer.has_value()) << "the request was never answered";
  // EXPECT_TRUE does not stop the test, so a missing answer still yields a failure response the
  // caller can compare.
  return answer ? *answer : HelperResponse::failure("no answer");
}

EngineSnapshot EngineScenario::snapshotAs(std::uint32_t uid) {
  HelperResponse answer = request(HelperRequest{HelperRequest::Snapshot{}}, uid);
  // The pointer is null when the answer is of another kind, such as a failure; the caller then
  // gets an empty snapshot and the test is marked failed.
  const auto* snapshot = answer.as<HelperResponse::Snapshot>();
  EXPECT_TRUE(snapshot) << "no snapshot";
  return snapshot ? snapshot->snapshot : EngineSnapshot{};
}

HelperResponse EngineScenario::apply(const PelorinConfiguration& configuration) {
  return request(HelperRequest{HelperRequest::ApplyConfiguration{configuration}});
}

HelperResponse EngineScenario::setEnabled(const UUID& id, bool enabled) {
  return request(HelperRequest{HelperRequest::SetEnabled{id, enabled}});
}

void EngineScenario::install(const PelorinConfiguration& configuration,
                             const SecretsBundle& secrets) {
  HelperResponse answer = request(HelperRequest{HelperRequest::ReplaceAll{configuration, secrets}});
  // ASSERT_EQ leaves only this function: the test is marked failed, but its body goes on after
  // install() returns.
  ASSERT_EQ(answer, HelperResponse::ok());
}

// Reads the file from its start at each call. A missing file gives an empty list, and lines that
// do not parse as records are skipped, so the count can be lower than the number of lines.
std::vector<WatchdogRecord> EngineScenario::records() const {
  std::vector<WatchdogRecord> found;
  std::ifstream file(lab.paths.logDirectory + "/watchdog.log");
  std::string line;
  while (std::getline(file, line)) {
    if (std::optional<WatchdogRecord> record = WatchdogRecord::parse(line))
      found.push_back(*record);
  }
  return found;
}

std::vector<WatchdogRecord> EngineScenario::records(const std::string& check) const {
  std::vector<WatchdogRecord> found;
  // The list is a temporary of this call, so its matching records can be moved out instead of
  // copied.
  for (WatchdogRecord& record : records()) {
    if (record.check == check) found.push_back(std::move(record));
  }
  return found;
}

// The lambda returns by value, so the test gets a copy taken on the queue; changing it does not
// change the engine.
PelorinConfiguration EngineScenario::configuration() {
  return onQueue([](TunnelEngine& e) { return Access::configuration(e); });
}

SecretsBundle EngineScenario::secrets() {
  return onQueue([](TunnelEngine& e) { return Access::secrets(e); });
}

std::set<UUID> EngineScenario::enabled() {
  return onQueue([](TunnelEngine& e) { return Access::enabledIDs(e); });
}

// Looks among the internal sessions first, then at the one current exit. With exitNL current,
// asking for exitDE gives none, even if exitDE is in the configuration. The return type is spelled
// out because the branches return different types.
std::optional<SessionPhase> EngineScenario::phase(const UUID& id) {
  return onQueue([&](TunnelEngine& e) -> std::optional<SessionPhase> {
    if (auto found = Access::internals(e).find(id); found != Access::internals(e).end())
      return found->second.phase();
    if (e.exitSessions().current() && e.exitSessions().current()->id == id)
      return e.exitSessions().current()->phase();
    return std::nullopt;
  });
}

std::optional<std::int64_t> EngineScenario::generation(const UUID& id) {
  return onQueue([&](TunnelEngine& e) -> std::optional<std::int64_t> {
    if (auto found = Access::internals(e).find(id); found != Access::internals(e).end())
      return found->second.generation.value();
    if (e.exitSessions().current() && e.exitSessions().current()->id == id)
      return e.exitSessions().current()->generation.value();
    return std::nullopt;
  });
}

std::optional<ConnectionStatus> EngineScenario::status(const UUID& id) {
  return onQueue([&](TunnelEngine& e) -> std::optional<ConnectionStatus> {
    if (auto found = Access::internals(e).find(id); found != Access::internals(e).end())
      return found->second.status();
    if (e.exitSessions().current() && e.exitSessions().current()->id == id)
      return e.exitSessions().current()->status();
    return std::nullopt;
  });
}

}  // namespace pelorin::testlab
