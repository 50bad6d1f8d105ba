/*
 * Puts a domain's DNS routing on a network link and takes it off again, using records in the state
 * store to know what there is to undo. A domain is recorded before systemd-resolved is written to,
 * and its record is dropped only after the undo went through, so an interrupted run leaves
 * something to retry. apply() parks an entry that has no link, and otherwise hands it to
 * applyShared() for a direct-list owner or to applyOwned() for the rest. state() and entries()
 * then judge the records against the client's snapshot. lock_ covers the parked map and these
 * sequences of store and client calls.
 */
#include "platform-linux/resolved/resolved_split_dns.h"

#include <algorithm>
#include <set>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

std::vector<std::string> dottedServers(const std::vector<IPv4Address>& servers) {
  std::vector<std::string> texts;
  for (const auto& server : servers) texts.push_back(server.description());
  return texts;
}

// Text that does not parse is left out, so the result can be shorter than the input, and
// isApplied() then sees a difference.
std::vector<IPv4Address> parsedServers(const std::vector<std::string>& texts) {
  std::vector<IPv4Address> servers;
  for (const auto& text : texts) {
    if (auto address = IPv4Address::parse(text)) servers.push_back(*address);
  }
  return servers;
}

// Whole-string match: "~corp.example" and "corp.example" count as different words.
bool listHoldsWord(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A missing snapshot and a link without domains both give an empty list. Code that writes the list
// back must rule out the missing snapshot first, or it would wipe the link's other domains.
std::vector<std::string> domainsOf(const ResolvedSnapshot* snapshot, const std::string& link) {
  if (!snapshot) return {};
  const auto found = snapshot->domains.find(link);
  return found == snapshot->domains.end() ? std::vector<std::string>{} : found->second;
}

// Recognises a vanished link by the wording of the error, so the match depends on these exact
// English texts.
bool splitInterfaceGone(const std::string& error) {
  return error.find("No such device") != std::string::npos ||
         error.find("Failed to resolve interface") != std::string::npos;
}

// Replaces the record with the same domain, if there is one, so a domain has one record and
// therefore one link at a time.
void recordSplit(DNSStateStore& store, DNSState::Split entry) {
  store.update([&](DNSState& state) {
    std::erase_if(state.split,
                  [&](const DNSState::Split& other) { return other.domain == entry.domain; });
    state.split.push_back(entry);
  });
}

void dropSplit(DNSStateStore& store, const std::set<std::string>& domains) {
  store.update([&](DNSState& state) {
    std::erase_if(state.split,
                  [&](const DNSState::Split& entry) { return domains.count(entry.domain) != 0; });
  });
}

}  // namespace

ResolvedSplitDNS::ResolvedSplitDNS(std::shared_ptr<ResolvedClient> client,
                                   std::shared_ptr<DNSStateStore> store,
                                   std::shared_ptr<DNSStackProbe> stack, Log log)
    : client_(std::move(client)),
      store_(std::move(store)),
      stack_(std::move(stack)),
      log_(std::move(log)) {}

// Empty when split DNS can be used. The unavailable case leaves the switch for the message at the
// end, which also serves a value outside the listed ones.
std::optional<std::string> ResolvedSplitDNS::unavailableReason() {
  switch (stack_->stack()) {
    case DNSStack::ready:
      return std::nullopt;
    case DNSStack::bypassed:
      return tr(
          "Для доменов профиля нужен systemd-resolved, но /etc/resolv.conf не ведёт на его "
          "заглушку "
          "(127.0.0.53): приложения обходят его настройки. IP-правила работают.");
    case DNSStack::unavailable:
      break;
  }
  return tr(
      "Для доменов профиля нужен systemd-resolved: он не установлен или не запущен. Установите "
      "его командой sudo apt install systemd-resolved. IP-правила работают.");
}

SplitDNSTexts ResolvedSplitDNS::texts() {
  return SplitDNSTexts{
      "→ DNS",
      tr("не удалось настроить DNS"),
      tr("ничего: подробности в журнале службы"),
      tr("настройка DNS пропала или в ней другой DNS"),
      tr("записана заново"),
      tr("доменов"),
      tr("DNS доменов"),
      tr("возвращены маршрут и DNS доменов"),
      tr("возвращены маршруты и DNS доменов (только маршруты)"),
  };
}

std::string ResolvedSplitDNS::location(const DomainName& domain) {
  return "systemd-resolved ~" + domain.text();
}

void ResolvedSplitDNS::prepare() {
  stack_->forget();
  client_->dropSnapshot();
}

void ResolvedSplitDNS::holdReadingsForPass(bool held) {
  client_->holdForPass(held);
}

void ResolvedSplitDNS::readAhead() {
  client_->readAhead();
}

