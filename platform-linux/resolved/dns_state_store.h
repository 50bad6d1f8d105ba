#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/json/json_value.h"
#include "core/platform/command_running.h"
#include "core/platform/dns_entry.h"
#include "core/platform/file_storing.h"
#include "core/store/damaged_file.h"
#include "platform-linux/network/linux_tools.h"
#include "platform-linux/resolved/resolved_client.h"

namespace pelorin {

// The record of every DNS change made through systemd-resolved, kept in
// "dns-state.json" so that a later run (also one started after a crash)
// can undo exactly what was changed.
struct DNSState {
  // One domain routed to a link.
  struct Split {
    enum class Mode : unsigned char { owned, shared };
    bool adopted = false;  // shared: the link carried the domain before
    std::string domain;
    std::string link;
    Mode mode = Mode::owned;
    std::string owner;  // "direct" or "profile <UUID>"
    std::vector<std::string> servers;

    friend bool operator==(const Split&, const Split&) = default;
  };
  // A physical link whose default-route flag the exit scope changed, with
  // the flag it had before (none when resolved reported none).
  struct Physical {
    std::optional<bool> defaultRoute;
    std::string link;

    friend bool operator==(const Physical&, const Physical&) = default;
  };
  // The exit's DNS scope; `link` is "" while only prepared.
  struct Exit {
    std::string link;
    std::vector<Physical> physical;
    std::vector<std::string> servers;

    friend bool operator==(const Exit&, const Exit&) = default;
  };

  std::optional<Exit> exit;
  std::vector<Split> split;
  std::int64_t version = 1;

  bool isEmpty() const { return !exit && split.empty(); }

  JSONValue toJSON() const;
  // Throws std::runtime_error for anything but a complete, well-typed state.
  static DNSState fromJSON(const JSONValue& json);

  friend bool operator==(const DNSState&, const DNSState&) = default;
};

// The DNS state shared by the exit DNS scoping and split DNS, saved at
// once after every change (pretty JSON, sorted keys, mode 0600; removed
// when nothing is recorded). A file that exists but cannot be read or
// decoded is the record of an earlier run: it is logged and set aside
// beside itself before the store starts empty, and when it cannot be set
// aside the store never writes over it.
class DNSStateStore {
 public:
  using Log = std::function<void(const std::string&)>;
  using Clock = std::function<TimePoint()>;
  static constexpr std::uint32_t kFileMode = 0600;

  static std::shared_ptr<DNSStateStore> load(std::shared_ptr<FileStoring> files, std::string path,
                                             Log log, Clock clock = now,
                                             TimeZone zone = TimeZone::local());

  DNSState state();
  std::optional<DNSState::Exit> exit();
  std::vector<DNSState::Split> splitEntries();
  // The first entry of the domain (exact text), or none.
  std::optional<DNSState::Split> split(const std::string& domain);
  // Changes the state and saves it, under one hold of the lock.
  void update(const std::function<void(DNSState&)>& change);
  void clearExit();

  // "direct" or "profile <UUID>"; none for any other text.
  static std::optional<ResolverFile::Owner> parseOwner(std::string_view text);
  static std::string ownerText(const ResolverFile::Owner& owner);

  const std::string& path() const { return path_; }

 private:
  DNSStateStore(std::shared_ptr<FileStoring> files, std::string path, Log log, Clock clock,
                TimeZone zone);
  void save();  // lock_ held

  std::shared_ptr<FileStoring> files_;
  std::string path_;
  Log log_;
  std::mutex lock_;
  GuardedDocumentFile guard_;  // never writes over a record it could not read
  DNSState state_;
};

enum class DNSStack : unsigned char {
  ready,        // resolvectl answers and resolv.conf names 127.0.0.53
  bypassed,     // resolvectl answers, applications ask other servers
  unavailable,  // resolvectl failed
};

// Whether systemd-resolved carries the system's DNS; the answer is kept
// for 30 s (monotonic clock).
class DNSStackProbe {
 public:
  using ReadResolvConf = std::function<std::optional<std::string>()>;
  static constexpr std::chrono::seconds kCacheTime{30};

  DNSStackProbe(std::shared_ptr<CommandRunning> commands, LinuxTools tools,
                ReadResolvConf readResolvConf = systemResolvConf,
                SteadyTimeSource clock = std::chrono::steady_clock::now);

  DNSStack stack();
  // The stack once resolvectl has just answered another reading: no run of
  // its own, only resolv.conf is read; cached as `stack` caches.
  DNSStack stackAfterAnswer();
  void forget();

  // `ready` when a "nameserver" line (space-separated) names 127.0.0.53.
  static DNSStack stackFromResolvConf(const std::optional<std::string>& text);
  // The file as UTF-8 text; none when it cannot be read.
  static std::optional<std::string> readResolvConf(const std::string& path);
  // "/etc/resolv.conf" read so.
  static std::optional<std::string> systemResolvConf() {
    return readResolvConf("/etc/resolv.conf");
  }

 private:
  std::shared_ptr<CommandRunning> commands_;
  LinuxTools tools_;
  ReadResolvConf readResolvConf_;
  SteadyTimeSource clock_;
  std::mutex lock_;
  std::optional<std::pair<DNSStack, std::chrono::steady_clock::time_point>> cached_;
};

}  // namespace pelorin
