#pragma once

// Whether anything leaves the computer past the exit from the moment its
// enable is taken, start after start, as the routed lab's wire shows it:
// what the exit's lab tests, plain and masked, share.
//
// captureExitStarts makes ten starts with the exit's key and one that ends
// early (no key yet), each switched on as the user's switch asks for it (a
// SetEnabled request handed to the engine) and switched off again after it
// settled. Before each, the client's link gets IPv6 of its own again (its
// static addresses do not outlive the exit's switch) and traffic for the
// internet flows in both families all along (a ping every 4.5 ms in each).
// tcpdump on the router's end of the client's link sees every frame the
// client sends: IPv4 from its address, IPv6 from its link.
//
// A start's window runs from the moment the kernel had taken its enable's
// block (TimedExitBlocking notes when the call came back) until it had
// settled (connected, or waiting for its key) and run 300 ms more. Every
// frame of a window that is outside the tunnel counts against its start,
// and a start must have none. Outside the tunnel is every such frame except
// - those to the exit server's address (the profile's endpoint): the
//   tunnel's own datagrams, which the block lets through by design. With
//   masking they are the relay's: it sends from an outward socket of its own
//   on the physical link, bound to it, from the client's address to that
//   same address and port (a rebind changes only its source port), and
//   WireGuard itself talks to the relay on 127.0.0.1, which no wire sees.
//   The start's test of the path to the server goes there as well;
// - those to the router (the link's gateway), which the block lets through
//   by design: the router is on the link, whose subnet route stands before
//   the block's halves, and the start asks it (the network's DNS) for the
//   server;
// - ARP, which is no IP traffic, and IPv6's own talk on the link
//   (stayOnTheLink), which switching IPv6 off sends.
// A frame sent while the request was still on its way to the engine (after
// the hand-over, before its block stood) can leave: those are counted
// apart, and each start prints how long its block took.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config/exit_profile.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/tunnel_engine.h"
#include "platform-linux/routes/kernel_exit_blocking.h"
#include "testlab/lab_process.h"
#include "testlab/namespace_worker.h"
#include "testlab/packet_capture.h"
#include "testlab/routed_lab.h"

namespace pelorin::testlab {

// The kernel's exit block at once through netlink, noting when each of its
// calls came back: from then on the block stands.
class TimedExitBlocking final : public KernelExitBlocking {
 public:
  std::optional<std::string> raise() override;
  std::optional<std::string> liftIPv6() override;
  std::optional<std::string> lift() override;

  // The first raise (or lift of IPv6's halves or of all four) that came
  // back after `after`.
  std::optional<std::chrono::system_clock::time_point> raisedAfter(
      std::chrono::system_clock::time_point after) const;
  std::optional<std::chrono::system_clock::time_point> liftedAfter(
      std::chrono::system_clock::time_point after) const;

 private:
  using Times = std::vector<std::chrono::system_clock::time_point>;
  void note(Times& times);
  std::optional<std::chrono::system_clock::time_point> firstAfter(
      const Times& times, std::chrono::system_clock::time_point after) const;

  NetlinkExitBlocking real_;
  mutable std::mutex lock_;
  Times raised_;
  Times lifted_;
};

// The time of day of a captured line ("HH:MM:SS.micro"), or of a moment in
// local time as tcpdump prints it, in seconds.
double secondsOfDay(const std::string& line);
double secondsOfDay(std::chrono::system_clock::time_point at);

// IPv6's own talk on the link (neighbour discovery and multicast listener
// reports, to link-scope addresses) stays on the link, as ARP does, and
// never reaches the internet; switching IPv6 off on the link sends some.
bool stayOnTheLink(const CapturedPacket& packet);

// IPv6 on the client's link as a home network gives it: an address, the
// router's beside it and a default route through the router. Again after
// the exit's switch took the client's away, too.
void giveClientIPv6(RoutedLab& lab, NamespaceWorker& client);
// What the client sends on its link, as a capture filter: IPv4 from its
// address, IPv6 from its link (its own and its link-local address).
std::string fromClient(NamespaceWorker& client);
// Traffic for the internet over IPv6: a ping every `interval` seconds.
BackgroundProgram ipv6Traffic(NamespaceWorker& client, const char* interval = "0.1");

// The lab an exit starts in, for captureExitStarts.
struct ExitStartLab {
  RoutedLab& lab;
  NamespaceWorker& client;  // the engine's thread, in the client's namespace
  VirtualWorkQueue& queue;  // the engine's
  TunnelEngine& engine;
  const TimedExitBlocking& blocking;  // the engine's route manager's
  // The exit, switched on as it is; its endpoint is the exit server's
  // address (an address, not a name).
  ExitProfile profile;
  std::string clientKey;    // the exit's key, for the starts with it
  std::string exitLogPath;  // the exit's log, shown when a start fails
  // Anything more the lab checks of each start, given the moment its enable
  // was handed over and the moment its block stood; nothing when empty.
  std::function<void(std::chrono::system_clock::time_point sent,
                     std::chrono::system_clock::time_point blocked)>
      checkStart;
};

// The starts captureExitStarts makes: ten with the key, one without.
inline constexpr std::size_t exitStartCount = 11;

// What captureExitStarts counted.
struct ExitStartFigures {
  // Per start: its frames outside the tunnel (see above); one entry for
  // each start made, the one without key last.
  std::vector<std::size_t> outside;
  // Frames outside the tunnel while an enable was on its way to the engine.
  std::size_t onTheWay = 0;
  // Frames to the exit server within the starts' windows.
  std::size_t toServer = 0;
};

// Runs the starts and counts (see above); a failed start is a fatal
// failure (call it with ASSERT_NO_FATAL_FAILURE), every frame outside the
// tunnel a failure naming it. Prints each start's time to its block and the
// figures. The exit is off before and after.
void captureExitStarts(const ExitStartLab& lab, ExitStartFigures& figures);

}  // namespace pelorin::testlab
