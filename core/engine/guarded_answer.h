#pragma once

#include <functional>

#include "core/protocol/helper_response.h"

namespace pelorin {

// The answer of one request handler, whatever happens inside it: what it
// returns, or, when it throws, the failure "Служба не смогла выполнить
// запрос: %@" in the user's language with the exception's text ("неизвестная
// ошибка" for an exception that carries none). A client is never told the
// service is stopping when it is not.
HelperResponse guardedAnswer(const std::function<HelperResponse()>& handler);

}  // namespace pelorin
