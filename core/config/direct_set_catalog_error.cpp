/*
 * Builds the reasons for refusing a catalogue and turns them into text for the user. The
 * constructor is private, so callers use the named factories, which pair each kind with its
 * detail. The text given to runtime_error is the same for all kinds; message chooses its wording
 * when called, so it is the one to show.
 */
#include "core/config/direct_set_catalog_error.h"

#include "core/text/l10n.h"

namespace pelorin {

DirectSetCatalogError::DirectSetCatalogError(Kind kind, std::string detail)
    : std::runtime_error("direct-set catalogue refused"), kind_(kind), detail_(std::move(detail)) {}

DirectSetCatalogError DirectSetCatalogError::unsupportedVersion(std::int64_t version) {
  // Kept as decimal text, so one string field can serve the version, the country and the key id.
  return DirectSetCatalogError(Kind::unsupportedVersion, std::to_string(version));
}
DirectSetCatalogError DirectSetCatalogError::wrongCountry(std::string country) {
  return DirectSetCatalogError(Kind::wrongCountry, std::move(country));
}
DirectSetCatalogError DirectSetCatalogError::unknownKey(std::string keyID) {
  return DirectSetCatalogError(Kind::unknownKey, std::move(keyID));
}
DirectSetCatalogError DirectSetCatalogError::malformed() {
  return DirectSetCatalogError(Kind::malformed, {});
}
DirectSetCatalogError DirectSetCatalogError::wrongType() {
  return DirectSetCatalogError(Kind::wrongType, {});
}
DirectSetCatalogError DirectSetCatalogError::badSignature() {
  return DirectSetCatalogError(Kind::badSignature, {});
}

std::string DirectSetCatalogError::message() const {
  switch (kind_) {
    case Kind::unsupportedVersion:
      // detail_ fills the %@ mark: version 3 reads as "Каталог наборов формата 3".
      return tr("Каталог наборов формата %@: обновите Пелорин", detail_);
    case Kind::wrongCountry:
      return tr("Сайт прислал наборы страны %@, а нужны другой", detail_);
    case Kind::unknownKey:
      // The key id is left out of this text; it stays available through detail().
      return tr("Каталог наборов подписан неизвестным ключом");
    case Kind::malformed:
      return tr("Каталог наборов повреждён");
    case Kind::wrongType:
      return tr("Ответ сайта не похож на каталог наборов");
    case Kind::badSignature:
      return tr("Подпись каталога наборов не сходится");
  }
  // Reached only by a value outside the enumeration.
  return {};
}

}  // namespace pelorin