void ResolvedSplitDNS::readForPass() {
  client_->readForPass();
}

void ResolvedSplitDNS::useReadingForPass() {
  client_->usePassReading();
}

void ResolvedSplitDNS::holdCacheFlushes(bool held) {
  client_->holdFlushes(held);
}

// An adopted entry also counts as present in its plain form, since that may be how the link
// already had it. With {"corp.example"} on the link, an adopted corp.example is present, while one
// that is not adopted is absent, because this class writes "~corp.example".
bool ResolvedSplitDNS::routingDomainPresent(
    const DNSState::Split& entry, const std::map<std::string, std::vector<std::string>>& domains) {
  const auto found = domains.find(entry.link);
  if (found == domains.end()) return false;
  if (listHoldsWord(found->second, "~" + entry.domain)) return true;
  return entry.adopted && listHoldsWord(found->second, entry.domain);
}

// Returns nothing on success and a text for the user on failure. An entry that has to wait for its
// link counts as success.
std::optional<std::string> ResolvedSplitDNS::apply(const SplitDNSEntry& entry) {
  std::lock_guard hold(lock_);
  if (stack_->stack() != DNSStack::ready) {
    // Asked without the lock of this class: the probe has its own.
    auto reason = unavailableReason();
    // The stack is asked a second time inside unavailableReason() and may have become ready in
    // between. The fallback text keeps that case from being returned as success.
    return reason ? *reason : tr("systemd-resolved недоступен");
  }
  const std::string domain = entry.domain.text();
  if (!entry.link) {
    // The domain may still sit on the link it had before, so that is undone before the entry
    // starts waiting in memory.
    removeRecord(domain);
    parked_.insert_or_assign(entry.domain, entry);
    return std::nullopt;
  }
  parked_.erase(entry.domain);
  // Must come before the new record is stored: that one replaces the old by domain, and with it
  // the only note of which link to clean up.
  if (const auto recorded = store_->split(domain); recorded && recorded->link != *entry.link)
    removeRecord(domain);
  return entry.owner.isDirectList() ? applyShared(entry, *entry.link)
                                    : applyOwned(entry, *entry.link);
}

std::optional<std::string> ResolvedSplitDNS::applyOwned(const SplitDNSEntry& entry,
                                                        const std::string& link) {
  const std::string domain = entry.domain.text();
  const std::vector<std::string> servers = dottedServers(entry.nameservers);
  std::vector<DNSState::Split> others;
  // Collected before the new record is stored, so an empty list means that this link had no owned
  // domain until now. When a domain is applied again, the list contains the domain itself, hence
  // the filter below.
  for (const auto& recorded : store_->splitEntries()) {
    if (recorded.link == link && recorded.mode == DNSState::Split::Mode::owned)
      others.push_back(recorded);
  }
  recordSplit(*store_, {false, domain, link, DNSState::Split::Mode::owned,
                        DNSStateStore::ownerText(entry.owner), servers});
  std::vector<std::string> wanted;
  for (const auto& other : others) {
    if (other.domain != domain) wanted.push_back("~" + other.domain);
  }
  wanted.push_back("~" + domain);
  // Lists are compared element by element, so a fixed order avoids needless writes. With b.example
  // recorded and a.example added, the list is {"~a.example", "~b.example"} whichever came first.
  std::sort(wanted.begin(), wanted.end());

  // Without a snapshot nothing can be compared: the domains are written regardless, and the
  // servers whenever the entry has any.
  const auto snapshot = client_->snapshot();
  bool changed = false;
  bool flagOn = false;
  if (snapshot) {
    const auto flag = snapshot->defaultRoute.find(link);
    flagOn = flag != snapshot->defaultRoute.end() && flag->second;
  }
  // The routing domain goes first: it is what tells a later run that the
  // record's changes reached the link (a record without it is dropped as
  // stale), so a run that stops after any write leaves one the next run
  // reverts, never a lone flag.
  if (!snapshot || !snapshot->domains.count(link) || snapshot->domains.at(link) != wanted) {
    if (auto error = client_->setDomains(link, wanted)) return error;
    changed = true;
  }
  // The first owned domain on a link writes the flag whatever the snapshot says. Later ones write
  // it only when the snapshot shows it switched on.
  if (others.empty() || flagOn) {
    if (auto error = client_->write({"default-route", link, "no"})) return error;
    changed = true;
  }
  const std::vector<std::string> current =
      snapshot ? snapshot->serverTexts(link) : std::vector<std::string>{};
  if (current != servers) {
    if (auto error = client_->setDNS(link, servers)) return error;
    changed = true;
  }
  // Applying an unchanged entry again reaches this point without a write and leaves the caches
  // alone.
  if (changed) client_->flushCaches();
  return std::nullopt;
}

