/*
 * Steers ordinary name lookups to one link's servers by resolvectl writes, and undoes that later.
 * Data runs from a fresh reading of resolved into a stored record, then into a batch of writes,
 * one cache flush and, in apply, a second reading that is compared with what was asked. The stored
 * exit record is what prepare, apply, verify and restore share, so a later run can undo an earlier
 * one. prepare may come first: it stores the physical links' former flags with an empty link name,
 * and apply builds on them. Those four hold the same mutex from start to end.
 */
#include "platform-linux/resolved/resolved_exit_dns.h"

#include <algorithm>
#include <set>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Compared as a list of exactly one domain, so an extra domain on the exit's link counts as a
// change.
constexpr const char* kCatchAll = "~.";

std::string joinTexts(const std::vector<std::string>& texts, const std::string& separator) {
  std::string joined;
  for (const auto& text : texts) {
    if (!joined.empty()) joined += separator;
    joined += text;
  }
  return joined;
}

// The pointer leads into `list` and does not outlive a change to it; withPhysical therefore only
// tests it before appending.
const DNSState::Physical* findPhysical(const std::vector<DNSState::Physical>& list,
                                       const std::string& link) {
  for (const auto& entry : list) {
    if (entry.link == link) return &entry;
  }
  return nullptr;
}

// Whether the link still answers ordinary names: no flag reported counts as on.
bool flagNotOff(const ResolvedSnapshot& snapshot, const std::string& link) {
  const auto found = snapshot.defaultRoute.find(link);
  return found == snapshot.defaultRoute.end() || found->second;
}

void keepFirst(std::optional<std::string>& first, const std::optional<std::string>& error) {
  if (error && !first) first = error;
}

// Tells by the error's text that a link no longer exists. restore uses it for the revert, where a
// vanished link leaves nothing to undo.
bool interfaceGone(const std::string& error) {
  return error.find("No such device") != std::string::npos ||
         error.find("Failed to resolve interface") != std::string::npos;
}

}  // namespace

ResolvedExitDNS::ResolvedExitDNS(std::shared_ptr<ResolvedClient> client,
                                 std::shared_ptr<DNSStateStore> store,
                                 std::shared_ptr<DNSStackProbe> stack, PhysicalLinks physicalLinks,
                                 Log log)
    : client_(std::move(client)),
      store_(std::move(store)),
      stack_(std::move(stack)),
      physicalLinks_(std::move(physicalLinks)),
      log_(std::move(log)) {}

std::vector<std::string> ResolvedExitDNS::serverTexts(const std::vector<IPv4Address>& servers) {
  std::vector<std::string> texts;
  for (const auto& server : servers) {
    std::string text = server.description();
    if (std::find(texts.begin(), texts.end(), text) == texts.end())
      texts.push_back(std::move(text));
  }
  return texts;
}

std::optional<std::string> ResolvedExitDNS::unavailableReason() {
  switch (stack_->stack()) {
    case DNSStack::ready:
      return std::nullopt;
    case DNSStack::bypassed:
      return tr(
          "DNS системы не направлен в выход: /etc/resolv.conf не ведёт на заглушку "
          "systemd-resolved "
          "(127.0.0.53), приложения идут к DNS провайдера.");
    case DNSStack::unavailable:
      break;
  }
  return tr("DNS системы не направлен в выход: systemd-resolved не установлен или не запущен.");
}

// True as soon as a record is stored, which precedes the writes: after prepare alone, or after an
// apply whose writes failed, there is still something to restore.
bool ResolvedExitDNS::isApplied() {
  return store_->exit().has_value();
}

// Drops the held reading first, so changes by other programs are seen. While a pass holds
// readings, the client may still answer from the one it has.
std::optional<ResolvedSnapshot> ResolvedExitDNS::freshSnapshot() {
  client_->dropSnapshot();
  return client_->snapshot();
}

