// Settings file export and import of PelorinClient.

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "core/base/text_joining.h"
#include "core/client/pelorin_client.h"
#include "core/text/l10n.h"
#include "core/validation/direct_list_composer.h"

namespace pelorin {

namespace {

std::vector<UUID> idsOf(const auto& items) {
  std::vector<UUID> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

// The sync book the agent keeps after an import: the current one, with its
// conflicts gone and its lists fitted to the imported connections.
ICloudSyncBook bookAfterImport(ICloudSyncBook book, const PelorinConfiguration& imported) {
  book.conflicts.clear();
  book.directConflict.reset();
  const std::vector<UUID> profiles = idsOf(imported.profiles);
  const std::vector<UUID> exits = idsOf(imported.exits);
  if (book.enabled) {
    // Everything imported is shared; the next pass replaces the shared copy.
    book.profiles = profiles;
    book.exits = exits;
    return book;
  }
  const std::set<UUID> profileSet(profiles.begin(), profiles.end());
  const std::set<UUID> exitSet(exits.begin(), exits.end());
  std::erase_if(book.profiles, [&](const UUID& id) { return !profileSet.contains(id); });
  std::erase_if(book.exits, [&](const UUID& id) { return !exitSet.contains(id); });
  std::erase_if(book.stamps, [&](const auto& entry) { return !imported.kindOf(entry.first); });
  return book;
}

}  // namespace

void PelorinClient::exportSettings(TimePoint exportedAt, Reply<ExportResult> reply) {
  auto self = shared_from_this();
  loadSecrets(true, [self, exportedAt, reply](std::optional<SecretsBundle> bundle) {
    if (!bundle) {
      return reply(ClientFailure{
          self->secretsProblem_
              ? *self->secretsProblem_
              : tr("Хранилище секретов не отдало пароли: без них файл был бы неполным.")});
    }
    SettingsDocument document{self->configuration_, std::move(*bundle), exportedAt};
    try {
      return reply(document.encode());
    } catch (const std::exception& error) {
      return reply(ClientFailure{tr("Файл не собрался: %@", error.what())});
    }
  });
}

void PelorinClient::importSettings(SettingsDocument document, Reply<ImportResult> reply) {
  const auto refuse = [&reply](std::string text) { reply(ImportResult{false, std::move(text)}); };
  if (!link_.isReady()) {
    return refuse(
        tr("Служба не отвечает, а без неё импорт не выключит подключения. Повторите, "
           "когда служба заработает."));
  }
  if (storageLocked_) {
    return refuse(storageProblem_ ? *storageProblem_ : tr("profiles.json нельзя перезаписывать"));
  }
  // The file's direct choices use the catalogue cached here (the file holds
  // none), and a flat list of an older writer goes into the own set
  // "Мои записи" as the client keeps it.
  document.configuration.direct.catalog = configuration_.direct.catalog;
  document.configuration.moveDirectListToOwnSet();
  auto self = shared_from_this();
  HelperRequest request{HelperRequest::ReplaceAll{
      DirectListComposer::resolve(document.configuration), document.secrets}};
  send(std::move(request), [self, document = std::move(document),
                            reply](SendOutcome outcome) mutable {
    switch (outcome.kind) {
      case SendOutcome::Kind::refused:
        return reply(ImportResult{
            false,
            tr("Служба не приняла файл, текущие настройки не изменились:\n%@", outcome.text)});
      case SendOutcome::Kind::unreachable:
        return reply(ImportResult{
            false, tr("Служба не ответила, текущие настройки не изменились: %@", outcome.text)});
      case SendOutcome::Kind::accepted:
        break;
    }
    self->adoptImport(std::move(document), std::move(reply));
  });
}

void PelorinClient::adoptImport(SettingsDocument document, Reply<ImportResult> reply) {
  // The service already runs the imported settings: from here on every step
  // is taken, and a failing one only adds a line to the answer.
  PelorinConfiguration next = std::move(document.configuration);
  next.iCloud = bookAfterImport(configuration_.iCloud, next);
  auto problems = std::make_shared<std::vector<std::string>>();
  try {
    parts_.store->save(next);
  } catch (const std::exception& error) {
    problems->push_back(tr("Не удалось записать profiles.json: %@", error.what()));
  }
  const bool synced = next.iCloud.enabled;
  setConfiguration(std::move(next));
  secretsCache_ = std::move(document.secrets);
  secretsFailedAt_.reset();
  setSecretsProblem(std::nullopt);
  // The service holds every secret of the file now.
  unsentSecrets_.clear();
  sync_.replacePending = synced;

  auto self = shared_from_this();
  persistSecrets([self, problems, reply](std::optional<std::string> error) {
    if (error) problems->push_back(*error);
    self->lastResync_ = self->now();
    self->refresh([self, problems, reply] {
      self->syncNow(false, true, [problems, reply] {
        if (problems->empty()) return reply(ImportResult{true, std::nullopt});
        reply(
            ImportResult{true, tr("Служба приняла настройки, но:\n") + joinText(*problems, "\n")});
      });
    });
  });
}

}  // namespace pelorin
