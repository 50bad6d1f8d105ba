#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/command_running.h"
#include "platform-linux/network/linux_tools.h"

namespace pelorin {

// The clock of every interval of the resolved client and the DNS stack
// probe: monotonic, so that a wall-clock step backwards freezes nothing.
using SteadyTimeSource = std::function<std::chrono::steady_clock::time_point()>;

// One DNS server word as resolvectl prints it.
struct ResolvedServer {
  std::string text;
  // Four dot-separated pieces of one to three digits ("1.1.1.1"); a port,
  // a "#name", a "%interface" or an IPv6 address is not plain.
  bool isPlainIPv4 = false;

  static ResolvedServer fromText(std::string text);
  friend bool operator==(const ResolvedServer&, const ResolvedServer&) = default;
};

// "Link 3 (wg0): values". The name is the interface's as the kernel gives
// it, ")" and "(" and all: "Link 5 (x)y): values" is the link "x)y".
struct ResolvedLinkLine {
  std::int64_t index = 0;
  std::string name;
  std::string rest;

  static std::optional<ResolvedLinkLine> parse(std::string_view line);
  // A `resolvectl status` section's first line, "Link 3 (wg0)": no colon,
  // no values; the name runs to the line's last ")".
  static std::optional<ResolvedLinkLine> parseHeader(std::string_view line);
  friend bool operator==(const ResolvedLinkLine&, const ResolvedLinkLine&) = default;
};

// systemd-resolved's per-link DNS servers, domains ("~" kept) and
// default-route flags.
struct ResolvedSnapshot {
  std::map<std::string, std::vector<ResolvedServer>> dns;
  std::map<std::string, std::vector<std::string>> domains;
  // The flag as resolved reports it: the one set on the link, or, while
  // nobody has set one, the one it derives (see `derivedDefaultRoute`).
  std::map<std::string, bool> defaultRoute;
  // Whether the link has a unicast DNS scope ("DNS" among its "Current
  // Scopes"): servers on a link with a routable address.
  std::map<std::string, bool> dnsScope;

  // A link is known to systemd-resolved when "dns" lists it.
  bool knows(const std::string& link) const { return dns.count(link) != 0; }
  std::vector<std::string> serverTexts(const std::string& link) const;
  // The flag resolved gives a link that nobody set one on: on when it has a
  // DNS scope and no routing-only domain ("~x"), unless "~." is among them.
  static bool derivedDefaultRoute(bool dnsScope, const std::vector<std::string>& domains);
  // Whether a routing-only domain other than "~." turns a derived flag off.
  static bool routesOnly(const std::vector<std::string>& domains);

  friend bool operator==(const ResolvedSnapshot&, const ResolvedSnapshot&) = default;
};

// The one road to systemd-resolved's per-link settings: runs resolvectl,
// reads every link's servers, domains and flag in one `resolvectl status`,
// caches that snapshot until something is changed (a write it can follow
// for sure keeps it: a link's servers, domains or flag, where a flag
// resolved may derive comes out the same), retries a
// change for a link resolved does not know yet ("not known") twice, logs a
// repeating failure once, and starts no resolvectl for 30 s after a run
// that did not answer in time. Safe on several threads; the lock is never
// held while resolvectl runs.
class ResolvedClient {
 public:
  using Log = std::function<void(const std::string&)>;
  using Pause = std::function<void(double seconds)>;

  static constexpr double kReadTimeLimit = 5;
  static constexpr double kWriteTimeLimit = 10;
  static constexpr std::chrono::seconds kBackOff{30};
  static constexpr double kRetryPause = 0.15;

  ResolvedClient(std::shared_ptr<CommandRunning> commands, LinuxTools tools, Log log,
                 SteadyTimeSource clock = std::chrono::steady_clock::now, Pause pause = sleepFor);

  // The cached snapshot or a fresh one; none when a read failed.
  std::optional<ResolvedSnapshot> snapshot();
  // Reads resolved's settings now, whatever is cached or held, and keeps
  // the reading: what a caller checks its writes against.
  std::optional<ResolvedSnapshot> readBack();
  // Outside a held pass the next snapshot is read fresh; inside one, a
  // snapshot read in the pass stays until a write.
  void dropSnapshot();
  // Starts (`true`) or ends a pass whose snapshot, once read, serves every
  // reader of the pass until a write drops it; both drop the cached one. A
  // pass started inside another is part of it: only the outer one's start
  // and end drop the snapshot.
  void holdForPass(bool held);
  // Inside a held pass with no reading yet: starts the reading in the
  // background, so that it runs beside what the caller does meanwhile; the
  // pass's first `snapshot` takes it (waiting for it), unless something was
  // written since it started, which has resolved read again.
  void readAhead();
  // Outside the caller's queue, before a pass: reads the snapshot now, for
  // the next pass that takes it (`usePassReading`).
  void readForPass();
  // Inside a held pass with no snapshot yet: the reading `readForPass` took
  // becomes the pass's snapshot, unless something was written since it
  // started. A reading no pass takes goes at the end of the outer hold.
  void usePassReading();

