#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace pelorin {

// The memory that long lines may take across every connection of one daemon
// socket. A connection's first bytes of a line are its own (so short
// requests never wait for anyone); what a longer line holds beyond them is
// taken from here while the line arrives and while it is read, and a
// connection that finds nothing left stops reading until another gives
// bytes back. Every amount is taken for an owner (the peer's uid): one owner
// holds at most a quarter of the budget, though always the room of one line
// when it holds nothing else, so one user's lines that never end cannot
// hold up everyone else's. Large lines are read one at a time (the document
// of a line may cost many times its bytes), the turn going first to the
// owner whose last turn lies furthest back.
class DaemonLineBudget : public std::enable_shared_from_this<DaemonLineBudget> {
 public:
  using Owner = std::uint32_t;

  // `afterLargeLine` runs when a large line has been dealt with (the daemon
  // hands the freed memory back to the system there).
  explicit DaemonLineBudget(std::int64_t bytes, std::function<void()> afterLargeLine = {});

  // False when the budget or the owner's share has no room for the bytes.
  bool tryTake(std::int64_t bytes, Owner owner = 0);
  // Takes the bytes even past the limit: the few a container rounds up.
  void take(std::int64_t bytes, Owner owner = 0);
  void give(std::int64_t bytes, Owner owner = 0);
  // Waits at most `seconds` until `bytes` could be taken for the owner.
  void waitForRoom(std::int64_t bytes, double seconds, Owner owner = 0);

  // Once no other large line is being read and none of an owner whose turn
  // lies further back waits: a share that holds `heldBytes` of the budget
  // (taken for the owner) and the turn, and gives both back when its last
  // holder lets go. The budget must be held by a shared_ptr.
  std::shared_ptr<void> largeLineTurn(std::int64_t heldBytes, Owner owner = 0);

  std::int64_t taken() const;
  std::int64_t takenBy(Owner owner) const;
  std::int64_t limit() const { return limit_; }
  std::size_t linesWaitingForTurn() const;
  // What one owner may hold when it holds anything already.
  std::int64_t shareOfOne() const { return limit_ / 4; }

 private:
  struct Waiting {
    std::uint64_t ticket;
    Owner owner;
  };

  bool hasRoom(std::int64_t bytes, Owner owner) const;
  void add(std::int64_t bytes, Owner owner);
  // The ticket of the waiting line whose turn comes next.
  std::uint64_t nextTicket() const;
  void endTurn(std::int64_t heldBytes, Owner owner);

  const std::int64_t limit_;
  const std::function<void()> afterLargeLine_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t taken_ = 0;
  std::map<Owner, std::int64_t> takenBy_;
  bool turnTaken_ = false;
  std::deque<Waiting> waiting_;
  std::uint64_t tickets_ = 0;
  std::uint64_t turns_ = 0;
  std::map<Owner, std::uint64_t> lastTurn_;
};

}  // namespace pelorin
