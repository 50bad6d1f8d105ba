/*
 * Merges routed domains into the proxy exceptions of network services and undoes this from lists
 * recorded in the ledger. For each enabled service, apply reads the proxy status, the ledger entry
 * and the current list, then either restores the recorded list or sets that list plus the domains.
 * The ledger entry is the state that links one run to the next. It has to be recorded, and saved
 * where a save function is given, before the service is changed.
 */
#include "core/routing/proxy_bypass.h"

#include <algorithm>

#include "core/base/text_joining.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Keeps the order of first appearance, which matters because apply compares whole lists in order.
void appendOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

std::vector<std::string> ProxyBypass::domainEntries(const std::vector<std::string>& domains) {
  std::vector<std::string> sorted = domains;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> result;
  for (const std::string& domain : sorted) {
    appendOnce(result, domain);
    appendOnce(result, "*." + domain);
  }
  return result;
}

ProxyBypass::Outcome ProxyBypass::apply(const std::vector<std::string>& domains,
                                        NetworkSettingsManaging& settings, Ledger& ledger,
                                        const LedgerSaving& save) {
  Outcome outcome;
  std::shared_ptr<ProxyBypassManaging> proxies = settings.proxyBypass();
  // Without proxy support the ledger is left untouched as well.
  if (!proxies) return outcome;
  bool someProxy = false;
  for (const NetworkServiceInfo& service : settings.services()) {
    // The entry of a disabled service stays in the ledger until a run finds the service enabled
    // again.
    if (!service.enabled) continue;
    const std::string& name = service.name;
    ProxyStatus status = proxies->proxyStatus(name);
    auto entry = ledger.proxyBypassBackup.find(name);
    bool hasEntry = entry != ledger.proxyBypassBackup.end();
    // A service with an entry goes on even when its proxy is now off, since its list still has to
    // be put back.
    if (!status.hasProxy() && !hasEntry) continue;
    if (status.hasProxy()) someProxy = true;
    std::vector<std::string> current = proxies->bypassDomains(name);

    // If the list already equals the recorded one, no command runs and the entry is simply
    // dropped.
    if (hasEntry && (!status.hasProxy() || domains.empty())) {
      // Put the recorded list back; only a list that is back loses its entry.
      if (current != entry->second && !proxies->setBypassDomains(name, entry->second)) {
        outcome.log.push_back(
            tr("не удалось вернуть исключения прокси службы «%@»: повтор позже", name));
        continue;
      }
      ledger.proxyBypassBackup.erase(entry);
      outcome.log.push_back(tr("исключения прокси службы «%@» возвращены", name));
      continue;
    }
    if (!hasEntry) {
      if (!status.hasProxy() || domains.empty()) continue;
      // An empty current list is recorded too, so that restoring can empty the list again.
      entry = ledger.proxyBypassBackup.emplace(name, current).first;
    }
    // Starts from the recorded list, not the current one, so dropped domains disappear: recorded
    // {*.local}, current {*.local, a, b} and domains {a} give {*.local, a}.
    std::vector<std::string> wanted = entry->second;
    for (const std::string& domain : domains) appendOnce(wanted, domain);
    if (wanted != current) {
      // Only a new entry needs saving. If that fails it is erased, so the next run records the
      // list afresh.
      if (!hasEntry && save && !save()) {
        // The recorded list is not on disk: change nothing.
        ledger.proxyBypassBackup.erase(entry);
        outcome.log.push_back(tr("не удалось изменить исключения прокси службы «%@»", name));
      } else {
        // The entry stays even when the set fails, and the next run builds from it again.
        outcome.log.push_back(
            proxies->setBypassDomains(name, wanted)
                ? tr("исключения прокси службы «%@»: добавлены %@", name, joinText(domains, ", "))
                : tr("не удалось изменить исключения прокси службы «%@»", name));
      }
    }
    if (status.autoConfig) {
      outcome.log.push_back(
          tr("у службы «%@» включён PAC-файл: исключения на него не действуют", name));
    }
  }
  // The order of the tests matters: the system proxy is queried only when there are domains and no
  // enabled service has a proxy.
  if (!domains.empty() && !someProxy && proxies->systemProxy()) {
    outcome.warning =
        tr("Системный прокси задан не в настройках сети (вероятно, другой VPN). Пелорин не может "
           "добавить домены в "
           "исключения: сайты могут идти в прокси.");
  }
  return outcome;
}

}  // namespace pelorin
