#include "agent/app/agent_assembly.h"

#include <gtest/gtest.h>

#include "core/dispatch/virtual_work_queue.h"
#include "testlab/temp_directory.h"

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

}  // namespace
}  // namespace pelorin::agent_assembly_test
