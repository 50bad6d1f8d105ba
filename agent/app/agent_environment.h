#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::AgentEnvironment {

using Variables = std::map<std::string, std::string>;

// The environment of the agent's children (secret-tool, the web page
// opener, ssh): the desktop session's variables and LC_* that are not
// empty, a PATH of the agent's own absolute entries and then the standard
// ones (each once), and LANG "C.UTF-8" when neither LANG nor LC_ALL is set.
Variables forChildren(const Variables& environment);

// What names this computer to the gateway-slot service: the first of the
// machine's product and board names that is not empty, shorter than 61
// characters and no placeholder; else "Linux". `read` gives a file's text,
// empty when it cannot be read.
std::string machineModel(const std::function<std::string(const std::string& path)>& read);
std::string machineModel();

// One message on standard error: "pelorin-agent: " + text + "\n" in one
// write; a failed write is dropped.
void log(std::string_view text);

}  // namespace pelorin::AgentEnvironment
