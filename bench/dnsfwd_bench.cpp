// Runs one DNS forwarder with the daemon's timing until SIGTERM or SIGINT:
//
//   dnsfwd-bench --bind 127.0.0.3 --port 5300 --upstream 10.250.0.2 [--upstream-port 53]
//                [--interface pbv0] [--zone direct.test --direct-upstream 10.250.0.2
//                [--direct-interface pbv0]] [--allow-loopback]
//
// Prints its counters when it stops.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/dns/dns_forwarder.h"

namespace {

// Returns the exit code so that main can write `return usage(...)`: 2 for bad arguments, against 1
// for a forwarder that did not start.
int usage(const char* problem) {
  std::fprintf(stderr,
               "dnsfwd-bench: %s\nusage: dnsfwd-bench --bind ADDRESS --port PORT --upstream "
               "ADDRESS[,ADDRESS...] "
               "[--upstream-port PORT] [--interface NAME] [--zone NAME --direct-upstream ADDRESS "
               "[--direct-interface NAME]] [--allow-loopback]\n",
               problem);
  return 2;
}

// Splits at the commas and parses each piece. A bad piece clears `ok` and is left out; `ok` is
// never set to true here, so the caller must do that first. For "a,b" the pieces start at 0 and 2,
// and the loop ends when `start` becomes 4, past the size of 3.
std::vector<pelorin::IPv4Address> addresses(const std::string& text, bool& ok) {
  std::vector<pelorin::IPv4Address> result;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    auto address = pelorin::IPv4Address::parse(text.substr(start, comma - start));
    if (!address) ok = false;
    if (address) result.push_back(*address);
    start = comma + 1;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelorin;
  std::map<std::string, std::string> options;
  bool allowLoopback = false;
  for (int index = 1; index < argc; ++index) {
    std::string name = argv[index];
    if (name == "--allow-loopback") {
      allowLoopback = true;
      continue;
    }
    // An option other than --allow-loopback needs a value after it, so a name at the very end is
    // refused.
    if (!name.starts_with("--") || index + 1 >= argc) return usage(("unexpected " + name).c_str());
    options[name.substr(2)] = argv[++index];
  }
  auto bind = IPv4Address::parse(options["bind"]);
  // atoi gives 0 for a missing or non-numeric value, which the range check below turns away
  // together with anything above 65535.
  int port = std::atoi(options["port"].c_str());
  int upstreamPort =
      options.contains("upstream-port") ? std::atoi(options["upstream-port"].c_str()) : 53;
  bool ok = true;
  auto upstream = addresses(options["upstream"], ok);
  if (!bind || port <= 0 || port > 65535 || upstreamPort <= 0 || upstreamPort > 65535 || !ok) {
    return usage("bind address, port and upstream are required");
  }

  // Signals are taken by sigwait below, never delivered to the threads.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Must come before start(): new threads inherit the mask. A thread without it could take SIGTERM
  // and end the process before the counters are printed.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  DNSForwarder forwarder(*bind, static_cast<std::uint16_t>(port), DNSForwarderTiming::standard(),
                         allowLoopback);
  if (auto failure = forwarder.start()) {
    std::fprintf(stderr, "dnsfwd-bench: %s\n", failure->c_str());
    return 1;
  }
  forwarder.setUpstream(
      DNSUpstream{upstream, options["interface"], static_cast<std::uint16_t>(upstreamPort)});
  if (options.contains("zone")) {
    auto zone = DomainName::parse(options["zone"]);
    // `ok` is still true here, as main would have returned above otherwise, so it now speaks for
    // the direct addresses alone.
    auto direct = addresses(options["direct-upstream"], ok);
    if (!zone || !ok) return usage("--zone needs a domain name and --direct-upstream an address");
    forwarder.setDirectZones(DNSDirectZones{{*zone},
                                            DNSUpstream{direct, options["direct-interface"],
                                                        static_cast<std::uint16_t>(upstreamPort)}});
    forwarder.setDirectAnswerHandler([](const DNSDirectAnswer&) {});
  }
  std::fprintf(stderr, "dnsfwd-bench: listening on %s:%u\n", bind->description().c_str(),
               forwarder.boundPort());
  int signal = 0;
  // Blocks the main thread until one of the two signals is pending; the forwarder goes on
  // answering meanwhile.
  sigwait(&stop, &signal);
  DNSForwarderStats stats = forwarder.stats();
  // The counters go to standard output and the messages to standard error, so a script can capture
  // the result line by itself.
  std::printf("requests %llu responses %llu failures %llu slow %llu\n",
              static_cast<unsigned long long>(stats.requests),
              static_cast<unsigned long long>(stats.responses),
              static_cast<unsigned long long>(stats.failures),
              static_cast<unsigned long long>(stats.slow));
  return 0;
}
