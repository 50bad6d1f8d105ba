#include "agent/model/agent_model.h"

#include "agent/model/state_assembly.h"
#include "agent/platform/web_address.h"
#include "core/base/text_trimming.h"
#include "core/config/gateway_pause.h"
#include "core/platform/file_storing.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

StateAssembly::LinkKind linkKind(HelperLink::Kind kind) {
  switch (kind) {
    case HelperLink::Kind::ready:
      return StateAssembly::LinkKind::ready;
    case HelperLink::Kind::unreachable:
      return StateAssembly::LinkKind::unreachable;
    case HelperLink::Kind::incompatible:
      return StateAssembly::LinkKind::incompatible;
    case HelperLink::Kind::connecting:
      break;
  }
  return StateAssembly::LinkKind::connecting;
}

const char* noticeKind(ClientNotice::Kind kind) {
  switch (kind) {
    case ClientNotice::Kind::warning:
      return "warning";
    case ClientNotice::Kind::error:
      return "error";
    case ClientNotice::Kind::info:
      break;
  }
  return "info";
}

}  // namespace

AgentModel::AgentModel(std::shared_ptr<PelorinClient> client,
                       std::shared_ptr<AgentPlatform> platform, Clock clock)
    : client_(std::move(client)),
      platform_(std::move(platform)),
      clock_(std::move(clock)),
      forms_(EditForms::make(client_, clock_)),
      scripts_(std::make_shared<ServerScripts>(client_, platform_, forms_)) {}

void AgentModel::startTasks() {
  if (refresh_) return;
  refresh_ = CancellationToken();
  client_->runRefreshLoop(kRefreshSeconds, *refresh_);
}

void AgentModel::cancelTasks() {
  if (!refresh_) return;
  refresh_->cancel();
  refresh_.reset();
}

AgentState AgentModel::state() const {
  StateAssembly::Inputs inputs;
  inputs.configuration = &client_->configuration();
  if (client_->snapshot()) inputs.snapshot = &*client_->snapshot();
  const HelperLink& link = client_->link();
  inputs.link = linkKind(link.kind);
  inputs.linkMessage = link.text;
  if (link.info) inputs.serviceVersion = link.info->version;
  for (const ClientNotice& notice : client_->notices()) {
    inputs.notices.push_back({notice.id, noticeKind(notice.kind), notice.text});
  }
  inputs.storageProblem = client_->storageProblem();
  inputs.secretsProblem = client_->secretsProblem();
  inputs.platform = platform_.get();
  inputs.now = clock_();
  for (const EditState& edit : forms_->states()) {
    inputs.edits.push_back(edit.toJSON(AgentFraming::kDates));
  }
  inputs.serverScripts = scripts_->progress();
  return StateAssembly::build(inputs);
}

std::vector<std::string> AgentModel::capabilities() const {
  std::vector<std::string> words{"edit", "logs", "transfer", "importForti"};
  if (platform_->launchAtLoginSupported()) words.push_back("launchAtLogin");
  words.push_back("directSets");
  words.push_back("wizard");
  return words;
}

void AgentModel::requireConnection(const UUID& id) const {
  if (!client_->configuration().kindOf(id)) {
    throw AgentFailure(AgentErrorCode::notFound, tr("Подключение не найдено"));
  }
}

void AgentModel::setEnabledPlain(const UUID& id, Done done) {
  requireConnection(id);
  client_->setEnabled(id, true, std::move(done));
}

void AgentModel::setEnabledAsking(const UUID& id, bool on, std::function<void(EnableReply)> done) {
  requireConnection(id);
  client_->setEnabled(id, on, [done = std::move(done)] { done(EnableReply{}); });
}

void AgentModel::connectGateway(const UUID& id, const std::optional<std::string>& choice,
                                Done done) {
  requireConnection(id);
  if (choice && !enumFromName<GatewayPauseChoice>(*choice)) {
    throw AgentFailure(AgentErrorCode::invalidArguments, tr("Неизвестный срок паузы: %@", *choice));
  }
  client_->setEnabled(id, true, std::move(done));
}

void AgentModel::probe(const UUID& id, std::function<void(RouteProbeReport)> done,
                       std::function<void(AgentFailure)> failed) {
  requireConnection(id);
  client_->probe(
      id, [done = std::move(done), failed = std::move(failed)](PelorinClient::ProbeResult result) {
        if (auto* report = std::get_if<RouteProbeReport>(&result)) {
          done(std::move(*report));
        } else {
          failed(AgentFailure(AgentErrorCode::failed, std::get<ClientFailure>(result).message));
        }
      });
}

void AgentModel::deleteConnection(const UUID& id, Done done,
                                  std::function<void(AgentFailure)> failed) {
  requireConnection(id);
  std::weak_ptr<AgentModel> weak = weak_from_this();
  client_->deleteConnection(id, [weak, id, done = std::move(done), failed = std::move(failed)] {
    auto self = weak.lock();
    if (!self) return;
    if (self->client_->configuration().kindOf(id)) {
      failed(AgentFailure(AgentErrorCode::failed, tr("Подключение не удалено")));
      return;
    }
    self->forms_->closeForms(id);
    done();
  });
}

void AgentModel::setLaunchAtLogin(bool on) {
  if (!platform_->launchAtLoginSupported()) {
    throw AgentFailure(AgentErrorCode::failed, tr("Автозапуск в этой системе не поддерживается"));
  }
  try {
    platform_->setLaunchAtLogin(on);
  } catch (const FileStoreError& error) {
    throw AgentFailure(AgentErrorCode::failed,
                       tr("Вход в систему не изменён: %@", error.userText()));
  } catch (const std::exception& error) {
    throw AgentFailure(AgentErrorCode::failed, tr("Вход в систему не изменён: %@", error.what()));
  }
}

void AgentModel::openURL(const std::string& url, std::function<void(ResultReply)> done) {
  const std::string address(trimText(url, Trim::whitespace));
  if (!isWebAddress(address)) {
    throw AgentFailure(AgentErrorCode::invalidArguments,
                       tr("Открываются только ссылки http и https"));
  }
  platform_->open(address, [done = std::move(done)](bool opened) {
    if (opened) {
      done(ResultReply{true, std::nullopt});
    } else {
      done(ResultReply{false, tr("Браузер не открылся")});
    }
  });
}

void AgentModel::clearPendingImport() {}

}  // namespace pelorin
