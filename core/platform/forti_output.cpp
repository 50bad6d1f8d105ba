/*
 * Words a lost gateway connection in the current language and guards the payload of a log event:
 * each accessor asserts that the kind fits before it takes the matching alternative out of the
 * variant.
 */
#include "core/platform/forti_output.h"

#include <cassert>

#include "core/platform/system_error_text.h"
#include "core/text/l10n.h"

namespace pelorin {

std::string FortiConnectionLoss::text() const {
  switch (kind) {
    case Kind::closedByGateway:
      return tr("шлюз закрыл соединение");
    case Kind::timedOut:
      return tr("шлюз перестал отвечать, соединение закрыто по таймауту");
    case Kind::other:
      break;
  }
  return tr("соединение со шлюзом оборвалось: %@", cLibraryErrorText(reason));
}

FortiLogEvent FortiLogEvent::make(Kind kind) {
  // Relies on the order of the enumerators: the kinds from connectedToGateway on carry no payload,
  // so a new kind with a payload must stand before it.
  assert(kind >= Kind::connectedToGateway);
  return {kind, std::monostate{}};
}

const FortiAddresses& FortiLogEvent::addresses() const {
  assert(kind_ == Kind::addresses);
  return std::get<FortiAddresses>(payload_);
}

const std::string& FortiLogEvent::name() const {
  assert(kind_ == Kind::interfaceUp || kind_ == Kind::interfaceDown);
  return std::get<std::string>(payload_);
}

const FortiCertificate& FortiLogEvent::certificate() const {
  assert(kind_ == Kind::certificateUntrusted);
  return std::get<FortiCertificate>(payload_);
}

const FortiConnectionLoss& FortiLogEvent::loss() const {
  assert(kind_ == Kind::connectionLost);
  return std::get<FortiConnectionLoss>(payload_);
}

const std::string& FortiLogEvent::text() const {
  // Interface names and messages share the variant's string alternative, so std::get alone could
  // not tell them apart; the kind does.
  assert(kind_ == Kind::error || kind_ == Kind::warning);
  return std::get<std::string>(payload_);
}

}  // namespace pelorin