// Gives the flag to put back later: none when resolved reported none, otherwise on or off. An off
// flag is recorded as on when split DNS alone explains it: eth0 off with "lan" and
// "~direct.example", the latter a shared entry of ours, gives true; with "~other.example" instead
// it gives false.
std::optional<bool> ResolvedExitDNS::formerDefaultRoute(const std::string& link,
                                                        const ResolvedSnapshot& snapshot) {
  const auto flag = snapshot.defaultRoute.find(link);
  if (flag == snapshot.defaultRoute.end()) return std::nullopt;
  if (flag->second) return true;
  // Off: is it off only because of routing domains split DNS added here?
  std::set<std::string> ours;
  // Adopted entries stay out of the set, so their domains count as somebody else's.
  for (const auto& entry : store_->splitEntries()) {
    if (entry.link == link && entry.mode == DNSState::Split::Mode::shared && !entry.adopted)
      ours.insert("~" + entry.domain);
  }
  if (ours.empty()) return false;
  const auto domains = snapshot.domains.find(link);
  if (domains != snapshot.domains.end()) {
    for (const auto& word : domains->second) {
      // Only words starting with "~" are routing domains; a plain search domain such as "lan" does
      // not explain an off flag and is passed over.
      if (word.rfind("~", 0) == 0 && !ours.count(word)) return false;
    }
  }
  return true;
}

std::vector<DNSState::Physical> ResolvedExitDNS::withPhysical(
    std::vector<DNSState::Physical> recorded, const std::vector<std::string>& others,
    const ResolvedSnapshot& snapshot) {
  for (const auto& name : others) {
    // An entry already recorded wins over the present reading. After prepare eth0 reads off, but
    // its recorded true must survive apply, or restore would write "no".
    if (!findPhysical(recorded, name))
      recorded.push_back({formerDefaultRoute(name, snapshot), name});
  }
  return recorded;
}

std::vector<std::vector<std::string>> ResolvedExitDNS::switchOffPhysical(
    const std::vector<std::string>& others, const std::vector<DNSState::Physical>& recorded,
    const ResolvedSnapshot& snapshot) {
  std::vector<std::vector<std::string>> writes;
  for (const auto& name : others) {
    const DNSState::Physical* entry = findPhysical(recorded, name);
    // This tests whether a former flag is known, not its value: a link recorded as off goes on to
    // the next check.
    if (!entry || !entry->defaultRoute) continue;  // nothing known to put back
    if (!flagNotOff(snapshot, name)) continue;
    writes.push_back({"default-route", name, "no"});
  }
  return writes;
}

std::optional<std::string> ResolvedExitDNS::writeAll(
    const std::vector<std::vector<std::string>>& writes) {
  // A failure does not hide the other writes' outcome; only the first error is kept, for the
  // message.
  std::optional<std::string> first;
  for (const auto& error : client_->writeSideBySide(writes)) keepFirst(first, error);
  return first;
}

