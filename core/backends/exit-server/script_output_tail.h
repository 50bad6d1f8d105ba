#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/backends/exit-server/wireguard_server_script.h"

namespace pelorin {

// What is shown while an exit-server setup script runs: the end of its
// output, within fixed bounds, and the latest stage it announced. The SSH
// runner appends output pieces from its own thread while the agent reads
// snapshots; each call is atomic as a whole.
class ScriptOutputTail {
 public:
  static constexpr std::size_t kLimit = 16384;            // bytes of the tail
  static constexpr std::size_t kPartialLineLimit = 1024;  // characters
  // Bytes the kept partial line may grow to before it is cut back.
  static constexpr std::size_t kPartialLineSlack = 8 * kPartialLineLimit;

  struct Snapshot {
    // The announced stage; `connect` once anything visible has arrived
    // before the first announcement; none while the output is blank.
    std::optional<WireGuardServerScript::Stage> stage;
    // The last kLimit bytes of the output at most, starting on a whole
    // character; bytes that are not UTF-8 read as U+FFFD.
    std::string text;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  // Folds a piece of output (UTF-8, possibly ending inside a line) into the
  // tail. Stage lines count once their line break has arrived.
  void append(std::string_view piece);

  Snapshot snapshot() const;

  // The output after the last line break, for tests.
  std::string partialLine() const;

 private:
  mutable std::mutex lock_;
  std::string tail_;
  std::string partialLine_;
  std::optional<WireGuardServerScript::Stage> marker_;
  bool sawText_ = false;
};

}  // namespace pelorin
