/*
 * Builds the state tree from one set of inputs, with small functions for the blocker, badge, rows
 * and program facts that build() calls. The link kind steers the result: it picks the link entry
 * and the link's own blocker, and an unreachable or incompatible link keeps the snapshot out of
 * the count, the warnings and the headline. Rows are still made from that last snapshot and are
 * then marked unknown. The badge is worked out last of these, because it needs both the final
 * blocker and the count.
 */
#include "agent/model/state_assembly.h"

#include <filesystem>

#include "core/log/log_files.h"
#include "core/presentation/menu_presentation.h"
#include "core/text/l10n.h"

namespace pelorin::StateAssembly {

namespace {

// The message may be in another language than the current one, so it is compared with each variant
// of the Russian text, and only at its start: the same words after a prefix such as "ошибка: " do
// not match.
bool beginsWithAnyForm(std::string_view message, std::string_view russian) {
  for (const std::string& form : L10n::variants(russian)) {
    if (message.starts_with(form)) return true;
  }
  return false;
}

}  // namespace

std::optional<BlockerInfo> blocker(LinkKind kind, std::string_view message) {
  switch (kind) {
    case LinkKind::ready:
    case LinkKind::connecting:
      return std::nullopt;
    case LinkKind::incompatible:
      return BlockerInfo{"incompatible", tr("Служба Пелорина другой версии"), std::string(message)};
    case LinkKind::unreachable:
      break;
  }
  // Just the unreachable kind gets here. The match ignores whatever follows the known text, such
  // as a socket path or a system error.
  if (beginsWithAnyForm(message, "нет доступа к службе Пелорина")) {
    return BlockerInfo{"noAccess", tr("Нет доступа к службе Пелорина"),
                       tr("Добавьте пользователя в группу pelorin (sudo adduser $USER pelorin) и "
                          "войдите в систему заново.")};
  }
  if (beginsWithAnyForm(message, "служба Пелорина не запущена")) {
    // The commands after the last sentence are joined on outside tr(), so they read the same in
    // every language.
    return BlockerInfo{
        "noService", tr("Служба Пелорина не запущена"),
        tr("Запустите её: sudo systemctl start pelorin-daemon. Если защита была снята после "
           "отказа службы: ") +
            "sudo systemctl reset-failed pelorin-daemon && sudo systemctl restart pelorin-daemon."};
  }
  return BlockerInfo{"unreachable", tr("Служба Пелорина не отвечает"), std::string(message)};
}

BlockerInfo otherUserBlocker() {
  return BlockerInfo{
      "otherUser", tr("Службой Пелорина пользуется другой пользователь этого компьютера"),
      tr("Его подключения включены. Когда он их выключит, Пелорин сам передаст службе ваши "
         "настройки.")};
}

// The blocker is tested first because it can exist on a ready link: with another user's connection
// on, the badge is "!" and not a count.
std::string badge(bool hasBlocker, bool linkReady, std::int64_t connectedCount) {
  if (hasBlocker) return "!";
  if (linkReady) return std::to_string(connectedCount);
  return "–";
}

RowInfo row(const ConnectionRow& row) {
  RowInfo info;
  info.id = row.id;
  info.kind = row.kind == ProfileKind::exit ? "exit" : "internal";
  info.title = row.title;
  info.flag = row.flag;
  info.isOn = row.isOn;
  info.status = std::string(nameOf(row.status));
  info.statusText = row.statusText;
  info.tone = std::string(nameOf(row.tone()));
  info.metrics = row.metrics;
  info.note = row.note;
  info.gatewaySilent = row.gatewaySilent;
  return info;
}

std::string unknownStateText() {
  return tr("Нет связи со службой");
}

// The switch position and the status code are left as row() set them; only what would read as
// current is replaced or cleared.
void markUnknown(RowInfo& row) {
  row.statusText = unknownStateText();
  row.tone = std::string(nameOf(StatusTone::idle));
  row.metrics.reset();
  row.note.reset();
  row.gatewaySilent = false;
}

AppInfo app(const AgentPlatform& platform) {
  // Just the file name is kept, so the "/" passed as the folder has no effect on the result.
  static const std::string watchdogLogFile =
      std::filesystem::path(LogFiles::watchdogLog("/")).filename().string();
  // Makes a name pattern from a real name: the default UUID's text is found in the file name and
  // replaced, giving "connection-{id}.log". This relies on the name containing exactly what text()
  // returns; if it were not found, replace() would throw.
  static const std::string connectionLogFile = [] {
    std::string name = std::filesystem::path(LogFiles::connectionLog("/", UUID())).filename();
    const std::string zero = UUID().text();
    name.replace(name.find(zero), zero.size(), "{id}");
    return name;
  }();
  AppInfo info;
  info.version = platform.appVersion();
  info.platform = platform.name();
  info.launchAtLogin = platform.launchAtLogin();
  info.launchAtLoginSupported = platform.launchAtLoginSupported();
  // An empty folder leaves the field unset, so readers see no folder instead of an empty path.
  if (!platform.logDirectory().empty()) info.logDirectory = platform.logDirectory();
  info.watchdogLogFile = watchdogLogFile;
  info.connectionLogFile = connectionLogFile;
  return info;
}

AgentState build(const Inputs& inputs) {
  AgentState state;
  // Static so that the reference below stays valid. Both branches of the conditional are const
  // lvalues of one type, so the caller's configuration is not copied here.
  static const PelorinConfiguration kEmpty;
  const PelorinConfiguration& configuration =
      inputs.configuration != nullptr ? *inputs.configuration : kEmpty;
  // Uses the inputs' snapshot even when the link is lost, because the rows keep their last known
  // switch positions and status codes.
  const std::vector<ConnectionRow> rows =
      MenuPresentation::rows(configuration, inputs.snapshot, inputs.now);
  switch (inputs.link) {
    case LinkKind::ready:
      state.link = {"ready", std::nullopt, inputs.serviceVersion};
      break;
    case LinkKind::connecting:
      state.link = {"connecting", std::nullopt, std::nullopt};
      break;
    case LinkKind::unreachable:
      state.link = {"unreachable", inputs.linkMessage, std::nullopt};
      break;
    case LinkKind::incompatible:
      state.link = {"incompatible", inputs.linkMessage, std::nullopt};
      break;
  }
  state.blocker = blocker(inputs.link, inputs.linkMessage);
  const bool ready = inputs.link == LinkKind::ready;
  // The link's blocker wins: this one is added only on a ready link, when the snapshot reports
  // active use by another user. Idle use blocks nothing.
  if (!state.blocker && ready && inputs.snapshot != nullptr &&
      inputs.snapshot->otherUser == OtherUserUse::active)
    state.blocker = otherUserBlocker();
  // Without an answering service the snapshot is only what was last known:
  // the rows keep its switch positions and status codes but say that the
  // state is not known now, and nothing else of it is shown as current.
  const bool lost = inputs.link == LinkKind::unreachable || inputs.link == LinkKind::incompatible;
  // Null hides the snapshot from the steps below: the count becomes 0 and the tree carries no
  // snapshot. While connecting, a given snapshot still counts as current.
  const EngineSnapshot* current = lost ? nullptr : inputs.snapshot;
  state.connectedCount = current != nullptr ? current->connectedCount() : 0;
  state.badge = badge(state.blocker.has_value(), ready, state.connectedCount);
  // A connecting link gets the notice too, not just a lost one.
  if (!ready && inputs.platform != nullptr)
    state.protectionNotice = inputs.platform->protectionNotice();
  // Without an answering service the headline says so, as every row does.
  state.headline = lost ? unknownStateText() : MenuPresentation::headline(rows);
  state.rows.reserve(rows.size());
  for (const ConnectionRow& each : rows) {
    state.rows.push_back(row(each));
    if (lost) markUnknown(state.rows.back());
  }
  state.warnings = MenuPresentation::notices(current);
  state.configuration = configuration;
  if (current != nullptr) state.snapshot = *current;
  state.notices = inputs.notices;
  state.problems.storage = inputs.storageProblem;
  state.problems.secrets = inputs.secretsProblem;
  if (inputs.platform != nullptr) {
    state.problems.secretsStorage = inputs.platform->secretsStorageNote();
    state.app = app(*inputs.platform);
  }
  state.edits = inputs.edits;
  state.pendingImport = inputs.pendingImport;
  state.serverScripts = inputs.serverScripts;
  state.sync = inputs.sync;
  return state;
}

}  // namespace pelorin::StateAssembly
