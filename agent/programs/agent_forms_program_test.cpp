// The exit form as the interface drives it through pelorin-agent, with a
// stand-in daemon on the socket and every file in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/crypto/wireguard_key.h"
#include "core/crypto/wireguard_keys.h"
#include "core/json/json_text.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/line_program.h"
#include "testlab/temp_directory.h"

namespace pelorin::agent_forms_program_test {
namespace {

using namespace std::chrono_literals;

// pelorin-agent serving on pipes; replies are told from state events.
class ServingAgent {
 public:
  // The folder and the socket's owner must outlive this object. All paths lie below the folder, so
  // the test can later open the very files the agent wrote.
  ServingAgent(const testlab::TempDirectory& folder, const std::string& socket)
      : program_({PELORIN_AGENT_PROGRAM, "--profiles", folder.file("config/pelorin/profiles.json"),
                  "--secrets-file", folder.file("config/pelorin/secrets.json"), "--log-dir",
                  folder.file("logs"), "--daemon-socket", socket},
                 environment(folder), folder.file("agent.err")) {}

  // The reply to the request, skipping state events.
  JSONValue request(const std::string& command, const JSONValue& args) {
    // Ids grow by one from 1, which lets the loop below match a reply to its own request.
    const JSONValue line{{"cmd", command}, {"id", ++lastID_}, {"args", args}};
    EXPECT_TRUE(program_.send(line.dump()));
    // The 20 s run anew for each line, so a stream of state events can stretch the whole wait.
    // Replies with another id are dropped.
    while (auto text = program_.nextLine(20s)) {
      JSONValue message = parseJSON(*text);
      if (!message.contains("event") && message["id"] == lastID_) return message;
    }
    ADD_FAILURE() << "no reply to " << command;
    return JSONValue();
  }
  // An error reply is recorded as a failure but does not stop the test: the caller then gets a
  // null value in place of the result.
  JSONValue ok(const std::string& command, const JSONValue& args = JSONValue::object()) {
    const JSONValue reply = request(command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << " " << reply.dump();
    return reply.value("ok", JSONValue());
  }
  // The end of its input is the agent's cue to leave. The result is its exit status, or none when
  // it still runs after 20 s.
  std::optional<int> finish() {
    program_.closeInput();
    return program_.wait(20s);
  }

 private:
  static std::vector<std::string> environment(const testlab::TempDirectory& folder) {
    // The list is built from nothing, not from the test's own variables, so the user's real home
    // and configuration stay out of the run.
    std::vector<std::string> variables{"HOME=" + folder.path().string(),
                                       "XDG_CONFIG_HOME=" + folder.file("config"),
                                       "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    // Sanitizer settings are handed on when set, so that an agent built with a sanitizer reports
    // in the way the test run asked for.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = ::getenv(name)) variables.push_back(std::string(name) + "=" + value);
    }
    return variables;
  }

  testlab::LineProgram program_;
  int lastID_ = 0;
};

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(AgentForms, ANewExitIsSavedToTheFilesAndTheServiceAndShowsSavedAndClean) {
  // The order of these three matters: the agent is destroyed first, while its socket and its files
  // still exist.
  testlab::TempDirectory folder;
  testlab::FakeDaemon daemon;
  ServingAgent agent(folder, daemon.socketPath());
  ASSERT_TRUE(agent
                  .ok("hello", {{"client", "pelorin-ui"},
                                {"clientVersion", "2.3.28"},
                                {"protocol", {{"major", 1}, {"minor", 7}}},
                                {"language", "ru"}})
                  .is_object());

  const JSONValue opened = agent.ok("edit.new", {{"kind", "exit"}});
  // A copy to fill in. The private and preshared keys came with the new form and are compared with
  // the stored secrets further down.
  JSONValue exit = opened["exit"];
  const std::string privateKey = exit["privateKey"];
  const std::string presharedKey = exit["presharedKey"];
  EXPECT_EQ(exit["publicKey"], WireGuardKey::publicKey(privateKey));
  EXPECT_NE(privateKey, presharedKey);
  exit["profile"]["name"] = "Нидерланды";
  exit["profile"]["endpointHost"] = "203.0.113.7";
  // A freshly generated key has the right form, so validation has nothing to object to here.
  exit["profile"]["serverPublicKey"] = WireGuardKeys::generate().publicKey;
  const JSONValue target = opened["target"];
  const UUID id = *UUID::parse(target["id"].get<std::string>());
  // The whole exit goes back, not just the changed fields, and the form counts as dirty until it
  // is saved.
  EXPECT_EQ(agent.ok("edit.update", {{"target", target}, {"exit", exit}})["isDirty"], true);
  EXPECT_EQ(agent.ok("edit.validate", {{"target", target}})["issues"], JSONValue::array());
  const JSONValue saved = agent.ok("edit.save", {{"target", target}});
  EXPECT_EQ(saved["outcome"], "saved") << saved.dump();

  // The test opens the profiles with a store of its own, so this checks what is on the disk and
  // not what the agent remembers.
  const ConfigurationLoad load =
      ProfileStore(folder.file("config/pelorin/profiles.json"), std::make_shared<LocalFileStore>())
          .load();
  ASSERT_TRUE(load.asLoaded());
  const ExitProfile* stored = load.asLoaded()->configuration.exit(id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->name, "Нидерланды");
  const JSONValue secretsFile = parseJSON(fileText(folder.file("config/pelorin/secrets.json")));
  const SecretsBundle secrets =
      JSONReader(secretsFile, JSONDates::secondsSince1970).decode<SecretsBundle>();
  // Checked with ASSERT because at() below would throw for a missing id.
  ASSERT_TRUE(secrets.exits.contains(id));
  EXPECT_EQ(secrets.exits.at(id).privateKey, privateKey);
  EXPECT_EQ(secrets.exits.at(id).presharedKey, presharedKey);
  // One save must reach the daemon as a single secrets change, for this exit.
  ASSERT_EQ(daemon.secretsTaken().size(), 1u);
  EXPECT_EQ(daemon.secretsTaken()[0].id(), id);

  // Saving keeps the form open: it is still listed, but is now clean and no longer new.
  const JSONValue edits = agent.ok("state")["edits"];
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["justSaved"], true);
  EXPECT_EQ(edits[0]["isDirty"], false);
  EXPECT_EQ(edits[0]["exit"]["isNew"], false);
  EXPECT_EQ(agent.finish(), 0);
}

}  // namespace
}  // namespace pelorin::agent_forms_program_test
