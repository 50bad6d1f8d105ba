/*
 * Words a decoding failure for the user by its kind; the std::exception overload looks for a
 * JSONDecodeError by dynamic type and passes it to the other one.
 */
#include "core/json/describe_decoding_error.h"

#include "core/text/l10n.h"

namespace pelorin {

std::string describeDecodingError(const JSONDecodeError& error) {
  std::string place = error.path().empty() ? tr("корень файла") : error.path().text();
  switch (error.kind()) {
    case JSONDecodeError::Kind::keyNotFound:
      if (error.path().empty()) return tr("нет поля «%@»", error.key());
      return tr("%@: нет поля «%@»", place, error.key());
    case JSONDecodeError::Kind::valueNotFound:
    case JSONDecodeError::Kind::typeMismatch:
      return tr("%@: неверный тип значения", place);
    case JSONDecodeError::Kind::dataCorrupted:
      // Shown as it stands, so the thrower must have built the detail in the user's language.
      return place + ": " + error.detail();
  }
  return tr("файл не разобран");
}

std::string describeDecodingError(const std::exception& error) {
  if (const auto* decoding = dynamic_cast<const JSONDecodeError*>(&error))
    return describeDecodingError(*decoding);
  return tr("файл не разобран");
}

}  // namespace pelorin
