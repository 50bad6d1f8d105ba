#include "agent/app/agent_assembly.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "agent/platform/linux_agent_platform.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/text/l10n.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::agent_assembly_test {
namespace {

TEST(AgentAssembly, SettingsSyncGoesThroughTheSiteOnlyWhenASiteIsSet) {
  for (const std::optional<std::string>& host :
       {std::optional<std::string>("sync.example.test"), std::optional<std::string>()}) {
    testlab::TempDirectory home;
    VirtualWorkQueue queue;
    AgentAssembly::Inputs inputs;
    inputs.options.siteHost = host;
    inputs.home = home.path().string();
    inputs.agentConfigurationFile = home.file("agent.json");  // none there
    inputs.runDirectory = home.file("run");
    std::shared_ptr<AgentAssembly> assembly;
    queue.runSync([&] { assembly = AgentAssembly::make(queue, inputs); });
    ASSERT_NE(assembly, nullptr);
    EXPECT_EQ(assembly->siteAddress.has_value(), host.has_value());
    EXPECT_EQ(assembly->client->serverSync() != nullptr, host.has_value()) << host.value_or("");
    queue.runSync([&] { assembly.reset(); });
    queue.runUntilIdle();
  }
}

TEST(AgentAssembly, ADamagedDeviceRecordIsSetAsideAndNamedToTheUser) {
  testlab::TempDirectory home;
  VirtualWorkQueue queue;
  AgentAssembly::Inputs inputs;
  inputs.options.siteHost = "sync.example.test";
  inputs.home = home.path().string();
  inputs.agentConfigurationFile = home.file("agent.json");  // none there
  inputs.runDirectory = home.file("run");
  inputs.secretTool = home.file("no-secret-tool");  // the records stay in files
  std::shared_ptr<AgentAssembly> assembly;
  queue.runSync([&] { assembly = AgentAssembly::make(queue, inputs); });
  const std::string device = assembly->locations.deviceFile;
  std::filesystem::create_directories(std::filesystem::path(device).parent_path());
  std::ofstream(device) << "{not json";

  queue.runSync([&] { assembly->chooseSecretsStore(queue); });
  ASSERT_TRUE(testlab::waitUntil([&] {
    queue.runUntilIdle();
    bool told = false;
    queue.runSync([&] { told = !assembly->client->notices().empty(); });
    return told;
  }));
  std::string text;
  queue.runSync([&] { text = assembly->client->notices().back().text; });
  EXPECT_NE(text.find("Запись ключа устройства была повреждена и отложена в "), std::string::npos)
      << text;
  EXPECT_EQ(assembly->identity->publicKey().size(), 65U);  // a new key, made once
  queue.runSync([&] { assembly.reset(); });
  queue.runUntilIdle();
}

// The note of a store chosen with no secret-tool, as the platform shows it
// once the choice is done: `midChoice` runs on the worker while the store
// is chosen (when secret-tool is looked for), `afterChoice` once it is
// chosen, before the note goes to the main queue.
std::string chosenStoresNote(std::function<void()> midChoice, std::function<void()> afterChoice) {
  testlab::TempDirectory home;
  VirtualWorkQueue queue;
  AgentAssembly::Inputs inputs;
  inputs.home = home.path().string();
  inputs.agentConfigurationFile = home.file("agent.json");  // none there
  inputs.runDirectory = home.file("run");
  inputs.secretTool = home.file("no-secret-tool");  // the records stay in files
  inputs.isExecutable = [tool = inputs.secretTool, midChoice](const std::string& path) {
    if (path == tool && midChoice) midChoice();
    return false;
  };
  inputs.afterChoice = std::move(afterChoice);
  std::shared_ptr<AgentAssembly> assembly;
  queue.runSync([&] { assembly = AgentAssembly::make(queue, inputs); });
  queue.runSync([&] { assembly->chooseSecretsStore(queue); });
  std::optional<std::string> note;
  EXPECT_TRUE(testlab::waitUntil([&] {
    queue.runUntilIdle();
    queue.runSync([&] { note = assembly->platform->secretsStorageNote(); });
    return note.has_value();
  }));
  queue.runSync([&] { assembly.reset(); });
  queue.runUntilIdle();
  return note.value_or("");
}

// The interface's language may arrive while the store is being chosen, on
// the worker, once or twice: the note is worded in one language from its
// first word to its last and shown in the language of the end (a note
// worded after a change, shown as if in the language before it, would stay
// in the wrong one).
TEST(AgentAssembly, TheStoresNoteIsWordedInOneLanguageAndShownInTheLastOne) {
  const auto english = [] { L10n::setLanguage(AppLanguage::en); };
  const auto russian = [] { L10n::setLanguage(AppLanguage::ru); };
  struct Case {
    const char* name;
    std::function<void()> midChoice, afterChoice;
    const char* start;
    const char* reason;
  };
  const Case cases[] = {
      {"English after the choice", nullptr, english, "Passwords and keys are stored in the file ",
       "secret-tool is not installed"},
      {"English during the choice, Russian after it", english, russian,
       "Пароли и ключи лежат в файле ", "не установлен secret-tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L10n::setLanguage(AppLanguage::ru);
    const std::string note = chosenStoresNote(c.midChoice, c.afterChoice);
    L10n::setLanguage(AppLanguage::ru);
    EXPECT_EQ(note.rfind(c.start, 0), 0U) << note;
    EXPECT_NE(note.find(c.reason), std::string::npos) << note;
  }
}

}  // namespace
}  // namespace pelorin::agent_assembly_test
