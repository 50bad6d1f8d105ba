// The per-domain DNS pass on its own, over a back end whose answers each
// test sets: what it writes, what it leaves alone and what it logs.

#include "core/engine/dns/dns_pass.h"

#include <gtest/gtest.h>

#include "core/log/log_reading.h"
#include "core/platform/dns_entry_sync.h"
#include "core/text/language_scope.h"
#include "testlab/temp_directory.h"

namespace pelorin::dns_pass_test {
namespace {

const UUID kOffice = *UUID::parse("0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");

// Dereferenced without a check, so the literal has to stay a name that DomainName::parse accepts.
DomainName corp() {
  return *DomainName::parse("corp.example");
}

// Answers as the test sets it and notes every write and removal.
class ScriptedSplitDNS final : public DNSManaging {
 public:
  std::map<DomainName, SplitDNSState> states;  // absent when not listed
  std::map<DomainName, std::string> failures;  // a write of the domain fails so
  std::vector<std::string> calls;

  void prepare() {}
  // A domain missing from the map reads as absent, so clearing the map stands for entries that
  // vanished outside the pass.
  SplitDNSState state(const DomainName& domain) {
    auto found = states.find(domain);
    return found == states.end() ? SplitDNSState::absent() : found->second;
  }
  // The call is noted before the failure is looked up, so a failed write counts among the calls
  // too. A success stores the owner and nameservers that isApplied compares on the next pass.
  std::optional<std::string> apply(const SplitDNSEntry& entry) {
    calls.push_back("apply " + entry.domain.value());
    if (auto failure = failures.find(entry.domain); failure != failures.end())
      return failure->second;
    states[entry.domain] = SplitDNSState::ours(entry.owner, entry.nameservers);
    return std::nullopt;
  }
  void remove(const DomainName& domain) {
    calls.push_back("remove " + domain.value());
    states.erase(domain);
  }
  std::vector<DomainName> entries() override {
    std::vector<DomainName> ours;
    for (const auto& [domain, state] : states)
      if (state.kind == SplitDNSState::Kind::ours) ours.push_back(domain);
    return ours;
  }
  std::string location(const DomainName& domain) override { return "link:" + domain.value(); }
  // The comparison is built from owner and nameservers; the entry's interface takes no part in it.
  bool isApplied(const SplitDNSEntry& entry, const SplitDNSState& state) {
    return state == SplitDNSState::ours(entry.owner, entry.nameservers);
  }
  std::optional<std::string> unavailableReason() override { return std::nullopt; }
  SplitDNSTexts texts() override { return SplitDNSTexts::resolverFiles(); }
  // Hands the work to setDNSEntries with this object as the back end, so the tests cover that
  // routine together with DNSPass.
  DNSReport set(const DNSPlan& plan, const DNSSetOptions& options) override {
    DNSReport report;
    setDNSEntries(*this, plan.entries, options, report);
    return report;
  }
  bool scopesExit() const override { return false; }
  std::optional<std::string> exitScopeUnavailableReason() override { return std::nullopt; }
  bool exitScopeApplied() override { return false; }
};

// Member order matters: backEnd and logs are built before pass, which takes both, and logDirectory
// before logs, which is given its path. Destruction runs the other way round.
struct PassRig {
  LanguageScope russian{AppLanguage::ru};
  testlab::TempDirectory logDirectory;
  std::shared_ptr<ScriptedSplitDNS> backEnd = std::make_shared<ScriptedSplitDNS>();
  std::shared_ptr<LogCenter> logs = std::make_shared<LogCenter>(logDirectory.path().string());
  DNSPass pass{backEnd, logs};
  std::map<UUID, InternalSession> sessions;
  Instant now{};

  DNSPlan officePlan() const {
    return {{{corp(),
              {*IPv4Address::parse("10.8.0.53")},
              ResolverFile::Owner::profile(kOffice),
              std::string("ppp0")}},
            std::nullopt};
  }
  // Each pass comes 10 s after the one before. No exit is given, so a direct-list entry would have
  // no log to go to; the office entry has its profile's.
  DNSPass::Report run(const DNSPlan& plan) {
    now += std::chrono::seconds(10);
    return pass.apply(plan, sessions, std::nullopt, now);
  }
  std::vector<std::string> officeLog() const {
    std::vector<std::string> texts;
    for (const ConnectionLogLine& line :
         LogReading::connectionLines(kOffice, logs->directory(), 100, std::nullopt))
      texts.push_back(line.text);
    return texts;
  }
};

// Five passes make four writes: two fail with one error, one with another, the fourth succeeds and
// the fifth finds the entry as wanted. The log gets one line per distinct error and one for the
// write.
TEST(DNSPass, AFailedWriteIsTriedEveryPassAndLoggedOncePerError) {
  PassRig rig;
  rig.backEnd->failures[corp()] = "нет доступа";
  rig.run(rig.officePlan());
  rig.run(rig.officePlan());
  rig.backEnd->failures[corp()] = "диск заполнен";
  rig.run(rig.officePlan());
  rig.backEnd->failures.clear();
  rig.run(rig.officePlan());
  rig.run(rig.officePlan());
  EXPECT_EQ(rig.backEnd->calls,
            (std::vector<std::string>{"apply corp.example", "apply corp.example",
                                      "apply corp.example", "apply corp.example"}));
  const std::vector<std::string> log = rig.officeLog();
  ASSERT_EQ(log.size(), 3u) << testing::PrintToString(log);
  EXPECT_EQ(log[0], "Пелорин: link:corp.example не записан: нет доступа");
  EXPECT_EQ(log[1], "Пелорин: link:corp.example не записан: диск заполнен");
  EXPECT_EQ(log[2], SplitDNSTexts::resolverFiles().appliedReport("corp.example", "10.8.0.53"));
  EXPECT_EQ(rig.pass.writtenResolvers(), std::set<DomainName>{corp()});
}

TEST(DNSPass, AForeignEntryIsNeverWrittenOverNorTakenAway) {
  PassRig rig;
  rig.backEnd->states[corp()] = SplitDNSState::foreign();
  const DNSPass::Report report = rig.run(rig.officePlan());
  EXPECT_EQ(report.foreignLocations, std::vector<std::string>{"link:corp.example"});
  // An empty plan wants nothing, yet the foreign entry must neither be removed nor count as
  // waiting for removal.
  rig.run({});
  EXPECT_TRUE(rig.backEnd->calls.empty()) << testing::PrintToString(rig.backEnd->calls);
  EXPECT_FALSE(rig.pass.removalPending());
}

TEST(DNSPass, AnEntryThatWentIsWrittenAgainAndReportedSoThenTakenAwayWhenUnwanted) {
  PassRig rig;
  EXPECT_TRUE(rig.run(rig.officePlan()).rewritten.empty());
  // The entry disappears while writtenResolvers still holds its domain, which is what makes the
  // next write count as a rewrite.
  rig.backEnd->states.clear();
  const DNSPass::Report again = rig.run(rig.officePlan());
  EXPECT_EQ(again.rewritten, rig.officePlan().entries);
  // The written entry is now unwanted; as the back end serves, it goes in this same pass without
  // the 300 s wait.
  rig.run({});
  EXPECT_EQ(rig.backEnd->calls,
            (std::vector<std::string>{"apply corp.example", "apply corp.example",
                                      "remove corp.example"}));
  EXPECT_TRUE(rig.pass.writtenResolvers().empty());
  EXPECT_FALSE(rig.pass.removalPending());
}

}  // namespace
}  // namespace pelorin::dns_pass_test
