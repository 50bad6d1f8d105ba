#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelorin {

// Environment variables of a child: name to value.
using EnvironmentVariables = std::map<std::string, std::string>;

// How to start a long-running child.
struct LaunchRequest {
  std::string executable;                    // absolute path; never searched in PATH
  std::vector<std::string> arguments;        // without the program itself
  EnvironmentVariables environment;          // laid over the standard child environment
  std::optional<std::string> standardInput;  // bytes fed to the child after it starts
  // The child ends when its standard input closes: the input stays open
  // after `standardInput` is written, and closing it stops the child.
  bool stopsOnInputClose = false;

  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

}  // namespace pelorin
