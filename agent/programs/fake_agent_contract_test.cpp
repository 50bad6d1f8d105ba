// The interface's tests stand the fake agent (testlab/programs/fake_agent.py)
// in for pelorin-agent. Here every fixture state and built-in reply of the
// fake is set beside what the real agent sends when it holds the same
// configuration and sees the same daemon: both must have the same keys at
// every level and the same types (values may differ).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/pelorin_configuration.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/log/log_files.h"
#include "core/log/log_time.h"
#include "core/log/watchdog_record.h"
#include "core/protocol/engine_snapshot.h"
#include "core/protocol/route_probe_report.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/json_shape.h"
#include "testlab/lab_process.h"
#include "testlab/line_program.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::fake_agent_contract_test {
namespace {

using namespace std::chrono_literals;

const std::string kAgent = PELORIN_AGENT_PROGRAM;
const std::string kFakeAgent = PELORIN_FAKE_AGENT;

const char* const kFixtures[] = {"connectionsEmpty", "connections200", "connectionsDrafts",
                                 "connectionsStatuses", "connectionsNoPhysical"};

// The exit status is an EXPECT because ASSERT can't be used in a function that returns a value: a
// failed run marks the test with the program's output, and the parse still follows.
JSONValue fixture(const std::string& name) {
  const testlab::ProgramResult result =
      testlab::runProgram({"python3", kFakeAgent, "--fixture", name});
  EXPECT_EQ(result.status, 0) << result.output;
  return parseJSON(result.output);
}

// The real agent here keeps its secrets in a file of the test's home and
// says so in its problems; the fixtures show a computer whose secret
// service works, with no such note.
const char* const kHomeOnly[] = {"state.problems.secretsStorage"};

// An empty string means that the two forms agree. `name` is the root of the paths in both shapes,
// so the entry of kHomeOnly applies when a test passes "state" and does nothing for "probe" or the
// name of a step.
std::string differences(const JSONValue& standIn, const JSONValue& real, const std::string& name) {
  testlab::JSONShape realShape = testlab::shapeOf(real, name);
  // Taken from the real side alone: a fixture that carried this key would still be reported as
  // different.
  for (const char* path : kHomeOnly) realShape.erase(path);
  std::string text;
  for (const std::string& line :
       testlab::shapeDifferences(testlab::shapeOf(standIn, name), realShape))
    text += "\n  " + line;
  return text;
}

// One agent, the real one or the fake, spoken to as the interface does.
class AgentLink {
 public:
  AgentLink(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            const std::string& errorFile)
      : program_(command, environment, errorFile) {}

  // The reply to one command: {"ok": ...} or {"error": ...}; the state
  // events read meanwhile are kept.
  JSONValue call(const std::string& name, const JSONValue& args = JSONValue::object()) {
    // Ids count up from 1 on each link, so a reply that comes after its call gave up isn't taken
    // for the answer to a later call.
    const std::int64_t id = ++lastID_;
    const JSONValue line{{"cmd", name}, {"id", id}, {"args", args}};
    if (!program_.send(line.dump())) return JSONValue();
    // One deadline for the whole wait; events read on the way don't extend it.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      // Waiting in slices of a second lets the loop look at the deadline even when the agent stays
      // silent.
      std::optional<std::string> text = program_.nextLine(1s);
      if (!text) continue;
      JSONValue message = parseJSON(*text);
      if (message.contains("event")) {
        if (message["event"] == "state") state_ = message["data"];
        continue;
      }
      // A message without an id reads as -1, which can't match because ids start at 1; it is
      // passed over like a reply to another call.
      if (message.value("id", std::int64_t{-1}) == id) {
        message.erase("id");
        return message;
      }
    }
    ADD_FAILURE() << "no reply to " << name;
    return JSONValue();
  }
  JSONValue hello() {
    return call("hello", {{"client", "ui"},
                          {"clientVersion", "1"},
                          {"language", "ru"},
                          {"protocol", {{"major", 1}, {"minor", 7}}}});
  }
  // An error reply has no "ok" and gives a null state, which settled() turns down, so a caller
  // that polls asks again.
  JSONValue state() { return call("state").value("ok", JSONValue()); }
  // The state once `ready` holds for it.
  template <typename Ready>
  JSONValue stateWhen(Ready ready) {
    // The result of waitUntil isn't looked at: the state asked for last is returned whether or not
    // `ready` held for it, and the caller's comparison then shows what differs.
    JSONValue last;
    testlab::waitUntil([&] {
      last = state();
      return ready(last);
    });
    return last;
  }

