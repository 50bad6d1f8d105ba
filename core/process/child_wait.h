#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Waiting for children and reaping them. A child is signalled only while it
// has not been reaped: the waits here never reap, so the pid stays the
// child's until `reap`.
namespace pelorin::ChildWait {

// A deadline `seconds` from now on the monotonic clock; NaN and negative
// values count as 0, absurdly long ones are capped.
std::chrono::steady_clock::time_point deadlineAfter(double seconds);

// Whether the child has ended (it is not reaped). A pid that is no child
// of this process (any more) counts as ended.
bool hasEnded(std::int32_t pid);

// Waits at most `seconds` for the child's end, asking every 20 ms; never
// reaps. Yes when it ended.
bool waitForEnd(std::int32_t pid, double seconds);

// Waits as long as it takes for the child's end; never reaps.
void waitForEnd(std::int32_t pid);

// Reaps the child: its exit code (0-255), the number of the signal that
// ended it, or -1 when waitpid fails.
std::int32_t reap(std::int32_t pid);

// Reaps the child once it ends, on a detached thread named
// "pelorin.process-reap", so that no zombie is left behind.
void reapLater(std::int32_t pid);

// A bounded wait for a child's end: pid and seconds, yes when it ended.
using BoundedWait = std::function<bool(std::int32_t pid, double seconds)>;

// Ends a child that overran its time limit: SIGTERM, up to 2 s for it to
// end, then SIGKILL and up to 2 s more. Yes when it has ended (unreaped).
bool stopOverrunning(std::int32_t pid, const BoundedWait& wait);

}  // namespace pelorin::ChildWait
