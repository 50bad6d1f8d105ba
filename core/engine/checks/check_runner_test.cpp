/*
 * Runs a small table of checks against a pass that writes down each row it enters, so order,
 * skipping and early ending can be read from one list. A second test covers the recovery flag that
 * the failed checks of a pass share.
 */
#include "core/engine/checks/check_runner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pelorin::check_runner_test {
namespace {

// A pass that notes the rows it ran; `endsAt` names the row that ends it.
struct NotingPass : CheckPassValues {
  std::set<CheckKind> off;
  std::string endsAt;
  std::vector<std::string> ran;

  bool isOn(CheckKind check) const { return off.count(check) == 0; }
  CheckEnd run(const std::string& name) {
    // Noted before the answer is chosen, so the row that ends the pass is in the list too.
    ran.push_back(name);
    return name == endsAt ? CheckEnd::passEnds : CheckEnd::next;
  }
  CheckEnd guard() { return run("guard"); }
  CheckEnd blackhole() { return run("blackhole"); }
  CheckEnd process() { return run("process"); }
  CheckEnd session() { return run("session"); }
};

// The guard has no switch, so `isOn` is not asked about it and it runs even with every check off.
const std::array<CheckRow<NotingPass>, 4> kTable = {{
    {std::nullopt, &NotingPass::guard},
    {CheckKind::blackhole, &NotingPass::blackhole},
    {CheckKind::process, &NotingPass::process},
    {CheckKind::session, &NotingPass::session},
}};

TEST(CheckRunner, RunsTheRowsInOrderSkipsTheOnesOffAndStopsWhereThePassEnds) {
  struct Case {
    const char* name;
    std::set<CheckKind> off;
    std::string endsAt;
    std::vector<std::string> ran;
  };
  // An empty `endsAt` matches no row. In the last case `process` is both off and named as the end:
  // it is skipped, so the pass goes on to `session`.
  const std::vector<Case> cases{
      {"all on", {}, "", {"guard", "blackhole", "process", "session"}},
      {"one off", {CheckKind::process}, "", {"guard", "blackhole", "session"}},
      {"a row without a switch runs with every check off",
       {CheckKind::blackhole, CheckKind::process, CheckKind::session},
       "",
       {"guard"}},
      {"the guard ends the pass", {}, "guard", {"guard"}},
      {"a check ends the pass", {}, "process", {"guard", "blackhole", "process"}},
      {"a check off cannot end the pass",
       {CheckKind::process},
       "process",
       {"guard", "blackhole", "session"}},
  };
  for (const Case& c : cases) {
    // A new pass for each case, so `ran` starts empty.
    NotingPass pass;
    pass.off = c.off;
    pass.endsAt = c.endsAt;
    runChecks(kTable, pass);
    EXPECT_EQ(pass.ran, c.ran) << c.name;
  }
}

TEST(CheckRunner, OnlyTheFirstFailureOfAPassRecovers) {
  // The flag belongs to the caller and is passed by reference; that is how the second call knows
  // of the first.
  bool recovering = false;
  int recoveries = 0;
  auto recover = [&] {
    ++recoveries;
    return std::string("restarted");
  };
  EXPECT_EQ(recoveryAction(recovering, recover), "restarted");
  EXPECT_TRUE(recovering);
  EXPECT_EQ(recoveryAction(recovering, recover), tr("уже восстанавливается"));
  // The second call answered with the fixed text and did not run `recover`.
  EXPECT_EQ(recoveries, 1);
}

}  // namespace
}  // namespace pelorin::check_runner_test