std::optional<std::string> ResolvedSplitDNS::applyShared(const SplitDNSEntry& entry,
                                                         const std::string& link) {
  // The link's list is written whole: read it fresh, never from the cache.
  client_->dropSnapshot();
  const auto snapshot = client_->snapshot();
  if (!snapshot) return tr("systemd-resolved не отвечает");
  if (snapshot->dns.empty() || !snapshot->knows(link)) return tr("интерфейса %@ нет", link);
  const std::string domain = entry.domain.text();
  const std::vector<std::string> current = domainsOf(&*snapshot, link);
  const std::string routing = "~" + domain;
  // Adopted means the link had the domain, in either form, before this class recorded it. Such a
  // domain is not taken off on removal.
  bool adopted = listHoldsWord(current, routing) || listHoldsWord(current, domain);
  // An earlier record for this link decides instead. The first apply finds no a.example, records
  // adopted as false and writes "~a.example"; the second finds that word and would otherwise take
  // it for someone else's, so removal would leave it behind.
  if (const auto recorded = store_->split(domain);
      recorded && recorded->link == link && recorded->mode == DNSState::Split::Mode::shared)
    adopted = recorded->adopted;
  recordSplit(*store_, {adopted, domain, link, DNSState::Split::Mode::shared,
                        DNSStateStore::ownerText(entry.owner), dottedServers(entry.nameservers)});
  // The record above has still taken over the new owner and servers. For a shared link the servers
  // are only recorded, not written to it.
  if (adopted || listHoldsWord(current, routing)) return std::nullopt;

  std::vector<std::string> wanted = current;
  wanted.push_back(routing);
  // A link whose flag nobody set has it derived: a routing-only domain
  // would take its default route away, and with it the computer's DNS
  // where it is the only one. Where the flag is on and the link's domains
  // leave it so, it is written on first (a flag already set keeps its value).
  const auto flag = snapshot->defaultRoute.find(link);
  const bool keepsDefaultRoute = flag != snapshot->defaultRoute.end() && flag->second;
  if (keepsDefaultRoute && !ResolvedSnapshot::routesOnly(current) &&
      ResolvedSnapshot::routesOnly(wanted)) {
    if (auto error = client_->write({"default-route", link, "yes"})) return error;
  }
  if (auto error = client_->setDomains(link, wanted)) return error;
  client_->flushCaches();

  // What resolved made of it: the domain on the link, and the link's
  // default route where it had one. A link that lost it gets its list back
  // without the domain.
  const auto written = client_->readBack();
  // The record stays although the outcome is unknown, so a later removal can still take the domain
  // off.
  if (!written) return tr("systemd-resolved не отвечает");
  if (keepsDefaultRoute) {
    const auto after = written->defaultRoute.find(link);
    if (after == written->defaultRoute.end() || !after->second) {
      // Built from the list just read back, not from the one read at the start, so domains added
      // to the link in between are kept.
      std::vector<std::string> restored = domainsOf(&*written, link);
      std::erase(restored, routing);
      // Not taken off: the record stays, and the next removal tries again.
      if (auto error = client_->setDomains(link, restored)) return error;
      client_->flushCaches();
      dropSplit(*store_, {domain});
      return tr(
          "systemd-resolved снял с %@ маршрут имён по умолчанию, когда к нему добавился домен %@: "
          "домен снят, DNS компьютера остался прежним",
          link, domain);
    }
  }
  if (!listHoldsWord(domainsOf(&*written, link), routing))
    return tr("systemd-resolved не оставил домен %@ на %@", routing, link);
  return std::nullopt;
}

