/*
 * Checks tickets and the guards built on them, first alone and then with callbacks that come back
 * late through a virtual queue. The first tests move, advance and destroy Generation records and
 * ask old tickets about them. The later ones use a small engine whose retry and probe are wrapped
 * in whileCurrent, and end its run or its life while both are still under way.
 */
#include "core/dispatch/generation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/dispatch/virtual_work_queue.h"

namespace pelorin::generation_test {
namespace {

// isFor compares counters and ignores the run, so the ticket still matches after an advance. A
// move carries the counter along: the new record matches and the moved-from one, left without a
// counter, does not.
TEST(GenerationTest, ATicketIsForItsOwnRecordOnlyWhateverItsRun) {
  auto generation = std::make_unique<Generation>();
  GenerationTicket ticket = generation->ticket();
  generation->advance();
  EXPECT_TRUE(ticket.isFor(*generation));
  Generation moved = std::move(*generation);
  EXPECT_TRUE(ticket.isFor(moved));
  EXPECT_FALSE(ticket.isFor(*generation));
  Generation other;
  EXPECT_FALSE(ticket.isFor(other));
  EXPECT_FALSE(GenerationTicket().isFor(other));
  // A record made where a gone one was is not the gone one.
  auto first = std::make_unique<Generation>();
  // This ticket's weak pointer keeps the old control block allocated, so the second record's
  // counter cannot take its address, even if the record itself lands where the first one was.
  GenerationTicket ofFirst = first->ticket();
  first.reset();
  auto second = std::make_unique<Generation>();
  EXPECT_FALSE(ofFirst.isFor(*second));
}

// Follows one counter through an advance, a move and its destruction; a ticket has to go stale at
// the first and the last of these, but not at the move.
TEST(GenerationTest, TicketsGoStaleWhenTheRecordMovesOnOrGoes) {
  auto generation = std::make_unique<Generation>();
  EXPECT_EQ(generation->value(), 0);
  GenerationTicket first = generation->ticket();
  EXPECT_TRUE(first.isCurrent());

  generation->advance();
  EXPECT_EQ(generation->value(), 1);
  EXPECT_FALSE(first.isCurrent());
  GenerationTicket second = generation->ticket();
  EXPECT_EQ(second.value(), 1);
  EXPECT_TRUE(second.isCurrent());

  // Tickets follow the record when it moves.
  Generation moved = std::move(*generation);
  EXPECT_TRUE(second.isCurrent());
  // The moved-from record has no counter, so it hands out a default ticket.
  EXPECT_FALSE(generation->ticket().isCurrent());

  // A record made again counts from 0, yet takes no old ticket for its own.
  Generation recreated;
  // The temporary record dies at the end of this statement. Its ticket and the new record both say
  // 0, so the number alone could not tell them apart; the expired counter does.
  GenerationTicket ofOld = Generation().ticket();
  EXPECT_EQ(ofOld.value(), recreated.value());
  EXPECT_FALSE(ofOld.isCurrent());

  // This destroys only the moved-from shell. The counter now belongs to `moved`, so the second
  // ticket stays current until that record's contents go too.
  generation.reset();
  EXPECT_TRUE(second.isCurrent());
  { Generation gone = std::move(moved); }
  EXPECT_FALSE(second.isCurrent());
  EXPECT_FALSE(GenerationTicket().isCurrent());
}

// Builds the three guards on one owner, changes the owner, then calls them. After an advance
// whileAlive still runs, since it looks at no ticket. Once the owner is gone even the guard that
// has only a ticket stays silent, because the owner's Generation went with it.
TEST(GenerationTest, GuardsRunOnlyWhileOwnerLivesAndTicketIsCurrent) {
  struct Owner {
    Generation generation;
    int calls = 0;
  };
  struct Case {
    const char* name;
    bool advance;
    bool dropOwner;
    bool expectRun;
  };
  for (const Case& c : {Case{"current", false, false, true}, Case{"movedOn", true, false, false},
                        Case{"ownerGone", false, true, false}}) {
    SCOPED_TRACE(c.name);
    auto owner = std::make_shared<Owner>();
    // Stays at -1 unless the guarded function runs and receives the 7 passed below.
    int observed = -1;
    auto guarded = whileCurrent(std::weak_ptr<Owner>(owner), owner->generation.ticket(),
                                [&](Owner& alive, int value) {
                                  ++alive.calls;
                                  observed = value;
                                });
    bool aliveRan = false;
    auto aliveOnly = whileAlive(std::weak_ptr<Owner>(owner), [&](Owner&) { aliveRan = true; });
    int ticketRuns = 0;
    auto ticketOnly = whileCurrent(owner->generation.ticket(), [&] { ++ticketRuns; });

    if (c.advance) owner->generation.advance();
    if (c.dropOwner) owner.reset();
    guarded(7);
    aliveOnly();
    ticketOnly();
    EXPECT_EQ(observed, c.expectRun ? 7 : -1);
    EXPECT_EQ(aliveRan, !c.dropOwner);
    EXPECT_EQ(ticketRuns, c.expectRun ? 1 : 0);
  }
}

// A session-like record inside an owner, with the late callbacks the engine
// meets: a retry scheduled before a restart, and a probe that returns after
// one.
struct Session {
  Generation generation;
  std::optional<int> probeResult;
  int retries = 0;
};

// Must be owned by a shared_ptr: otherwise weak_from_this is empty and the guards run nothing. The
// callbacks capture no engine pointer and reach it through the reference the guard hands them.
struct Engine : std::enable_shared_from_this<Engine> {
  explicit Engine(WorkQueue& queue) : queue(queue) {}