std::vector<std::string> ResolvedExitDNS::apply(const std::vector<IPv4Address>& servers,
                                                const std::string& link) {
  std::lock_guard hold(lock_);
  // The reading answers what the stack probe's own run would: resolved
  // answers. Without it the probe runs and tells why.
  const auto snapshot = freshSnapshot();
  if ((snapshot ? stack_->stackAfterAnswer() : stack_->stack()) != DNSStack::ready) return {};
  if (!snapshot)
    return {tr("DNS системы не направлен в выход: %@", tr("systemd-resolved не отвечает"))};
  // Leaves before anything is recorded, so an unknown link gives restore nothing to undo.
  if (snapshot->dns.empty() || !snapshot->knows(link))
    return {tr("DNS системы не направлен в выход: интерфейса %@ нет", link)};

  const std::vector<std::string> wanted = serverTexts(servers);
  std::vector<std::string> others;
  for (const auto& name : physicalLinks_()) {
    // The exit's own link is kept out, or one batch would hold both "yes" and "no" for its flag.
    if (snapshot->knows(name) && name != link) others.push_back(name);
  }
  DNSState::Exit record;
  // Starts from the stored record to keep the former flags noted by prepare or by an earlier run.
  if (auto existing = store_->exit()) record = std::move(*existing);
  record.link = link;
  record.servers = wanted;
  record.physical = withPhysical(std::move(record.physical), others, *snapshot);
  store_->update([&](DNSState& state) { state.exit = record; });

  // Each write sets one setting of one link: none depends on another.
  std::vector<std::vector<std::string>> writes;
  if (snapshot->serverTexts(link) != wanted) {
    writes.push_back({"dns", link});
    // With no servers an empty argument is passed, which clears the list; "dns" with just the link
    // would only print it.
    if (wanted.empty()) writes.back().emplace_back();
    writes.back().insert(writes.back().end(), wanted.begin(), wanted.end());
  }
  const auto domains = snapshot->domains.find(link);
  if (domains == snapshot->domains.end() || domains->second != std::vector<std::string>{kCatchAll})
    writes.push_back({"domain", link, kCatchAll});
  const auto flag = snapshot->defaultRoute.find(link);
  // An unreported flag counts as off here, the opposite of flagNotOff: in doubt the exit's link is
  // switched on.
  if (flag == snapshot->defaultRoute.end() || !flag->second)
    writes.push_back({"default-route", link, "yes"});
  for (auto& write : switchOffPhysical(others, record.physical, *snapshot))
    writes.push_back(std::move(write));
  // Everything was in place already: no flush and no line, so a repeated apply costs one reading.
  if (writes.empty()) return {};
  const std::optional<std::string> error = writeAll(writes);
  // Runs even after a failed write, since others of the batch may have landed and cached answers
  // may come from the former servers.
  client_->flushCaches();
  // The record stays stored, so restore can still undo the writes that succeeded.
  if (error) return {tr("DNS системы не направлен в выход: %@", *error)};
  // What resolved made of the writes, read back rather than taken on trust.
  const auto written = client_->readBack();
  if (!written)
    return {tr("DNS системы не направлен в выход: %@", tr("systemd-resolved не отвечает"))};
  if (auto missing = notHeld(*written, record, wanted, link))
    return {tr("DNS системы не направлен в выход: %@", *missing)};
  return {tr("DNS выхода на %@: %@ (systemd-resolved, ~.)", link, joinTexts(wanted, ", "))};
}

// The order of checks decides which fault is named: with tun0's servers gone and eth0 back on, the
// servers are reported.
std::optional<std::string> ResolvedExitDNS::notHeld(const ResolvedSnapshot& reading,
                                                    const DNSState::Exit& record,
                                                    const std::vector<std::string>& wanted,
                                                    const std::string& link) {
  const auto current = reading.serverTexts(link);
  if (current != wanted) {
    return tr("DNS на %@ пропал или изменён (стоит: %@)", link,
              current.empty() ? tr("ничего") : joinTexts(current, ", "));
  }
  const auto domains = reading.domains.find(link);
  if (domains == reading.domains.end() || domains->second != std::vector<std::string>{kCatchAll})
    return tr("область DNS выхода на %@ изменена", link);
  const auto flag = reading.defaultRoute.find(link);
  if (flag == reading.defaultRoute.end() || !flag->second)
    return tr("область DNS выхода на %@ изменена", link);
  // Every physical link there is now: its flag off, unless the scope left
  // it alone (nothing known to put back). One the reading does not hold
  // cannot be told off; one that is gone is no more.
  for (const auto& name : physicalLinks_()) {
    if (name == link) continue;
    const DNSState::Physical* entry = findPhysical(record.physical, name);
    if (!reading.knows(name)) {
      // A missing link passes only if it was recorded without a flag. wlan0 recorded as on, or not
      // recorded at all, is named.
      if (!entry || entry->defaultRoute)
        return tr("systemd-resolved не показал настройки DNS %@", name);
      continue;
    }
    if (entry && !entry->defaultRoute) continue;
    // A link that appeared after apply has no entry and is judged here too, so a new wlan1 that
    // answers ordinary names is reported.
    if (flagNotOff(reading, name))
      return tr("системный DNS на %@ вернулся к общему маршруту имён", name);
  }
  return std::nullopt;
}