  // Empties resolved's caches ("flush-caches"; a failure is not reported).
  // While flushes are held the flush waits for the hold's end, where one
  // run stands for every flush asked for meanwhile.
  void flushCaches();
  // Starts (`true`) or ends a hold of the flushes; a hold inside another is
  // part of it, and only the outer one's end flushes.
  void holdFlushes(bool held);

  // Runs resolvectl with exactly these arguments; none on success, else
  // the user-facing reason.
  std::optional<std::string> write(const std::vector<std::string>& arguments);
  // Writes that do not depend on each other, started side by side and
  // awaited together; each answers as `write` would, in the given order.
  // The snapshot follows them only when every one of them succeeded and
  // each changed what it can tell.
  std::vector<std::optional<std::string>> writeSideBySide(
      const std::vector<std::vector<std::string>>& writes);
  // "dns <link> <servers>" / "domain <link> <domains>"; an empty list is
  // passed as one empty argument, which clears the link's list.
  std::optional<std::string> setDNS(const std::string& link,
                                    const std::vector<std::string>& servers);
  std::optional<std::string> setDomains(const std::string& link,
                                        const std::vector<std::string>& domains);

  // The link lines of resolvectl's output, continuation lines (starting
  // with a space or a tab) joined to their "Link " line.
  static std::vector<ResolvedLinkLine> parseLinkLines(std::string_view text);
  // Link name -> the words after its colon; a later line replaces an earlier.
  static std::map<std::string, std::vector<std::string>> parseLinkWords(std::string_view text);

  // The snapshot `resolvectl status` prints: a "Link N (name)" section per
  // link with right-aligned "Label: values" rows (values wrapped onto lines
  // of their own), "DNS Servers" and "DNS Domain" left out when empty, and
  // the flag as "+DefaultRoute" or "-DefaultRoute" among the "Protocols".
  // Every link's section makes it known; the "Global" section is no link.
  static ResolvedSnapshot parseStatus(std::string_view text);

  static void sleepFor(double seconds);

 private:
  std::optional<std::string> read(const std::string& subcommand);
  std::optional<std::string> setLinkValues(const std::string& verb, const std::string& link,
                                           const std::vector<std::string>& values);
  // The snapshot after successful runs of these writes; false when they
  // changed what the snapshot cannot follow. `flagsWritten` names the links
  // whose flag was written since the snapshot was read (resolved keeps a
  // flag written until a revert): their flag no longer follows servers and
  // domains.
  static bool noteWritten(ResolvedSnapshot& snapshot, std::set<std::string>& flagsWritten,
                          const std::vector<std::vector<std::string>>& writes);
  // What a finished run of these arguments comes to: runs it again while
  // resolved does not know the link yet, logs a failure; none on success.
  std::optional<std::string> settleWrite(const std::vector<std::string>& arguments,
                                         CommandResult result, bool& succeeded);
  bool backingOff();
  void enterBackOff();
  void noteFailure(const std::string& key, const std::string& message);
  void noteSuccess(const std::string& key);

  std::shared_ptr<CommandRunning> commands_;
  LinuxTools tools_;
  Log log_;
  SteadyTimeSource clock_;
  Pause pause_;

  std::mutex lock_;
  std::optional<std::chrono::steady_clock::time_point> unresponsiveUntil_;
  std::optional<ResolvedSnapshot> cached_;
  // The links whose flag this client wrote since `cached_` was read.
  std::set<std::string> flagsWritten_;
  int held_ = 0;
  int flushesHeld_ = 0;
  bool flushOwed_ = false;
  std::uint64_t writes_ = 0;
  std::map<std::string, std::string> lastFailures_;
  // The reading started ahead, and `writes_` when it started; last, so that
  // it ends before the members it uses go.
  std::uint64_t aheadWrites_ = 0;
  // The snapshot `readForPass` took, and `writes_` when it started.
  std::optional<std::pair<ResolvedSnapshot, std::uint64_t>> forPass_;
  std::future<std::optional<std::string>> ahead_;
};

}  // namespace pelorin
