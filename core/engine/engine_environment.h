#pragma once

#include <functional>
#include <memory>

#include "core/base/time_point.h"
#include "core/engine/engine_paths.h"
#include "core/engine/services/connection_resetting.h"
#include "core/engine/services/dns_forwarding.h"
#include "core/engine/services/exit_sharing_nat_managing.h"
#include "core/engine/services/forti_client_backend.h"
#include "core/engine/services/network_settings_managing.h"
#include "core/engine/services/power_network_events.h"
#include "core/engine/services/split_dns_managing.h"
#include "core/engine/services/wireguard_driving.h"
#include "core/platform/command_running.h"
#include "core/platform/file_storing.h"
#include "core/platform/network_probing.h"
#include "core/platform/process_inspecting.h"
#include "core/platform/process_launching.h"
#include "core/platform/route_managing.h"
#include "core/socket/socket_connecting.h"
#include "core/text/platform_texts.h"

namespace pelorin {

// The one record through which the tunnel engine reaches the operating
// system: the platform services, the engine's directories, a clock and the
// platform-worded texts. The daemon builds it once, before the engine, and
// it never changes afterwards. Copies share the same service objects; every
// service must be safe to call from the engine's queue and its workers.
struct EngineEnvironment {
  using Clock = std::function<TimePoint()>;

  std::shared_ptr<RouteManaging> routes;
  std::shared_ptr<NetworkProbing> network;
  std::shared_ptr<ProcessLaunching> processes;
  std::shared_ptr<FileStoring> files;
  std::shared_ptr<CommandRunning> commands;
  std::shared_ptr<SocketConnecting> sockets;
  std::shared_ptr<NetworkSettingsManaging> settings;
  std::shared_ptr<DNSForwarding> dns;
  EnginePaths paths;
  Clock clock = now;
  std::shared_ptr<ProcessInspecting> processInspector;
  std::shared_ptr<PowerNetworkEvents> power;
  std::shared_ptr<FortiClientBackend> forti;
  std::shared_ptr<SplitDNSManaging> splitDNS;
  std::shared_ptr<WireGuardDriving> wireGuard;
  std::shared_ptr<ExitSharingNATManaging> exitSharingNAT;
  std::shared_ptr<ConnectionResetting> connectionReset;
  PlatformTexts texts = PlatformTexts::current();

  // What `make` is handed: the same record, in which the seven members after
  // `clock` may be left empty.
  using Members = EngineEnvironment;

  // The record with every member holding a service. Left-out members get the
  // core's back ends: a CommandProcessInspector over `commands`, a
  // ClockWakeDetector, NoConnectionReset, and an OpenFortiVPNBackend for
  // `paths` (the system CA bundle, no pppd probe, no pppd explanations). The
  // core has no resolver-file, user-space WireGuard or packet-filter back end
  // of its own yet, so `splitDNS`, `wireGuard` and `exitSharingNAT` must be
  // given (the daemon always gives them); so must the eight members before
  // `paths` and the clock. A missing one is a programming error:
  // std::invalid_argument naming it. Checks no directory and starts nothing.
  static EngineEnvironment make(Members members);
};

}  // namespace pelorin
