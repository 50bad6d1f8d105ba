// Switches one link's IPv6 off and on as a running exit does, with the
// service's own Linux network settings: notes what the link's IPv6 holds,
// turns it off, waits, turns it on again (asking NetworkManager to re-apply
// the link where an nmcli is given) and puts back what is still missing. It
// prints the note as the ledger keeps it, then every line of the service's
// log. For checks against real network managers in a booted container,
// run in the container's network namespace (testlab/resolved/
// check-ipv6-set-ups.sh).
//
//   pelorin-lab-ipv6-switch LINK [--nmcli PATH] [--off-seconds SECONDS]

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "core/json/json_text.h"
#include "core/json/json_writer.h"
#include "platform-linux/network/linux_network_settings.h"
#include "platform-linux/process/posix_command_runner.h"

int main(int argc, char** argv) {
  using namespace pelorin;
  if (argc < 2) {
    std::cerr << "usage: pelorin-lab-ipv6-switch LINK [--nmcli PATH] [--off-seconds SECONDS]\n";
    return 2;
  }
  const std::string link = argv[1];
  LinuxTools tools = LinuxTools::defaults();
  tools.nmcli.reset();
  double offSeconds = 2;
  for (int index = 2; index + 1 < argc; index += 2) {
    const std::string option = argv[index];
    if (option == "--nmcli") {
      tools.nmcli = argv[index + 1];
    } else if (option == "--off-seconds") {
      offSeconds = std::atof(argv[index + 1]);
    } else {
      std::cerr << "pelorin-lab-ipv6-switch: unknown option " << option << "\n";
      return 2;
    }
  }
  LinuxNetworkSettings settings(
      LinuxInterfaceClassifier{"/sys/class/net", {link}}, std::make_shared<ProcSysctl>(),
      "/proc/sys/net/ipv6/conf", std::make_shared<PosixCommandRunner>(), tools,
      [](const std::string& line) { std::cout << "log: " << line << "\n"; });
  const std::optional<IPv6LinkSetUp> setUp = settings.ipv6SetUp(link);
  if (!setUp) {
    std::cerr << "pelorin-lab-ipv6-switch: the set-up of " << link << " cannot be read\n";
    return 1;
  }
  std::cout << "noted: " << writeCompactJSON(setUp->toJSON(JSONDates::secondsSince1970)) << "\n";
  if (!settings.setIPv6(link, IPv6Setting::off())) return 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(offSeconds));
  if (!settings.setIPv6(link, IPv6Setting::automatic())) return 1;
  settings.putBackIPv6SetUp(link, *setUp);
  return 0;
}
