/*
 * Starts radvd inside a network namespace with a configuration written for one interface and
 * prefix, and reads back what it logs. The configuration, pid file and log share one temporary
 * folder, so nothing lands in the system's own radvd paths.
 */
#include "testlab/router_advertiser.h"

#include <fstream>

#include "testlab/test_files.h"

namespace pelorin::testlab {

namespace {

BackgroundProgram startRadvd(const NetworkNamespace& space, const std::string& interface,
                             const std::string& prefix, const TempDirectory& folder) {
  // A router forwards: without it radvd still advertises, but says the
  // router is none.
  space.execOrThrow({"sysctl", "-qw", "net.ipv6.conf.all.forwarding=1"});
  const std::string configuration = folder.file("radvd.conf");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before radvd opens it. The minimum interval may be at most three quarters of the maximum: 0.75
  // * 4 = 3.
  std::ofstream(configuration) << "interface " << interface << " {\n"
                               << "  AdvSendAdvert on;\n"
                               << "  MinRtrAdvInterval 3;\n"
                               << "  MaxRtrAdvInterval 4;\n"
                               << "  prefix " << prefix << " {\n"
                               << "    AdvOnLink on;\n"
                               << "    AdvAutonomous on;\n"
                               << "    AdvValidLifetime 600;\n"
                               << "    AdvPreferredLifetime 300;\n"
                               << "  };\n"
                               << "};\n";
  return BackgroundProgram(
      {"ip", "netns", "exec", space.name(), "radvd", "--nodaemon", "--config", configuration,
       "--pidfile", folder.file("radvd.pid"), "--logmethod", "stderr"},
      folder.file("radvd.log"));
}

}  // namespace

// startRadvd() uses folder_ while radvd_ is being built, so folder_ must stay declared before
// radvd_.
RouterAdvertiser::RouterAdvertiser(const NetworkNamespace& space, const std::string& interface,
                                   const std::string& prefix)
    : radvd_(startRadvd(space, interface, prefix, folder_)) {}

std::string RouterAdvertiser::log() const {
  return readWholeFile(folder_.file("radvd.log"));
}

}  // namespace pelorin::testlab
