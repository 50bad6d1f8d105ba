#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/dispatch/work_queue.h"
#include "core/engine/engine_environment.h"
#include "core/engine/proxy/proxy_bypass_host.h"
#include "core/log/log_center.h"
#include "core/text/app_language.h"

namespace pelorin {

// The proxy-bypass pass: the routed domains become exceptions of the
// network services' proxies, so that their traffic skips a proxy the way
// their routes skip the default path. On Linux there is no proxy-bypass
// back end and the pass changes nothing on the system.
//
// Owned by the engine; every entry runs on the engine's queue.
class ProxyBypassPass {
 public:
  ProxyBypassPass(ProxyBypassHost& host, EngineEnvironment environment,
                  std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue);

  ProxyBypassPass(const ProxyBypassPass&) = delete;
  ProxyBypassPass& operator=(const ProxyBypassPass&) = delete;

  // Applies the exceptions of the routed domains: a list unchanged since
  // the last pass only after 600 s (on the queue's monotonic clock), or when
  // forced. Changes are recorded in the watchdog log, a new warning once.
  void apply(bool force);
  // Gives the network services their saved exceptions back and forgets the
  // last pass, so that the next one applies whatever it finds.
  void restoreSystem();
  // Why the exceptions could not be set, as the snapshot shows it.
  const std::optional<std::string>& warning() const { return proxyWarning_; }
  // The warning, made in `from`, remade in `to`.
  void rewordTexts(AppLanguage from, AppLanguage to);

 private:
  static constexpr double kProxyRecheckSeconds = 600;

  ProxyBypassHost& host_;
  const EngineEnvironment environment_;
  const std::shared_ptr<LogCenter> logs_;
  const std::shared_ptr<WorkQueue> queue_;

  std::optional<std::string> proxyWarning_;
  // The exception list the pass last applied, and when.
  std::vector<std::string> proxyEntries_;
  std::optional<Instant> lastProxyCheck_;
};

}  // namespace pelorin
