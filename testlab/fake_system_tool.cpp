/*
 * Installs a Python script under a real tool's name in a temporary directory and exchanges data
 * with it through files there. The rules file takes scripted answers, the state file holds the
 * tool's world, and the invocations file gives back one JSON object per line for each recorded
 * run. Nothing from these files is kept in memory: each call reads or rewrites them, which is why
 * even the setters are const.
 */
#include "testlab/fake_system_tool.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform-linux/process/posix_command_runner.h"
#include "testlab/test_files.h"

#ifndef PELORIN_FAKE_SYSTEM_TOOL
#error "PELORIN_FAKE_SYSTEM_TOOL must name testlab/fakes/fake_system_tool.py"
#endif

namespace pelorin::testlab {

FakeSystemTool::FakeSystemTool(const std::string& tool) : tool_(tool) {
  // An unsupported name throws before anything is copied, since the name also becomes the
  // program's file name.
  if (tool != "resolvectl" && tool != "nmcli" && tool != "secret-tool")
    throw std::invalid_argument("no fake for " + tool);
  std::filesystem::copy_file(PELORIN_FAKE_SYSTEM_TOOL, path());
  // The copy has to be executable whatever mode the script has in the source tree.
  std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
  // Valid empty documents come first, because answer() parses the rules and appends to them, and
  // state() may be read before setState().
  writeWholeFile(directory_.file("rules.json"), "[]");
  writeWholeFile(directory_.file("state.json"), "{}");
}

std::string FakeSystemTool::path() const {
  return directory_.file(tool_);
}

void FakeSystemTool::setState(const JSONValue& state) const {
  writeWholeFile(directory_.file("state.json"), state.dump(1));
}

JSONValue FakeSystemTool::state() const {
  return JSONValue::parse(readWholeFile(directory_.file("state.json")));
}

void FakeSystemTool::answer(const std::vector<std::string>& prefix, int status,
                            const std::string& output, const std::string& errorOutput, int times,
                            double sleepSeconds) const {
  // The list is read, extended and written back, so a new rule lands after the earlier ones.
  JSONValue rules = JSONValue::parse(readWholeFile(directory_.file("rules.json")));
  rules.push_back({{"args", prefix},
                   {"status", status},
                   {"stdout", output},
                   {"stderr", errorOutput},
                   {"times", times},
                   {"sleep", sleepSeconds}});
  writeWholeFile(directory_.file("rules.json"), rules.dump(1));
}

void FakeSystemTool::clearAnswers() const {
  writeWholeFile(directory_.file("rules.json"), "[]");
}

std::string FakeSystemTool::reading(const std::vector<std::string>& arguments) const {
  // The marker goes before the caller's arguments and tells the script that this run is a look.
  std::vector<std::string> withMarker{"--stand-in-reading"};
  withMarker.insert(withMarker.end(), arguments.begin(), arguments.end());
  const CommandResult result = PosixCommandRunner().run(path(), withMarker, 10);
  return result.status == 0 ? result.output : result.output + result.errorOutput;
}

std::optional<bool> FakeSystemTool::defaultRoute(const std::string& link) const {
  const std::string line = reading({"--no-pager", "default-route", link});
  // The size check keeps the subtraction from wrapping on short text. An error message ends in
  // neither suffix and so gives no value.
  if (line.size() > 5 && line.compare(line.size() - 5, 5, ": no\n") == 0) return false;
  if (line.size() > 6 && line.compare(line.size() - 6, 6, ": yes\n") == 0) return true;
  return std::nullopt;
}

std::vector<FakeSystemTool::Invocation> FakeSystemTool::invocations() const {
  std::vector<Invocation> runs;
  std::istringstream lines(readWholeFile(directory_.file("invocations.jsonl")));
  std::string line;
  while (std::getline(lines, line)) {
    const JSONValue run = JSONValue::parse(line);
    runs.push_back(
        {run.at("args").get<std::vector<std::string>>(), run.at("stdin").get<std::string>()});
  }
  return runs;
}

std::vector<std::string> FakeSystemTool::commandLines() const {
  std::vector<std::string> lines;
  for (const auto& run : invocations()) {
    std::string line;
    for (const auto& argument : run.arguments) {
      if (!line.empty()) line += ' ';
      // An empty argument stays visible: "domain", "eth0" and "" become "domain eth0 ''".
      line += argument.empty() ? "''" : argument;
    }
    lines.push_back(line);
  }
  return lines;
}

void FakeSystemTool::clearInvocations() const {
  std::filesystem::remove(directory_.file("invocations.jsonl"));
}

}  // namespace pelorin::testlab
