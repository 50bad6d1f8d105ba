// How one request goes through the engine: the daemon's socket hands it
// typed to `submit` (engine_request_handler.h); `hello` and `snapshot` are
// answered there at once, everything else runs on the queue, where `handle`
// settles who may ask it and hands it to its handler (requests/).

#include <memory>
#include <utility>
#include <variant>

#include "core/dispatch/once_callback.h"
#include "core/engine/guarded_answer.h"
#include "core/engine/tunnel_engine.h"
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
    reply(requests_.answerHello(*hello, peerUID));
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
  // What the request asked of the system is applied before the reply, so a
  // client told `ok` finds it in the snapshot it asks for next.
  queue_->post([self = shared_from_this(), request = std::move(request), peerUID, pending] {
    (*pending)(guardedAnswer([&] {
      HelperResponse answer = self->handle(request, peerUID);
      self->changes_.applyNow();
      return answer;
    }));
  });
}

HelperResponse TunnelEngine::handle(const HelperRequest& request, std::uint32_t peerUID) {
  if (request.as<HelperRequest::Hello>() || request.as<HelperRequest::Snapshot>()) {
    if (const auto* hello = request.as<HelperRequest::Hello>())
      return requests_.answerHello(*hello, peerUID);
    return HelperResponse{HelperResponse::Snapshot{publishedSnapshot(peerUID)}};
  }
  const bool claims = setsConfigurationOrSecrets(request);
  // Root's requests are never refused: it acts as the owner, and what it
  // sets up itself is root's from then on.
  if (peerUID == kRootUID) {
    if (!claims || state_.owner == kRootUID) return handle(request);
    return claimService(request, peerUID);
  }
  if (state_.owner && *state_.owner != peerUID) {
    if (claims) return requests_.takeOver(request, peerUID);
    requests_.logRefusal(peerUID);
    return state_.enabledIDs.empty() ? holdsAnotherUsersSettings()
                                     : EngineRequests::usedByAnotherUser();
  }
  if (!claims || state_.owner) return handle(request);
  return claimService(request, peerUID);
}

HelperResponse TunnelEngine::claimService(const HelperRequest& request, std::uint32_t peerUID) {
  // The user whose request sets the configuration or secrets owns them from
  // now on; the state file is written with the owner in it. A refused
  // request leaves the owner as it was.
  const std::optional<std::uint32_t> previousOwner = state_.owner;
  state_.owner = peerUID;
  HelperResponse response = handle(request);
  if (response.as<HelperResponse::Failure>()) {
    state_.owner = previousOwner;
    logs_->setOwner(state_.owner);
    return response;
  }
  if (request.as<HelperRequest::UpdateSecrets>()) store_.saveState();
  publisher_.followOwnersLanguage();
  return response;
}

HelperResponse TunnelEngine::handle(const HelperRequest& request) {
  logs_->setOwner(state_.owner);
  using R = HelperRequest;
  return std::visit(
      Overloaded{
          [&](const R::ApplyConfiguration& c) {
            return requests_.applyConfiguration(c.configuration);
          },
          [&](const R::StageRemote& c) {
            return requests_.stageRemote(c.configuration, c.secrets);
          },
          [&](const R::UpdateSecrets& c) { return requests_.updateSecrets(c.changes); },
          [&](const R::ReplaceAll& c) { return requests_.replaceAll(c.configuration, c.secrets); },
          [&](const R::SetEnabled& c) { return requests_.setEnabled(c.id, c.enabled); },
          [&](const R::Pause& c) { return requests_.pause(c.id, c.pause); },
          [&](const R::DisableAll&) { return requests_.disableAll(); },
          [&](const R::Probe& c) { return requests_.probe(c.id); },
          [&](const R::ClearLogs& c) { return requests_.clearLogs(c.id); },
          [&](const R::PrepareUninstall&) { return requests_.prepareUninstall(); },
          // Answered at once by `submit`; should one arrive here all the same,
          // it gets the same answer.
          [&](const R::Hello& c) { return requests_.answerHello(c, kRootUID); },
          [&](const R::Snapshot&) {
            return HelperResponse{HelperResponse::Snapshot{publishedSnapshot()}};
          },
      },
      request.value);
}

}  // namespace pelorin