 private:
  testlab::LineProgram program_;
  std::int64_t lastID_ = 0;
  JSONValue state_;
};

// The real agent over a home of its own and the lab's stand-in daemon.
class RealAgent {
 public:
  // `configuration` and `snapshot` are written as the agent keeps and the
  // daemon reports them (the fake's JSON forms).
  explicit RealAgent(const JSONValue& configuration = JSONValue::object(),
                     const JSONValue& snapshot = JSONValue()) {
    // Nothing is started here. Until start() runs the agent, a test can still script the daemon or
    // write log files into the home.
    std::filesystem::create_directories(home.file("config/pelorin"));
    std::filesystem::create_directories(home.file("logs"));
    const PelorinConfiguration kept =
        PelorinConfiguration::fromJSON(JSONReader(configuration, JSONDates::secondsSince1970));
    // This is the path that start() hands over as --profiles, so the file has to be written before
    // the agent runs.
    ProfileStore(home.file("config/pelorin/profiles.json"), std::make_shared<LocalFileStore>())
        .save(kept);
    if (!snapshot.is_null()) {
      EngineSnapshot reported =
          EngineSnapshot::fromJSON(JSONReader(snapshot, JSONDates::secondsSince1970));
      // The sessions are read first because the next line moves `reported` away.
      daemon.setSessions(reported.sessions);
      daemon.setSnapshot(std::move(reported));
    }
  }

  AgentLink& start() {
    std::vector<std::string> environment{"HOME=" + home.path().string(),
                                         "XDG_CONFIG_HOME=" + home.file("config"),
                                         "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    // The sanitizer settings of the test run are handed on by name; those that aren't set are left
    // out, since getenv gives null for them.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = ::getenv(name))
        environment.push_back(std::string(name) + "=" + value);
    }
    link.emplace(
        std::vector<std::string>{kAgent, "--profiles", home.file("config/pelorin/profiles.json"),
                                 "--secrets-file", home.file("config/pelorin/secrets.json"),
                                 "--log-dir", home.file("logs"), "--daemon-socket",
                                 daemon.socketPath()},
        environment, home.file("agent.err"));
    // The greeting comes first because the dispatcher refuses any other command before a
    // successful hello.
    EXPECT_TRUE(link->hello().contains("ok"));
    return *link;
  }

  // Members are destroyed in reverse order, so the link to the agent goes first, then the daemon
  // it talks to, and last the directory with its files.
  testlab::TempDirectory home;
  testlab::FakeDaemon daemon;
  std::optional<AgentLink> link;
};

// The fake agent with a script.
class FakeAgent {
 public:
  explicit FakeAgent(const JSONValue& script) {
    // The stream is a temporary and closes at the end of this statement, so the script is whole on
    // disk before the fake starts and reads it.
    std::ofstream(folder.file("script.json")) << script.dump();
    link.emplace(
        std::vector<std::string>{"/usr/bin/python3", kFakeAgent, folder.file("script.json")},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, folder.file("fake.err"));
    EXPECT_TRUE(link->hello().contains("ok"));
  }
  testlab::TempDirectory folder;
  std::optional<AgentLink> link;
};

// The real agent's state once it has taken the daemon's snapshot (when the
// fixture has one) and shows every connection of its configuration.
bool settled(const JSONValue& state, const JSONValue& fixture) {
  // Null comes from state() when the reply was an error.
  if (!state.is_object()) return false;
  if (state["link"].value("kind", "") != "ready") return false;
  // A fixture without a snapshot doesn't wait for one; otherwise the comparison could run too
  // early and miss the whole "snapshot" branch.
  if (fixture.contains("snapshot") && !state.contains("snapshot")) return false;
  return state["rows"].size() == fixture.value("rows", JSONValue::array()).size();
}

