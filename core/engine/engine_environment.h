#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/platform/command_running.h"
#include "core/platform/connection_resetting.h"
#include "core/platform/dns_forwarding.h"
#include "core/platform/dns_managing.h"
#include "core/platform/exit_sharing_nat_managing.h"
#include "core/platform/file_storing.h"
#include "core/platform/forti_client_backend.h"
#include "core/platform/mask_relaying.h"
#include "core/platform/network_probing.h"
#include "core/platform/network_settings_managing.h"
#include "core/platform/power_network_events.h"
#include "core/platform/process_inspecting.h"
#include "core/platform/process_launching.h"
#include "core/platform/route_managing.h"
#include "core/platform/wireguard_driving.h"
#include "core/socket/socket_connecting.h"
#include "core/store/engine_paths.h"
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
  std::shared_ptr<DNSManaging> dnsManager;
  std::shared_ptr<WireGuardDriving> wireGuard;
  std::shared_ptr<ExitSharingNATManaging> exitSharingNAT;
  std::shared_ptr<ConnectionResetting> connectionReset;
  PlatformTexts texts = PlatformTexts::current();
  // Makes the masking relay of each exit start.
  MaskFactory makeMask;

  // What `make` is handed: the same record, in which `processInspector` and
  // `makeMask` may be left empty.
  using Members = EngineEnvironment;

  // The record with every member holding a service. A left-out
  // `processInspector` gets the core's CommandProcessInspector over
  // `commands`, a left-out `makeMask` the core's WireGuardMaskRelay factory
  // (rebinding on); every other service must be given, so the assembly (the
  // daemon's) names each service it runs with. No member is filled with a
  // stand-in that does nothing in silence: the core's only back ends for
  // `power` and `connectionReset` are stand-ins (ClockWakeDetector reports no
  // network change, NoConnectionReset resets nothing), and an assembly that
  // wants them says so. A missing member is a programming error:
  // std::invalid_argument naming it. Checks no directory and starts nothing.
  static EngineEnvironment make(Members members);

  // One service of the record: its member name and, for a stand-in
  // (StandInService), what it does not do here.
  struct ServiceInUse {
    std::string member;
    std::optional<std::string> standIn;

    friend bool operator==(const ServiceInUse&, const ServiceInUse&) = default;
  };

  // Every service member in record order, each marked real or stand-in, for
  // the daemon's start log.
  std::vector<ServiceInUse> services() const;
};

}  // namespace pelorin
