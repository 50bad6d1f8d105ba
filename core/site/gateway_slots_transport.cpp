/*
 * Works out the pause one device sees from a slot's state, and gives slot errors their user texts.
 * Kinds with a fixed message are translated at each call; the rest return the stored text.
 */
#include "core/site/gateway_slots_transport.h"

#include <chrono>

#include "core/text/l10n.h"

namespace pelorin {

std::optional<GatewayPause> GatewaySlotState::pauseWhileHeld(TimePoint now) const {
  if (!holder || holder->device == you || !holder->alive) return std::nullopt;
  GatewayPause result;
  result.holder = holder->name;
  if (pause && pause->manual) {
    result.manual = true;
  } else if (pause && pause->remaining && *pause->remaining > 0) {
    result.until = now + Seconds(static_cast<double>(*pause->remaining));
  }
  return result;
}

// The base class is initialised before the members, so describe() reads the text before it is
// moved into text_.
GatewaySlotError::GatewaySlotError(Kind kind, std::string text)
    : std::runtime_error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

std::string GatewaySlotError::message() const {
  return describe(kind_, text_);
}

std::string GatewaySlotError::describe(Kind kind, const std::string& text) {
  switch (kind) {
    case Kind::unknownToken:
      return tr("Ключ слота не найден: подключитесь к шлюзу заново");
    case Kind::rateLimited:
      return tr("Слишком много запросов к сайту, проверка шлюза подождёт");
    case Kind::signedOut:
    case Kind::rejected:
    case Kind::network:
    case Kind::server:
      break;
  }
  return text;
}

}  // namespace pelorin
