#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace pelorin {

// The memory that long lines may take across every connection of one daemon
// socket. A connection's first bytes of a line are its own (so short
// requests never wait for anyone); what a longer line holds beyond them is
// taken from here while the line arrives and while it is read, and a
// connection that finds nothing left stops reading until another gives
// bytes back. Large lines are read one at a time: the document of a line
// may cost many times its bytes.
class DaemonLineBudget : public std::enable_shared_from_this<DaemonLineBudget> {
 public:
  // `afterLargeLine` runs when a large line has been dealt with (the daemon
  // hands the freed memory back to the system there).
  explicit DaemonLineBudget(std::int64_t bytes, std::function<void()> afterLargeLine = {});

  bool tryTake(std::int64_t bytes);
  // Takes the bytes even past the limit: the few a container rounds up.
  void take(std::int64_t bytes);
  void give(std::int64_t bytes);
  // Waits at most `seconds` until `bytes` could be taken.
  void waitForRoom(std::int64_t bytes, double seconds);

  // Once no other large line is being read: a share that holds `heldBytes`
  // of the budget and the turn, and gives both back when its last holder
  // lets go. The budget must be held by a shared_ptr.
  std::shared_ptr<void> largeLineTurn(std::int64_t heldBytes);

  std::int64_t taken() const;
  std::int64_t limit() const { return limit_; }

 private:
  void endTurn(std::int64_t heldBytes);

  const std::int64_t limit_;
  const std::function<void()> afterLargeLine_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t taken_ = 0;
  bool turnTaken_ = false;
};

}  // namespace pelorin
