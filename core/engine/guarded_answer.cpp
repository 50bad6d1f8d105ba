/*
 * Runs a request handler and turns whatever it throws into a failure response.
 */
#include "core/engine/guarded_answer.h"

#include <exception>

#include "core/text/l10n.h"

namespace pelorin {

HelperResponse guardedAnswer(const std::function<HelperResponse()>& handler) {
  try {
    return handler();
  } catch (const std::exception& error) {
    // Keeps the exception's own text; other thrown types carry none to show.
    return HelperResponse::failure(tr("Служба не смогла выполнить запрос: %@", error.what()));
  } catch (...) {
    return HelperResponse::failure(
        tr("Служба не смогла выполнить запрос: %@", tr("неизвестная ошибка")));
  }
}

}  // namespace pelorin
