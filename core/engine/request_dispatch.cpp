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

}  // namespace

void TunnelEngine::submit(HelperRequest request, Reply reply) {
  if (const auto* hello = request.as<HelperRequest::Hello>()) {
    reply(answerHello(*hello));
    return;
  }
  if (request.as<HelperRequest::Snapshot>()) {
    reply(HelperResponse{HelperResponse::Snapshot{publishedSnapshot()}});
    return;
  }
  // Answered by the block, or, when the queue no longer runs it (it is
  // shutting down), with a failure as the block goes.
  auto pending =
      std::make_shared<OnceCallback<HelperResponse>>(std::move(reply), [](const Reply& dropped) {
        dropped(HelperResponse::failure(
            tr("Служба Пелорина останавливается: повторите через несколько секунд")));
      });
  queue_->post([self = shared_from_this(), request = std::move(request), pending] {
    (*pending)(guardedAnswer([&] { return self->handle(request); }));
  });
}

HelperResponse TunnelEngine::answerHello(const HelperRequest::Hello& hello) {
  if (hello.language) {
    std::optional<AppLanguage> wanted = app_language::fromCode(*hello.language);
    std::lock_guard guard(languageSwitch_);
    if (wanted && *wanted != L10n::language()) {
      L10n::setLanguage(*wanted);
      queue_->post(
          [self = shared_from_this(), language = *wanted] { self->saveLanguage(language); });
    }
  }
  return HelperResponse{HelperResponse::Hello{
      HelperInfo{version_, HelperConstants::protocolVersion, publishedDigest()}}};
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
          [&](const R::Hello& c) { return answerHello(c); },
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
