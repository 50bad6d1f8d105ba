#include <memory>
#include <utility>
#include <variant>

#include "core/dispatch/once_callback.h"
#include "core/engine/guarded_answer.h"
#include "core/engine/tunnel_engine.h"
#include "core/protocol/helper_info.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The requests that set the service's configuration or secrets: they make
// their user the owner.
bool setsConfigurationOrSecrets(const HelperRequest& request) {
  return request.as<HelperRequest::ApplyConfiguration>() ||
         request.as<HelperRequest::StageRemote>() || request.as<HelperRequest::ReplaceAll>() ||
         request.as<HelperRequest::UpdateSecrets>();
}

HelperResponse usedByAnotherUser() {
  return HelperResponse::failure(
      tr("Службой Пелорина пользуется другой пользователь этого компьютера: повторите, когда он "
         "выключит свои подключения"));
}

HelperResponse holdsAnotherUsersSettings() {
  return HelperResponse::failure(
      tr("В службе Пелорина настройки другого пользователя этого компьютера: сначала отправьте "
         "ей свои"));
}

}  // namespace

void TunnelEngine::submit(HelperRequest request, Reply reply) {
  submit(std::move(request), kRootUID, std::move(reply));
}

void TunnelEngine::submit(HelperRequest request, std::uint32_t peerUID, Reply reply) {
  if (const auto* hello = request.as<HelperRequest::Hello>()) {
    reply(answerHello(*hello, peerUID));
    return;
  }
  if (request.as<HelperRequest::Snapshot>()) {
    if (!publisher_.textsPending()) {
      reply(HelperResponse{HelperResponse::Snapshot{publishedSnapshot(peerUID)}});
      return;
    }
    // The texts of a new language are on their way: the snapshot that
    // follows them answers.
    // A queue that no longer runs gives the snapshot published so far.
    std::weak_ptr<TunnelEngine> weak = weak_from_this();
    auto waiting = std::make_shared<OnceCallback<HelperResponse>>(
        std::move(reply), [weak, peerUID](const Reply& dropped) {
          if (auto self = weak.lock()) {
            dropped(HelperResponse{HelperResponse::Snapshot{self->publishedSnapshot(peerUID)}});
          } else {
            dropped(HelperResponse::failure(
                tr("Служба Пелорина останавливается: повторите через несколько секунд")));
          }
        });
    queue_->post([self = shared_from_this(), peerUID, waiting] {
      HelperResponse answer{HelperResponse::Snapshot{self->publishedSnapshot(peerUID)}};
      (*waiting)(std::move(answer));
    });
    return;
  }
  // Answered by the block, or, when the queue no longer runs it (it is
  // shutting down), with a failure as the block goes.
  auto pending =
      std::make_shared<OnceCallback<HelperResponse>>(std::move(reply), [](const Reply& dropped) {
        dropped(HelperResponse::failure(
            tr("Служба Пелорина останавливается: повторите через несколько секунд")));
      });
  queue_->post([self = shared_from_this(), request = std::move(request), peerUID, pending] {
    (*pending)(guardedAnswer([&] { return self->handle(request, peerUID); }));
  });
}

HelperResponse TunnelEngine::handle(const HelperRequest& request, std::uint32_t peerUID) {
  if (request.as<HelperRequest::Hello>() || request.as<HelperRequest::Snapshot>()) {
    if (const auto* hello = request.as<HelperRequest::Hello>()) return answerHello(*hello, peerUID);
    return HelperResponse{HelperResponse::Snapshot{publishedSnapshot(peerUID)}};
  }
  if (peerUID == kRootUID) return handle(request);
  const bool claims = setsConfigurationOrSecrets(request);
  if (owner_ && *owner_ != peerUID) {
    if (claims) return takeOver(request, peerUID);
    return enabledIDs_.empty() ? holdsAnotherUsersSettings() : usedByAnotherUser();
  }
  if (!claims || owner_) return handle(request);
  // The first user to set the configuration or secrets owns them from now
  // on; the state file is written with the owner in it.
  owner_ = peerUID;
  HelperResponse response = handle(request);
  if (response.as<HelperResponse::Failure>()) {
    owner_.reset();
    return response;
  }
  if (request.as<HelperRequest::UpdateSecrets>()) saveState();
  publisher_.followOwnersLanguage();
  return response;
}

