#include "core/routing/exit_system_settings.h"

#include <optional>
#include <set>

#include "core/base/text_joining.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

bool isEnabledPhysical(const NetworkServiceInfo& service) {
  return service.enabled && service.isPhysical;
}

// Whether a service is gone: the services are listed once per restore, the
// first time a failure needs the answer.
class GoneServices {
 public:
  explicit GoneServices(NetworkSettingsManaging& settings) : settings_(settings) {}

  bool isGone(const std::string& name) {
    if (!names_) {
      names_.emplace();
      for (const NetworkServiceInfo& service : settings_.services()) names_->insert(service.name);
    }
    return !names_->contains(name);
  }

 private:
  NetworkSettingsManaging& settings_;
  std::optional<std::set<std::string>> names_;
};

}  // namespace

void ExitSystemSettings::serviceMap(NetworkSettingsManaging& settings, ServiceDNSServers* dns,
                                    Ledger& ledger, const std::vector<std::string>& targetDNS) {
  for (const NetworkServiceInfo& service : settings.services()) {
    if (!isEnabledPhysical(service)) continue;
    if (dns && !ledger.dnsBackup.contains(service.name)) {
      std::vector<std::string> servers = dns->dnsServers(service.name);
      bool automatic = dns->matchingDNSIsAutomatic() && !targetDNS.empty() && servers == targetDNS;
      ledger.dnsBackup.emplace(service.name, automatic ? std::vector<std::string>{} : servers);
    }
    if (!ledger.ipv6Backup.contains(service.name)) {
      // A setting that cannot be read is not backed up: restoring a guess
      // could switch IPv6 off where it was on.
      if (auto setting = settings.ipv6Setting(service.name))
        ledger.ipv6Backup.emplace(service.name, *setting);
    }
  }
}

std::vector<std::string> ExitSystemSettings::apply(const std::vector<IPv4Address>& dnsAddresses,
                                                   NetworkSettingsManaging& settings,
                                                   ServiceDNSServers* dns, Ledger& ledger,
                                                   const LedgerSaving& save) {
  std::vector<std::string> target;
  for (IPv4Address address : dnsAddresses) target.push_back(address.description());
  std::vector<std::string> lines;
  for (const NetworkServiceInfo& service : settings.services()) {
    if (!isEnabledPhysical(service)) continue;
    const std::string& name = service.name;
    const Ledger before = ledger;

    bool setDNS = false;
    if (dns) {
      std::vector<std::string> current = dns->dnsServers(name);
      ledger.dnsBackup.emplace(name, current);  // kept when there is one
      setDNS = current != target;
    }
    // IPv6 is switched off only where its setting could be read and backed
    // up, so that the restore puts back what was there; an unreadable one is
    // left alone and reported.
    const std::optional<IPv6Setting> current = settings.ipv6Setting(name);
    if (!current) lines.push_back(tr("не удалось выключить IPv6 службы «%@»", name));
    if (current) {
      auto recorded = ledger.ipv6Backup.find(name);
      if (recorded == ledger.ipv6Backup.end()) {
        ledger.ipv6Backup.emplace(name, *current);
      } else if (recorded->second == IPv6Setting::off() && !(*current == IPv6Setting::off())) {
        // Turned on since it was recorded: restoring "off" would leave it off
        // after the exit.
        recorded->second = *current;
      }
    }
    const bool setOff = current && !(*current == IPv6Setting::off());
    // What the system would not bring back once IPv6 is off goes with the
    // backup, before anything changes; a later pass adds only what it
    // does not hold yet.
    bool setUpUnread = false;
    if (setOff) {
      if (std::optional<IPv6LinkSetUp> setUp = settings.ipv6SetUp(name)) {
        if (!setUp->isEmpty()) ledger.ipv6SetUp[name].merge(*setUp);
      } else {
        setUpUnread = true;
      }
    }

    // The backups reach disk before the service changes.
    if ((setDNS || setOff) && !(ledger == before) && save && !save()) {
      ledger = before;
      if (setDNS) lines.push_back(tr("не удалось поставить DNS службе «%@»", name));
      if (setOff) lines.push_back(tr("не удалось выключить IPv6 службы «%@»", name));
      continue;
    }
    if (setDNS) {
      lines.push_back(dns->setDNSServers(name, target)
                          ? tr("DNS службы «%@»: %@", name, joinText(target, ", "))
                          : tr("не удалось поставить DNS службе «%@»", name));
    }
    if (setUpUnread) {
      lines.push_back(
          tr("не удалось прочитать адреса и маршруты IPv6 службы «%@»: если они не "
             "вернутся сами после выхода, их придётся задать заново",
             name));
    }
    if (setOff) {
      lines.push_back(settings.setIPv6(name, IPv6Setting::off())
                          ? tr("IPv6 службы «%@» выключен на время выхода", name)
                          : tr("не удалось выключить IPv6 службы «%@»", name));
    }
  }
  return lines;
}

std::vector<std::string> ExitSystemSettings::restore(NetworkSettingsManaging& settings,
                                                     ServiceDNSServers* dns, Ledger& ledger) {
  std::vector<std::string> lines;
  GoneServices gone(settings);
  for (auto it = ledger.dnsBackup.begin(); it != ledger.dnsBackup.end();) {
    const auto& [name, servers] = *it;
    if (!dns || dns->setDNSServers(name, servers)) {
      std::string shown = servers.empty() ? tr("от DHCP") : joinText(servers, ", ");
      lines.push_back(tr("DNS службы «%@» возвращён: %@", name, shown));
      it = ledger.dnsBackup.erase(it);
    } else if (gone.isGone(name)) {
      lines.push_back(tr("службы «%@» больше нет: её DNS возвращать некуда", name));
      it = ledger.dnsBackup.erase(it);
    } else {
      lines.push_back(tr("не удалось вернуть DNS службе «%@»: повтор позже", name));
      ++it;
    }
  }
  for (auto it = ledger.ipv6Backup.begin(); it != ledger.ipv6Backup.end();) {
    const auto& [name, setting] = *it;
    if (setting == IPv6Setting::off()) {
      it = ledger.ipv6Backup.erase(it);  // it was off before the exit: nothing was changed
    } else if (settings.setIPv6(name, setting)) {
      lines.push_back(tr("IPv6 службы «%@» возвращён", name));
      // Then what the system does not bring back by itself.
      if (auto noted = ledger.ipv6SetUp.find(name); noted != ledger.ipv6SetUp.end()) {
        for (const IPv6PutBack& result : settings.putBackIPv6SetUp(name, noted->second))
          lines.push_back(result.line(name));
        ledger.ipv6SetUp.erase(noted);
      }
      it = ledger.ipv6Backup.erase(it);
    } else if (gone.isGone(name)) {
      lines.push_back(tr("службы «%@» больше нет: её IPv6 возвращать некуда", name));
      it = ledger.ipv6Backup.erase(it);
    } else {
      lines.push_back(tr("не удалось вернуть IPv6 службе «%@»: повтор позже", name));
      ++it;
    }
  }
  // A note outlives its backup only while the backup waits for a retry.
  std::erase_if(ledger.ipv6SetUp,
                [&](const auto& noted) { return !ledger.ipv6Backup.contains(noted.first); });
  return lines;
}

}  // namespace pelorin
