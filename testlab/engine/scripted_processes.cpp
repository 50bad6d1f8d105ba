/*
 * Stands in for real children and a real network in engine tests. The launcher records each launch
 * with its handlers; `emit` and a child's `end` then call those handlers on the caller's own
 * thread. The probe returns what its setters stored, with one lock guarding both sides so that
 * they may be used from different threads.
 */
#include "testlab/engine/scripted_processes.h"

#include <stdexcept>

namespace pelorin::testlab {

void ScriptedProcess::terminate() {
  ++terminates_;
  if (endsOnTerminate_) end(0);
}

// Ends the child whatever `endsOnTerminate_` says; -9 is the negated number of SIGKILL.
void ScriptedProcess::kill() {
  ++kills_;
  end(-9);
}

void ScriptedProcess::end(std::int32_t status) {
  // Only the first end counts: a kill after a terminate that ended the child is counted, but the
  // exit handler does not run again. The flag is already false when the handler runs.
  if (!running_.exchange(false)) return;
  if (onExit_) onExit_(status);
}

std::shared_ptr<ManagedProcess> ScriptedProcessLauncher::launch(const LaunchRequest& request,
                                                                OutputLineHandler onLine,
                                                                ExitHandler onExit) {
  std::lock_guard guard(lock_);
  if (failure_) {
    std::string text = *failure_;
    // Cleared before the throw, so one `failNext` fails one launch. A failed launch is not
    // recorded and uses up no pid.
    failure_.reset();
    throw LaunchError(text);
  }
  // Pids run 4100, 4101 and so on. The terminate setting is copied into the child, so changing it
  // later affects only later launches.
  auto process = std::make_shared<ScriptedProcess>(nextPid_++, std::move(onExit), endsOnTerminate_);
  launches_.push_back({request, process, std::move(onLine)});
  return process;
}

void ScriptedProcessLauncher::failNext(std::string description) {
  std::lock_guard guard(lock_);
  failure_ = std::move(description);
}

std::size_t ScriptedProcessLauncher::count() const {
  std::lock_guard guard(lock_);
  return launches_.size();
}

ScriptedProcessLauncher::Launch ScriptedProcessLauncher::last() const {
  std::lock_guard guard(lock_);
  // Calling `back` on an empty vector would be undefined, so a test that expected a launch gets an
  // exception instead.
  if (launches_.empty()) throw std::logic_error("nothing was launched");
  return launches_.back();
}

void ScriptedProcessLauncher::emit(const std::vector<std::string>& lines) const {
  // Works on a copy with the lock released, so a handler may launch another child without a
  // deadlock; the remaining lines still go to the first one.
  Launch launch = last();
  for (const std::string& line : lines) launch.onLine(line);
}

void ScriptedNetworkProbe::setPhysical(std::optional<PhysicalNetwork> network) {
  std::lock_guard guard(lock_);
  physical_ = std::move(network);
}

void ScriptedNetworkProbe::setAddresses(const std::string& interface,
                                        std::optional<std::vector<IPv4Address>> addresses) {
  std::lock_guard guard(lock_);
  addresses_[interface] = std::move(addresses);
}

void ScriptedNetworkProbe::setCounters(const std::string& interface,
                                       std::optional<InterfaceTraffic> counters) {
  std::lock_guard guard(lock_);
  counters_[interface] = counters;
}

void ScriptedNetworkProbe::setPing(std::optional<double> reply) {
  std::lock_guard guard(lock_);
  ping_ = reply;
}

void ScriptedNetworkProbe::setTCP(bool answers) {
  std::lock_guard guard(lock_);
  tcp_ = answers;
}

void ScriptedNetworkProbe::setPhysicalInterfaces(std::set<std::string> names) {
  std::lock_guard guard(lock_);
  physicalNames_ = std::move(names);
}

std::optional<PhysicalNetwork> ScriptedNetworkProbe::physicalNetwork() {
  std::lock_guard guard(lock_);
  return physical_;
}

std::optional<std::vector<IPv4Address>> ScriptedNetworkProbe::interfaceAddresses(
    const std::string& interface) {
  std::lock_guard guard(lock_);
  auto found = addresses_.find(interface);
  // An interface never set and one set to none read the same; an empty list is a different answer.
  return found == addresses_.end() ? std::nullopt : found->second;
}

std::optional<InterfaceTraffic> ScriptedNetworkProbe::packetCounters(const std::string& interface) {
  std::lock_guard guard(lock_);
  auto found = counters_.find(interface);
  return found == counters_.end() ? std::nullopt : found->second;
}

// Answers each query with a timeout, echoing the name and server; no setter changes this.
DNSLookup ScriptedNetworkProbe::queryDNS(const std::string& name, IPv4Address server,
                                         const std::string&, double) {
  DNSLookup lookup;
  lookup.name = name;
  lookup.server = server;
  lookup.status = DNSLookup::Status::timeout;
  return lookup;
}

std::optional<double> ScriptedNetworkProbe::ping(IPv4Address, const std::optional<std::string>&) {
  // Counted even when no reply is set; the counter is atomic because `pings` reads it without the
  // lock.
  ++pings_;
  std::lock_guard guard(lock_);
  return ping_;
}

bool ScriptedNetworkProbe::tcpProbe(IPv4Address, std::uint16_t, const std::string&, double) {
  ++tcpProbes_;
  std::lock_guard guard(lock_);
  return tcp_;
}

bool ScriptedNetworkProbe::isPhysicalInterface(const std::string& interface) {
  std::lock_guard guard(lock_);
  return physicalNames_.contains(interface);
}

}  // namespace pelorin::testlab