HelperResponse TunnelEngine::takeOver(const HelperRequest& request, std::uint32_t peerUID) {
  if (!enabledIDs_.empty()) return usedByAnotherUser();
  // Nothing of the owner's runs: the new user's settings take the service
  // over, and none of the previous owner's passwords and keys stay.
  // The secrets file goes before state.json names the new owner, so that no
  // moment on disk gives the new owner the previous one's secrets.
  const std::optional<std::uint32_t> previousOwner = owner_;
  SecretsBundle previousSecrets = std::move(secrets_);
  secrets_ = SecretsBundle{};
  const bool setsNoSecrets = request.as<HelperRequest::ApplyConfiguration>() != nullptr;
  if (setsNoSecrets)
    saveSecrets();  // a file that cannot be written is reported by the secrets requests
  owner_ = peerUID;
  HelperResponse response = handle(request);
  if (response.as<HelperResponse::Failure>()) {
    owner_ = previousOwner;
    secrets_ = std::move(previousSecrets);
    if (setsNoSecrets) saveSecrets();
    return response;
  }
  if (request.as<HelperRequest::UpdateSecrets>()) saveState();
  if (setsNoSecrets) updateLogRedactions();
  publisher_.followOwnersLanguage();
  return response;
}

HelperResponse TunnelEngine::answerHello(const HelperRequest::Hello& hello, std::uint32_t peerUID) {
  // The service words its texts in one language for everyone: the one its
  // owner (or root, or anyone while nobody owns it) last asked for. Another
  // member's hello is answered the same and changes nothing; its language
  // is kept for when that member takes the service over.
  if (std::optional<AppLanguage> wanted =
          hello.language ? app_language::fromCode(*hello.language) : std::nullopt) {
    publisher_.helloAsked(peerUID, *wanted);
  }
  return HelperResponse{HelperResponse::Hello{
      HelperInfo{version_, HelperConstants::protocolVersion, publisher_.publishedDigest(peerUID)}}};
}

HelperResponse TunnelEngine::handle(const HelperRequest& request) {
  using R = HelperRequest;
  return std::visit(
      Overloaded{
          [&](const R::ApplyConfiguration& c) { return applyConfiguration(c.configuration); },
          [&](const R::StageRemote& c) { return stageRemote(c.configuration, c.secrets); },
          [&](const R::UpdateSecrets& c) { return updateSecrets(c.changes); },
          [&](const R::ReplaceAll& c) { return replaceAll(c.configuration, c.secrets); },
          [&](const R::SetEnabled& c) { return setEnabled(c.id, c.enabled); },
          [&](const R::Pause& c) { return pause(c.id, c.pause); },
          [&](const R::DisableAll&) { return disableAll(); },
          [&](const R::Probe& c) { return probe(c.id); },
          [&](const R::ClearLogs& c) { return clearLogs(c.id); },
          [&](const R::PrepareUninstall&) { return prepareUninstall(); },
          // Answered at once by `submit`; should one arrive here all the same,
          // it gets the same answer.
          [&](const R::Hello& c) { return answerHello(c, kRootUID); },
          [&](const R::Snapshot&) {
            return HelperResponse{HelperResponse::Snapshot{publishedSnapshot()}};
          },
      },
      request.value);
}

HelperResponse TunnelEngine::clearLogs(const std::optional<UUID>& id) {
  // Only the rotated copies go; the current file stays. A connection that
  // never logged gets its log object (no file) and loses nothing.
  if (id) {
    logs_->connectionFile(*id)->removeRotated();
  } else {
    logs_->watchdogFile()->removeRotated();
  }
  return HelperResponse::ok();
}

}  // namespace pelorin
