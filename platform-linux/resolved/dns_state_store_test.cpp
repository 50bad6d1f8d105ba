/*
 * Tests the saved DNS record on real files in temporary directories, and the systemd-resolved
 * probe against scripted command results. The store tests load a store, change its state, then
 * read the directory and the collected log lines, because what stays on disk is what a later run
 * depends on. The probe tests use a clock held in a local variable, so the passing of the cache
 * time is simulated without waiting.
 */
#include "platform-linux/resolved/dns_state_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/store/local_file_store.h"
#include "platform-linux/resolved/resolved_dns_test_rig.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"

namespace pelorin::dns_state_store_test {
namespace {

// Finds records that were set aside by the ".broken-" in their names, so a test can count them
// without knowing the rest of the name.
std::vector<std::string> brokenCopies(const testlab::TempDirectory& root) {
  std::vector<std::string> names;
  for (const auto& name : testlab::directoryEntries(root.path().string())) {
    if (name.find(".broken-") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(DNSStateStore, SavesWhatIsRecordedAndRemovesTheFileWhenNothingIs) {
  testlab::TempDirectory root;
  const std::string path = root.file("dns-state.json");
  std::vector<std::string> log;
  auto store = DNSStateStore::load(std::make_shared<LocalFileStore>(), path,
                                   [&](const std::string& line) { log.push_back(line); });
  store->update([](DNSState& state) {
    // The two links cover both kinds of flag: wlan0 has none and eth0 has false. They must stay
    // distinct in the file, or undoing the change would give wlan0 a flag it never had.
    state.exit =
        DNSState::Exit{"tun0", {{std::nullopt, "wlan0"}, {false, "eth0"}}, {"198.51.100.53"}};
  });
  EXPECT_EQ(fileMode(path), 0600u);
  const JSONValue saved = JSONValue::parse(testlab::readWholeFile(path));
  EXPECT_FALSE(saved.at("exit").at("physical")[0].contains("defaultRoute")) << "no flag: no key";
  // A second store on the same path plays the later run; equal states show that nothing is lost on
  // the way through JSON.
  auto again =
      DNSStateStore::load(std::make_shared<LocalFileStore>(), path, [](const std::string&) {});
  EXPECT_EQ(again->state(), store->state());
  // The exit is all that was recorded, so clearing it empties the state and the file has to go.
  store->clearExit();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(log.empty());
}

TEST(DNSStateStore, ADamagedRecordIsSetAsideNeverOverwritten) {
  // In order: text that is no JSON, no version, no split list, an unknown mode, a flag that is
  // text instead of a boolean, and an array where an object belongs.
  const char* damaged[] = {
      "{not json",
      R"({"split": []})",
      R"({"version": 1})",
      R"({"version": 1, "split": [{"adopted": false, "domain": "a", "link": "x", "mode": "borrowed", "owner": "direct", "servers": []}]})",
      R"({"version": 1, "split": [], "exit": {"link": "tun0", "servers": [], "physical": [{"link": "eth0", "defaultRoute": "yes"}]}})",
      "[]",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    // A new directory for each text keeps the count of set-aside copies at one.
    testlab::TempDirectory root;
    const std::string path = root.file("dns-state.json");
    testlab::writeWholeFile(path, text);
    std::vector<std::string> log;
    auto store = DNSStateStore::load(std::make_shared<LocalFileStore>(), path,
                                     [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(store->state(), DNSState{});
    ASSERT_EQ(brokenCopies(root).size(), 1u);
    EXPECT_EQ(log.size(), 1u);
    // This update saves a new record, after which the copy set aside must still hold the damaged
    // text byte for byte.
    store->update([](DNSState& state) { state.exit = DNSState::Exit{"tun0", {}, {}}; });
    EXPECT_EQ(testlab::readWholeFile(root.file(brokenCopies(root).front())), text)
        << "kept as it was";
  }
}

// A file store on which nothing can be set aside (a full disk, say).
class NoSetAsideFileStore final : public LocalFileStore {
 public:
  // Moving and copying both throw, which leaves the store no way to get the record out of the way.
  void moveWithoutReplacing(const std::string& from, const std::string&) override {
    throw FileStoreError(from, "rename", EROFS);
  }
  void copyWithoutReplacing(const std::string& from, const std::string&, std::uint32_t) override {
    throw FileStoreError(from, "write", ENOSPC);
  }
};

TEST(DNSStateStore, ADamagedRecordThatCannotBeSetAsideIsNeverWrittenOver) {
  testlab::TempDirectory root;
  const std::string path = root.file("dns-state.json");
  testlab::writeWholeFile(path, "{damaged");
  std::vector<std::string> log;
  auto store = DNSStateStore::load(std::make_shared<NoSetAsideFileStore>(), path,
                                   [&](const std::string& line) { log.push_back(line); });
  store->update([](DNSState& state) { state.exit = DNSState::Exit{"tun0", {}, {}}; });
  EXPECT_EQ(testlab::readWholeFile(path), "{damaged");
  EXPECT_TRUE(store->exit().has_value()) << "the change is kept in memory";
  // Counts the lines of the load and the update together.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(brokenCopies(root).empty());
}

TEST(DNSStateStoreOwner, ReadsOnlyTheTwoForms) {
  EXPECT_EQ(DNSStateStore::parseOwner("direct"), ResolverFile::Owner::directList());
  const UUID id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // A UUID is read in lower case but written in upper case, so an owner's text may change on a
  // round trip while the owner stays equal.
  EXPECT_EQ(DNSStateStore::parseOwner("profile e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
            ResolverFile::Owner::profile(id));
  EXPECT_EQ(DNSStateStore::ownerText(ResolverFile::Owner::profile(id)),
            "profile E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Near misses: wrong case, no UUID, a malformed UUID, empty text, and the space after "profile"
  // left out.
  for (const char* text : {"Direct", "profile ", "profile not-a-uuid", "",
                           "profileE621E1F8-C36C-495A-93FC-0C247A3E6E5F"})
    EXPECT_EQ(DNSStateStore::parseOwner(text), std::nullopt) << text;
}

TEST(DNSStackProbe, ReadyOnlyWithTheStubAsNameserver) {
  // A commented line does not count, nor does a tab as separator, while extra spaces do no harm.
  // Missing text gives the same answer as empty text: bypassed.
  const std::pair<std::optional<std::string>, DNSStack> cases[] = {
      {"nameserver 1.1.1.1\nnameserver 127.0.0.53\noptions edns0\n", DNSStack::ready},
      {"#nameserver 127.0.0.53\nnameserver 1.1.1.1\n", DNSStack::bypassed},
      {"nameserver\t127.0.0.53\n", DNSStack::bypassed},
      {"  nameserver   127.0.0.53  ", DNSStack::ready},
      {"", DNSStack::bypassed},
      {std::nullopt, DNSStack::bypassed},
  };
  for (const auto& [text, stack] : cases) {
    EXPECT_EQ(DNSStackProbe::stackFromResolvConf(text), stack) << text.value_or("(unreadable)");
  }
}

TEST(DNSStackProbe, ProbesAgainAfter30SecondsOfMonotonicTimeOrWhenToldTo) {
  auto runner = std::make_shared<testlab::FakeCommandRunner>();
  std::chrono::steady_clock::time_point clock{};
  DNSStackProbe probe(
      runner, LinuxTools{}, [] { return std::optional<std::string>("nameserver 127.0.0.53"); },
      [&] { return clock; });
  runner->answer({0, "", ""});
  EXPECT_EQ(probe.stack(), DNSStack::ready);
  clock += std::chrono::seconds(29);
  EXPECT_EQ(probe.stack(), DNSStack::ready);
  EXPECT_EQ(runner->calls().size(), 1u);
  runner->answer({1, "", "not running"});
  // 29 s plus 1 s makes an age of exactly 30 s, which already counts as expired.
  clock += std::chrono::seconds(1);
  EXPECT_EQ(probe.stack(), DNSStack::unavailable);
  runner->answer({0, "", ""});
  // The clock stands still here, so the third run can come only from forgetting the cached answer.
  probe.forget();
  EXPECT_EQ(probe.stack(), DNSStack::ready);
  EXPECT_EQ(runner->calls().size(), 3u);
  EXPECT_EQ(runner->calls()[0].arguments, (std::vector<std::string>{"--no-pager", "dns"}));
}

}  // namespace
}  // namespace pelorin::dns_state_store_test