// Each fixture supplies the real agent's configuration and snapshot as well as the expected form,
// so both sides describe the same connections. The open forms are repeated by command, because
// they belong to the running agent and not to its stored configuration.
TEST(FakeAgentContract, EveryFixtureStateHasTheRealAgentsForm) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const JSONValue fake = fixture(name);
    RealAgent real(fake.value("configuration", JSONValue::object()),
                   fake.value("snapshot", JSONValue()));
    AgentLink& agent = real.start();
    // The forms the fixture has open are opened in the real agent.
    for (const JSONValue& edit : fake.value("edits", JSONValue::array())) {
      const JSONValue& target = edit["target"];
      const std::string kind = target.value("kind", "");
      // The form lies under the key named by its kind. An edit with target kind "profile" and
      // profile.isNew true is opened with edit.new; without that mark it is opened by its target
      // with edit.open.
      const bool isNew = edit.contains(kind) && edit[kind].value("isNew", false);
      JSONValue opened = isNew ? agent.call("edit.new", {{"kind", kind}})
                               : agent.call("edit.open", {{"target", target}});
      // ASSERT leaves the whole test here, with the fixtures that follow: with a form missing, the
      // wait below could not reach the expected number of edits.
      ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    }
    const JSONValue state = agent.stateWhen([&](const JSONValue& each) {
      return settled(each, fake) &&
             each["edits"].size() == fake.value("edits", JSONValue::array()).size();
    });
    EXPECT_EQ(differences(fake, state, "state"), "") << "fixture " << name;
  }
}

