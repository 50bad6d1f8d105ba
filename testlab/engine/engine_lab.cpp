/*
 * Hands the lab's services to an engine in three steps: the members are filled in, made into an
 * environment, and passed on with the lab's log centre, a version and a queue. Each step calls the
 * one before it, so a test that wants one service replaced can start from the members instead.
 */
#include "testlab/engine/engine_lab.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelorin::testlab {

EngineEnvironment::Members EngineLab::members(EngineEnvironment::Clock clock) const {
  EngineEnvironment::Members members;
  members.routes = routes;
  members.network = network;
  members.processes = processes;
  members.files = files;
  members.commands = commands;
  members.sockets = sockets;
  members.settings = settings;
  members.dns = dns;
  members.paths = paths;
  members.clock = std::move(clock);
  members.power = power;
  members.forti = forti;
  members.dnsManager = splitDNS;
  members.wireGuard = wireGuard;
  members.exitSharingNAT = exitSharingNAT;
  members.connectionReset = connectionReset;
  // Asked of the mask factory at each call, where the other services are passed as the lab's own
  // pointers.
  members.makeMask = masks->factory();
  members.processInspector = processInspector;
  return members;
}

EngineEnvironment EngineLab::environment(EngineEnvironment::Clock clock) const {
  return EngineEnvironment::make(members(std::move(clock)));
}

std::shared_ptr<TunnelEngine> EngineLab::makeEngine(std::shared_ptr<WorkQueue> queue,
                                                    EngineEnvironment::Clock clock,
                                                    std::string version) const {
  return TunnelEngine::make(environment(std::move(clock)), logs, std::move(version),
                            std::move(queue));
}

}  // namespace pelorin::testlab
