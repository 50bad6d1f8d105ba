#pragma once

// Guards for late callbacks.
//
// Work that leaves the queue (a probe on a worker, a delayed retry, the end
// handler of a process) can come back after the world has moved on. Two
// guards make such a callback do nothing:
// - its owner is held weakly (`whileAlive`): when the owner is gone, nothing
//   runs;
// - it carries the generation it was made for (`whileCurrent`): a record that
//   starts again raises its Generation, and the tickets of earlier runs go
//   stale. Destroying the record makes all its tickets stale as well, so a
//   record re-created under the same id never mistakes an old callback for
//   one of its own, even though its count starts at 0 again.
//
//   auto ticket = session.generation.ticket();
//   queue.runInBackground([target] { return probe(target); },
//                         whileCurrent(weak_from_this(), ticket,
//                                      [id](TunnelEngine& engine, ProbeResult result) {...}));
//
// Tickets are checked and generations raised on the owner's queue; there the
// answer of a check cannot change before the callback has used it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace pelorin {

class GenerationTicket;

// A record's run counter: 0 at creation, one higher after every `advance`.
class Generation {
 public:
  Generation();
  // Tickets follow the moved value; the moved-from counter is back at 0
  // and gives only stale tickets until it advances.
  Generation(Generation&& other) noexcept = default;
  Generation& operator=(Generation&& other) noexcept = default;
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  std::int64_t value() const;

  // Starts a new run: every ticket taken before is stale from now on.
  void advance();

  // A ticket for the current run.
  GenerationTicket ticket() const;

 private:
  friend class GenerationTicket;
  void ensureCounter();

  std::shared_ptr<std::atomic<std::int64_t>> counter_;
};

// Proof that work was begun for one run of a record. A default ticket is
// never current.
class GenerationTicket {
 public:
  GenerationTicket() = default;

  // The record still exists and has not started another run since.
  bool isCurrent() const;

  // The run the ticket was taken for.
  std::int64_t value() const { return value_; }

  // The ticket was taken from this record's counter (of any run), even
  // when the record it came from is gone and another took its place.
  bool isFor(const Generation& generation) const;

 private:
  friend class Generation;
  GenerationTicket(std::weak_ptr<const std::atomic<std::int64_t>> counter, std::int64_t value)
      : counter_(std::move(counter)), value_(value) {}

  std::weak_ptr<const std::atomic<std::int64_t>> counter_;
  std::int64_t value_ = 0;
};

// `fn(owner, args...)` while the owner lives; nothing once it is gone. The
// owner is held strongly only while `fn` runs.
template <typename Owner, typename Fn>
auto whileAlive(std::weak_ptr<Owner> owner, Fn fn) {
  return [owner = std::move(owner), fn = std::move(fn)](auto&&... args) mutable {
    if (std::shared_ptr<Owner> alive = owner.lock()) {
      fn(*alive, std::forward<decltype(args)>(args)...);
    }
  };
}

// `fn(args...)` while the ticket is current; nothing once its run is over.
template <typename Fn>
auto whileCurrent(GenerationTicket ticket, Fn fn) {
  return [ticket = std::move(ticket), fn = std::move(fn)](auto&&... args) mutable {
    if (ticket.isCurrent()) fn(std::forward<decltype(args)>(args)...);
  };
}

// Both guards: `fn(owner, args...)` while the owner lives and the ticket is
// current.
template <typename Owner, typename Fn>
auto whileCurrent(std::weak_ptr<Owner> owner, GenerationTicket ticket, Fn fn) {
  return [owner = std::move(owner), ticket = std::move(ticket),
          fn = std::move(fn)](auto&&... args) mutable {
    std::shared_ptr<Owner> alive = owner.lock();
    if (alive && ticket.isCurrent()) fn(*alive, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace pelorin