// None also comes back when nothing can be checked: the stack is not ready, resolved is silent or
// the link is unknown. It is therefore no proof that the scope is in place.
std::optional<std::string> ResolvedExitDNS::verify(const std::vector<IPv4Address>& servers,
                                                   const std::string& link) {
  std::lock_guard hold(lock_);
  if (stack_->stack() != DNSStack::ready) return std::nullopt;
  const auto snapshot = freshSnapshot();
  if (!snapshot || !snapshot->knows(link)) return std::nullopt;
  const auto record = store_->exit();
  if (!record) return tr("DNS выхода на %@ ещё не поставлен", link);
  return notHeld(*snapshot, *record, serverTexts(servers), link);
}

std::vector<std::string> ResolvedExitDNS::restore() {
  std::lock_guard hold(lock_);
  const auto record = store_->exit();
  if (!record) return {};
  const auto snapshot = freshSnapshot();
  std::vector<std::string> errors;
  // The name is empty after prepare alone. Without a reading the revert is tried anyway; it is
  // skipped only when resolved answered and does not know the link.
  if (!record->link.empty() && !(snapshot && !snapshot->knows(record->link))) {
    if (auto error = client_->write({"revert", record->link}); error && !interfaceGone(*error))
      errors.push_back(*error);
  }
  for (const auto& entry : record->physical) {
    if (!entry.defaultRoute) continue;
    if (snapshot && !snapshot->knows(entry.link)) continue;
    // A link recorded as off gets "no" written back, not just the ones that were on.
    if (auto error =
            client_->write({"default-route", entry.link, *entry.defaultRoute ? "yes" : "no"}))
      errors.push_back(*error);
  }
  client_->flushCaches();
  // One failure keeps the whole record, so the next restore goes through every entry again.
  if (!errors.empty()) return {tr("DNS выхода не возвращён: %@", joinTexts(errors, "; "))};
  store_->clearExit();
  return {tr("DNS выхода возвращён (systemd-resolved)")};
}

std::vector<std::string> ResolvedExitDNS::prepare() {
  std::lock_guard hold(lock_);
  if (stack_->stack() != DNSStack::ready) return {};
  const auto snapshot = freshSnapshot();
  if (!snapshot)
    return {tr("DNS системы не направлен в выход: %@", tr("systemd-resolved не отвечает"))};
  std::vector<std::string> others;
  for (const auto& name : physicalLinks_()) {
    if (snapshot->knows(name)) others.push_back(name);
  }
  if (others.empty()) return {};
  const auto stored = store_->exit();
  DNSState::Exit record = stored.value_or(DNSState::Exit{});
  record.physical = withPhysical(std::move(record.physical), others, *snapshot);
  // Skips rewriting the state file when a repeated prepare adds no link.
  if (store_->exit() != record) store_->update([&](DNSState& state) { state.exit = record; });

  const auto writes = switchOffPhysical(others, record.physical, *snapshot);
  // The flags may be off already, or their former values unknown; then nothing is flushed or
  // reported.
  if (writes.empty()) return {};
  const std::optional<std::string> error = writeAll(writes);
  client_->flushCaches();
  if (error) return {tr("DNS системы не направлен в выход: %@", *error)};
  return {
      tr("до подъёма выхода обычные имена не уходят к DNS провайдера: %@ без маршрута имён по "
         "умолчанию "
         "(systemd-resolved)",
         joinTexts(others, ", "))};
}

}  // namespace pelorin