// The probe fixture is a bare report with no configuration of its own, so the connections come
// from the statuses fixture. The daemon hands the agent the fake's report, and what the agent
// makes of it is compared with that same report.
TEST(FakeAgentContract, TheProbeReportFixtureHasTheRealAgentsForm) {
  const JSONValue fake = fixture("connectionsProbeReport");
  const JSONValue statuses = fixture("connectionsStatuses");
  RealAgent real(statuses["configuration"], statuses["snapshot"]);
  // Set before start(), so the script is in place for the agent's first request. Requests other
  // than a probe get the daemon's standard reply.
  real.daemon.setScript([&](const HelperRequest& request) {
    if (request.as<HelperRequest::Probe>()) {
      return testlab::FakeDaemon::Action::respond(HelperResponse{HelperResponse::Probe{
          RouteProbeReport::fromJSON(JSONReader(fake, JSONDates::secondsSince1970))}});
    }
    return testlab::FakeDaemon::Action::standard();
  });
  AgentLink& agent = real.start();
  agent.stateWhen([&](const JSONValue& each) { return settled(each, statuses); });
  const JSONValue reply = agent.call("connection.probe", {{"id", fake["profileID"]}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(differences(fake, reply["ok"], "probe"), "");
}

// A WireGuard text the agent makes an exit of.
const char* const kWireGuardText =
    "[Interface]\nPrivateKey = MCvSX1ppoudQ4eezHiFUB4i2LehNl9OsZ0No0RaMige=\n"
    "Address = 10.66.66.2/32\nDNS = 1.1.1.1\n\n[Peer]\n"
    "PublicKey = 4R0OLdMwglpwSzZjxPDe13NFphGgZois6doK7c25JW0=\n"
    "Endpoint = 203.0.113.5:51820\nAllowedIPs = 0.0.0.0/0\n";

// Both agents answer the same commands over the statuses fixture; the fake
// plays its built-in forms, logs, watchdog settings and checks catalogue.
TEST(FakeAgentContract, EveryBuiltInReplyHasTheRealAgentsForm) {
  const JSONValue statuses = fixture("connectionsStatuses");
  const std::string office = statuses["configuration"]["profiles"][0]["id"];
  // Three lines and three records are asked of the fake so that its log lists aren't empty; the
  // real agent gets log files of its own below.
  FakeAgent fake(JSONValue{{"fixture", "connectionsStatuses"},
                           {"editing", JSONValue::object()},
                           {"logs", {{"lines", 3}, {"records", 3}}},
                           {"watchdog", JSONValue::object()}});
  RealAgent real(statuses["configuration"], statuses["snapshot"]);
  std::string records;
  for (int i = 0; i < 3; ++i) {
    WatchdogRecord record;
    record.time = fromSecondsSince1970(1767000000 + i);
    // The first record is a failed check and the two after it are good ones, at 1767000000,
    // 1767000001 and 1767000002, so the log holds both outcomes.
    record.ok = i != 0;
    record.profileID = UUID::parse(office);
    record.profileName = "Офис";
    record.check = "ping";
    record.result = "ответ";
    record.action = "ничего";
    records += record.line() + "\n";
  }
  // Both logs go into the directory that start() passes as --log-dir, before the agent runs.
  std::ofstream(LogFiles::watchdogLog(real.home.file("logs"))) << records;
  std::ofstream(LogFiles::connectionLog(real.home.file("logs"), *UUID::parse(office)))
      << LogTime::text(fromSecondsSince1970(1767000000)) + "  строка\n";
  AgentLink& agent = real.start();
  agent.stateWhen([&](const JSONValue& each) { return settled(each, statuses); });

  struct Step {
    // Root of the paths in a reported difference, which tells apart steps that share a command,
    // such as newProfile and newExit.
    std::string name;
    std::string command;
    // A function of the link, because some arguments must first be fetched from the side that will
    // receive them.
    std::function<JSONValue(AgentLink&)> args;
  };
  const auto fixed = [](JSONValue args) { return [args](AgentLink&) { return args; }; };
  const JSONValue officeForm{{"kind", "profile"}, {"id", office}};
  const JSONValue directForm{{"kind", "directList"}};
  // Each side's new form, reverted at the end.
  std::map<AgentLink*, JSONValue> newForms;
  // The order matters, as the steps share one session on each side: forms are opened before they
  // are updated, validated or saved, and the watchdog log is read before it is cleared.
  const std::vector<Step> steps = {
      {"hello", "hello",
       fixed({{"client", "ui"},
              {"clientVersion", "1"},
              {"language", "ru"},
              {"protocol", {{"major", 1}, {"minor", 7}}}})},
      {"newProfile", "edit.new", fixed({{"kind", "profile"}})},
      {"newExit", "edit.new", fixed({{"kind", "exit"}})},
      {"openProfile", "edit.open", fixed({{"target", officeForm}})},
      {"openDirect", "edit.open", fixed({{"target", directForm}})},
      {"updateProfile", "edit.update",
       [&](AgentLink& link) {
         // Each side gets back its own form with a new name, so neither has to accept the other's
         // values. On the fake's link this open is call 7 and the update call 8, after the
         // greeting and the five steps before it.
         JSONValue form = link.call("edit.open", {{"target", officeForm}})["ok"]["profile"];
         form["profile"]["name"] = "Главный офис";
         return JSONValue{{"target", officeForm}, {"profile", form}};
       }},
      {"validateProfile", "edit.validate", fixed({{"target", officeForm}})},
      {"updateDirect", "edit.update",
       fixed(
           {{"target", directForm},
            {"directList", {{"addressesText", "198.51.100.0/24"}, {"domainsText", "a.example"}}}})},
      {"saveDirect", "edit.save", fixed({{"target", directForm}})},
      {"revertNew", "edit.revert",
       [&](AgentLink& link) {
         // The target of a new form is known from the reply alone, so each side makes one and
         // reverts that.
         return JSONValue{{"target", link.call("edit.new", {{"kind", "profile"}})["ok"]["target"]}};
       }},
      {"noForm", "edit.update",
       fixed({{"target", {{"kind", "profile"}, {"id", "00000000-0000-4000-8000-000000000999"}}},
              {"profile", JSONValue::object()}})},
      {"importExit", "edit.importExit", fixed({{"text", kWireGuardText}})},
      {"connectionLog", "logs.connection", fixed({{"id", office}, {"limit", 10}})},
      {"watchdogLog", "logs.watchdog", fixed({{"limit", 10}})},
      {"clearLog", "logs.clear", fixed({{"log", "watchdog"}})},
      {"watchdogSettings", "settings.watchdog",
       fixed({{"settings", statuses["configuration"]["watchdog"]}})},
      {"catalog", "catalog.get", fixed(JSONValue::object())},
  };
  for (const Step& step : steps) {
    const JSONValue fakeReply = fake.link->call(step.command, step.args(*fake.link));
    const JSONValue realReply = agent.call(step.command, step.args(agent));
    // Whole replies are compared, so an "ok" on one side against an "error" on the other shows up
    // as a difference. EXPECT lets the remaining steps run.
    EXPECT_EQ(differences(fakeReply, realReply, step.name), "") << step.command;
  }
}

}  // namespace
}  // namespace pelorin::fake_agent_contract_test
