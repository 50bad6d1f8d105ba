// The requests that only read or hand on: a user's take-over of the
// service, `hello`, log clearing, gateway pauses and the route probe.

#include "core/engine/requests/engine_requests.h"

#include "core/engine/tunnel_engine.h"
#include "core/protocol/helper_info.h"
#include "core/text/l10n.h"

namespace pelorin {

HelperResponse EngineRequests::usedByAnotherUser() {
  return HelperResponse::failure(
      tr("Службой Пелорина пользуется другой пользователь этого компьютера: повторите, когда он "
         "выключит свои подключения"));
}

namespace {

std::string uidText(const std::optional<std::uint32_t>& uid) {
  return uid ? "uid " + std::to_string(*uid) : "никто";
}

}  // namespace

void EngineRequests::logRefusal(std::uint32_t peerUID) {
  engine_.serviceLines_.write("refused uid " + std::to_string(peerUID),
                              "запрос uid " + std::to_string(peerUID) +
                                  " отклонён: службой владеет " + uidText(state_.owner));
}

HelperResponse EngineRequests::takeOver(const HelperRequest& request, std::uint32_t peerUID) {
  if (!state_.enabledIDs.empty()) {
    logRefusal(peerUID);
    return usedByAnotherUser();
  }
  // A request its own checks refuse takes nothing over: the previous owner
  // keeps everything.
  if (std::optional<std::string> problem = settingsProblem(request))
    return HelperResponse::failure(*problem);
  // Nothing of the owner's runs: the new user starts from nothing, whatever
  // the request carries (secrets alone leave no connection at all). The
  // secrets file goes before state.json names the new owner, so that no
  // moment on disk gives the new owner the previous one's secrets.
  const std::optional<std::uint32_t> previousOwner = state_.owner;
  dropPreviousOwner();
  state_.owner = peerUID;
  // Every take-over is told, however many come in a second: each one
  // dropped a user's settings.
  if (engine_.serviceLog_) {
    engine_.serviceLog_("службой теперь владеет uid " + std::to_string(peerUID) + " (владел " +
                        uidText(previousOwner) +
                        "): всё о подключениях прежнего владельца сброшено");
  }
  engine_.stateStore().saveState();
  reapplyAndPublish();
  HelperResponse response = engine_.handle(request);
  engine_.publisher().followOwnersLanguage();
  return response;
}

void EngineRequests::dropPreviousOwner() {
  stopAndForgetSessions();
  // A look-up of her direct domains still out no longer counts either.
  engine_.directDomains().forget();
  state_.configuration = PelorinConfiguration{};
  state_.secrets = SecretsBundle{};
  engine_.checkLog().clear();
  engine_.stateStore()
      .saveSecrets();  // a file that cannot be written is reported by the secrets requests
  engine_.stateStore().updateLogRedactions();
}

HelperResponse EngineRequests::answerHello(const HelperRequest::Hello& hello,
                                           std::uint32_t peerUID) {
  // The service words its texts in one language for everyone: the one its
  // owner (or root, or anyone while nobody owns it) last asked for. Another
  // member's hello is answered the same and changes nothing; its language
  // is kept for when that member takes the service over.
  if (std::optional<AppLanguage> wanted =
          hello.language ? app_language::fromCode(*hello.language) : std::nullopt) {
    engine_.publisher().helloAsked(peerUID, *wanted);
  }
  return HelperResponse{
      HelperResponse::Hello{HelperInfo{engine_.version(), HelperConstants::protocolVersion,
                                       engine_.publisher().publishedDigest(peerUID)}}};
}

HelperResponse EngineRequests::clearLogs(const std::optional<UUID>& id) {
  // Only the rotated copies go; the current file stays. A connection that
  // never logged gets its log object (no file) and loses nothing.
  if (id) {
    engine_.logs()->connectionFile(*id)->removeRotated();
  } else {
    engine_.logs()->watchdogFile()->removeRotated();
  }
  return HelperResponse::ok();
}

HelperResponse EngineRequests::pause(const UUID& id, const std::optional<GatewayPause>& pause) {
  return engine_.internalSessions().pause(id, pause);
}

HelperResponse EngineRequests::probe(const UUID& id) {
  return HelperResponse{HelperResponse::Probe{engine_.routeProbe(id)}};
}

}  // namespace pelorin
