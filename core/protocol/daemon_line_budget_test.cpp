// What one user's lines may hold of the shared budget, and in what order
// large lines of several users take their turn.
#include "core/protocol/daemon_line_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "testlab/wait_until.h"

namespace pelorin::daemon_line_budget_test {
namespace {

TEST(DaemonLineBudget, OneOwnerHoldsAQuarterButAlwaysTheRoomOfOneLine) {
  auto budget = std::make_shared<DaemonLineBudget>(32);
  EXPECT_EQ(budget->shareOfOne(), 8);
  // An owner that holds nothing may take one line's room, even past its share.
  EXPECT_TRUE(budget->tryTake(12, 1000));
  EXPECT_FALSE(budget->tryTake(1, 1000));
  // Others are not held up by it.
  EXPECT_TRUE(budget->tryTake(8, 1001));
  EXPECT_TRUE(budget->tryTake(8, 0));
  // The whole budget's limit holds for every owner.
  EXPECT_FALSE(budget->tryTake(8, 1002));
  EXPECT_TRUE(budget->tryTake(4, 1002));
  EXPECT_EQ(budget->takenBy(1000), 12);
  budget->give(12, 1000);
  budget->give(4, 1002);
  EXPECT_EQ(budget->takenBy(1000), 0);
  EXPECT_TRUE(budget->tryTake(4, 1000));
  EXPECT_TRUE(budget->tryTake(4, 1000));
  EXPECT_FALSE(budget->tryTake(1, 1000));
  EXPECT_LE(budget->taken(), budget->limit());
}

TEST(DaemonLineBudget, TheTurnGoesFirstToTheOwnerWhoseLastTurnLiesFurthestBack) {
  auto budget = std::make_shared<DaemonLineBudget>(64);
  std::shared_ptr<void> first = budget->largeLineTurn(0, 1000);
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread> lines;
  // Two more lines of the owner that has the turn wait first, then one of
  // another owner.
  for (const auto& [owner, name] :
       {std::pair{1000U, 1}, std::pair{1000U, 2}, std::pair{1001U, 3}}) {
    lines.emplace_back([&, owner = owner, name = name] {
      std::shared_ptr<void> turn = budget->largeLineTurn(0, owner);
      std::lock_guard guard(lock);
      order.push_back(name);
    });
    ASSERT_TRUE(testlab::waitUntil(
        [&] { return budget->linesWaitingForTurn() == static_cast<std::size_t>(name); }));
  }
  first.reset();
  for (std::thread& line : lines) line.join();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.front(), 3);
}

}  // namespace
}  // namespace pelorin::daemon_line_budget_test
