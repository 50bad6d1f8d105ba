#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// A fake resolvectl or nmcli (testlab/fakes/fake_system_tool.py) installed
// under the tool's name in a private directory, for machines where
// systemd-resolved and NetworkManager do not run. It answers as the real
// programs do from its state (their recorded answers, in
// testdata/real_resolvectl_nmcli.json, are replayed by its test), changes
// the state as the real commands would, records every run with its
// standard input, and follows scripted rules first (failures, hangs).
class FakeSystemTool {
 public:
  struct Invocation {
    std::vector<std::string> arguments;
    std::string input;
    friend bool operator==(const Invocation&, const Invocation&) = default;
  };

  // `tool` is "resolvectl" or "nmcli"; or "secret-tool", which answers
  // scripted runs only (every run of a test is scripted with `answer`).
  explicit FakeSystemTool(const std::string& tool);

  // The program's path, for LinuxTools.
  std::string path() const;

  // The tool's world. resolvectl: {"running": false (systemd-resolved is
  // not), "global": {"dns": [...], "domains": [...]}, "links": [{"index": 2,
  // "name": "eth0", "dns": [...], "domains": [...], "defaultRoute": true|false
  // (set) or null (never set: derived from the servers and domains),
  // "address": false (no routable address: no DNS scope), "notKnown": n
  // (writes answered "Link n not known"), "configured": {"dns", "domains",
  // "defaultRoute": what the network configuration gives the link, which
  // revert returns to; none: nothing}}]}. nmcli: {"running": false, "devices":
  // {"eth0": {"IP4.GATEWAY": "...", "IP4.DNS": [...], "managed": false (not
  // NetworkManager's: reapply fails), "path": n (its D-Bus number)}}}.
  void setState(const JSONValue& state) const;
  JSONValue state() const;

  // Answers runs whose arguments begin with `prefix` with this status and
  // output, `times` times (-1: always), after `sleepSeconds`.
  void answer(const std::vector<std::string>& prefix, int status, const std::string& output,
              const std::string& errorOutput = "", int times = -1, double sleepSeconds = 0) const;
  // Drops every scripted answer.
  void clearAnswers() const;

  // What the tool answers to these arguments from its world (standard
  // output; standard error after it when it fails), without recording the
  // run or following the scripted answers: a test's own look.
  std::string reading(const std::vector<std::string>& arguments) const;
  // The link's default-route flag as systemd-resolved reports it (the one
  // set, else the one it derives); none when it knows no such link.
  std::optional<bool> defaultRoute(const std::string& link) const;

  std::vector<Invocation> invocations() const;
  // Only the arguments, each run as one text joined with spaces.
  std::vector<std::string> commandLines() const;
  void clearInvocations() const;

 private:
  TempDirectory directory_;
  std::string tool_;
};

}  // namespace pelorin::testlab