  void scheduleRetry() {
    queue.postDelayed(Seconds(30), whileCurrent(weak_from_this(), session.generation.ticket(),
                                                [](Engine& engine) {
                                                  ++*engine.callbacks;
                                                  ++engine.session.retries;
                                                }));
  }
  void startProbe(int answer) {
    // The job captures only its answer, by value, so it can run without the engine; only the
    // result handler needs it.
    queue.runInBackground(
        [answer] { return answer; },
        whileCurrent(weak_from_this(), session.generation.ticket(), [](Engine& engine, int result) {
          ++*engine.callbacks;
          engine.session.probeResult = result;
        }));
  }

  WorkQueue& queue;
  Session session;
  // Outlives the engine, so a test can see that nothing ran after it went.
  std::shared_ptr<int> callbacks = std::make_shared<int>(0);
};

TEST(GenerationTest, LateCallbacksOfAnOlderGenerationDoNothing) {
  VirtualWorkQueue queue;
  auto engine = std::make_shared<Engine>(queue);
  queue.post([&] {
    engine->scheduleRetry();
    engine->startProbe(1);
    // Both tickets carry run 0 and the counter is now 1, so the retry due at 30 seconds and the
    // probe's result are both ignored.
    engine->session.generation.advance();  // restarted before either came back
  });
  queue.advance(Seconds(60));
  EXPECT_EQ(engine->session.retries, 0);
  EXPECT_FALSE(engine->session.probeResult);

  // The same calls again, now with tickets of the current run. One retry in the end, not two,
  // shows that the first never counted.
  queue.post([&] {
    engine->scheduleRetry();
    engine->startProbe(2);
  });
  queue.advance(Seconds(60));
  EXPECT_EQ(engine->session.retries, 1);
  EXPECT_EQ(engine->session.probeResult, 2);
}

TEST(GenerationTest, CallbacksWhoseOwnerIsGoneDoNothing) {
  VirtualWorkQueue queue;
  auto engine = std::make_shared<Engine>(queue);
  // A second holder of the count, to be read after the engine is destroyed.
  std::shared_ptr<int> callbacks = engine->callbacks;
  std::weak_ptr<Engine> watch = engine;
  int ticks = 0;
  RepeatingTimer timer =
      queue.repeating(Seconds(5), Seconds(5), whileAlive(watch, [&](Engine&) { ++ticks; }));
  queue.advance(Seconds(5));
  EXPECT_EQ(ticks, 1);

  // A retry and a probe in flight when the owner goes.
  queue.post([&] {
    engine->scheduleRetry();
    engine->startProbe(3);
    // Drops the only strong reference, so the engine is destroyed inside this block, with the
    // retry and the probe still queued.
    engine.reset();
  });
  queue.advance(Seconds(60));
  EXPECT_TRUE(watch.expired()) << "queued callbacks hold the owner weakly";
  // The timer itself goes on: from 5 to 65 seconds twelve more fires come due, and the guard turns
  // each into nothing.
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(*callbacks, 0);
}

}  // namespace
}  // namespace pelorin::generation_test