// Takes no lock itself: apply() and remove() call it with lock_ held, and std::mutex cannot be
// locked twice by one thread.
void ResolvedSplitDNS::removeRecord(const std::string& domain) {
  const auto recorded = store_->split(domain);
  if (!recorded) return;
  const bool writesSharedList =
      recorded->mode == DNSState::Split::Mode::shared && !recorded->adopted;
  if (writesSharedList) client_->dropSnapshot();  // the list is written whole: read it fresh
  const auto snapshot = client_->snapshot();
  // The link is gone and its settings with it, so only the record is left to drop. With no
  // snapshot at all this cannot be concluded, and the code goes on.
  if (snapshot && (snapshot->dns.empty() || !snapshot->knows(recorded->link))) {
    dropSplit(*store_, {domain});
    return;
  }
  if (recorded->mode == DNSState::Split::Mode::shared && recorded->adopted) {
    dropSplit(*store_, {domain});
    return;
  }
  std::optional<std::string> error;
  if (recorded->mode == DNSState::Split::Mode::shared) {
    if (!snapshot) {
      // Without the link's current list any write would drop its other domains.
      error = tr("systemd-resolved не отвечает");
    } else {
      std::vector<std::string> remaining = domainsOf(&*snapshot, recorded->link);
      // Only the routing form is erased. A plain entry for the same domain was not written by this
      // class and stays.
      std::erase(remaining, "~" + domain);
      error = client_->setDomains(recorded->link, remaining);
    }
  } else {
    std::vector<std::string> rest;
    for (const auto& entry : store_->splitEntries()) {
      if (entry.link == recorded->link && entry.mode == DNSState::Split::Mode::owned &&
          entry.domain != domain)
        rest.push_back("~" + entry.domain);
    }
    std::sort(rest.begin(), rest.end());
    // While other owned domains remain, only the list shrinks. After the last one, revert also
    // clears the servers and the default-route flag that applyOwned() set.
    if (!rest.empty()) {
      error = client_->setDomains(recorded->link, rest);
    } else {
      error = client_->write({"revert", recorded->link});
      // A link that disappeared after the snapshot was taken has nothing left to revert, so this
      // counts as done.
      if (error && splitInterfaceGone(*error)) error.reset();
    }
  }
  if (error) {
    log_("systemd-resolved: домен " + domain + " на " + recorded->link + " не снят (" + *error +
         "), запись оставлена для повтора");
    return;
  }
  client_->flushCaches();
  dropSplit(*store_, {domain});
}

void ResolvedSplitDNS::remove(const DomainName& domain) {
  std::lock_guard hold(lock_);
  parked_.erase(domain);
  removeRecord(domain.text());
}

// Parked entries are answered from memory. With no snapshot the record is taken at its word, so an
// unanswered query does not make a domain look lost.
SplitDNSState ResolvedSplitDNS::state(const DomainName& domain) {
  std::lock_guard hold(lock_);
  if (const auto parked = parked_.find(domain); parked != parked_.end())
    return SplitDNSState::ours(parked->second.owner, parked->second.nameservers);
  const auto recorded = store_->split(domain.text());
  if (!recorded) return SplitDNSState::absent();
  const auto owner = DNSStateStore::parseOwner(recorded->owner);
  const auto snapshot = client_->snapshot();
  if (!snapshot) return SplitDNSState::ours(owner, parsedServers(recorded->servers));
  if (!routingDomainPresent(*recorded, snapshot->domains)) return SplitDNSState::absent();
  // The link's own servers are not this entry's, so a shared entry reports the recorded ones. An
  // owned entry reports what the link has now, which lets isApplied() notice changed servers.
  if (recorded->mode == DNSState::Split::Mode::shared)
    return SplitDNSState::ours(owner, parsedServers(recorded->servers));
  std::vector<IPv4Address> servers;
  if (const auto found = snapshot->dns.find(recorded->link); found != snapshot->dns.end()) {
    for (const auto& server : found->second) {
      if (!server.isPlainIPv4) continue;
      if (auto address = IPv4Address::parse(server.text)) servers.push_back(*address);
    }
  }
  return SplitDNSState::ours(owner, servers);
}

bool ResolvedSplitDNS::isApplied(const SplitDNSEntry& entry, const SplitDNSState& state) {
  std::lock_guard hold(lock_);
  if (!entry.link) {
    const auto parked = parked_.find(entry.domain);
    return parked != parked_.end() && parked->second.owner == entry.owner &&
           parked->second.nameservers == entry.nameservers;
  }
  const auto recorded = store_->split(entry.domain.text());
  if (!recorded || recorded->link != *entry.link) return false;
  return state.kind == SplitDNSState::Kind::ours && state.owner == entry.owner &&
         state.nameservers == entry.nameservers;
}

// Also tidies the store: records that the snapshot disproves are dropped, without any write to
// systemd-resolved. The set lists a domain once even if it is both parked and recorded.
std::vector<DomainName> ResolvedSplitDNS::entries() {
  std::lock_guard hold(lock_);
  std::set<DomainName> domains;
  for (const auto& [domain, entry] : parked_) domains.insert(domain);
  const auto recorded = store_->splitEntries();
  const auto snapshot = client_->snapshot();
  std::set<std::string> stale;
  for (const auto& entry : recorded) {
    const auto name = DomainName::parse(entry.domain);
    // Nothing can be proved stale without a snapshot, so every record is kept and those with a
    // readable name are listed.
    if (!snapshot) {
      if (name) domains.insert(*name);
      continue;
    }
    if (!name || !snapshot->domains.count(entry.link) ||
        !routingDomainPresent(entry, snapshot->domains)) {
      stale.insert(entry.domain);
      continue;
    }
    domains.insert(*name);
  }
  // Dropped together after the loop, in a single store update.
  if (!stale.empty()) dropSplit(*store_, stale);
  return {domains.begin(), domains.end()};
}

}  // namespace pelorin
