/*
 * Words an owner in the instrumental case, to follow phrases such as "уже занят".
 */
#include "core/validation/address_owner.h"

#include "core/text/l10n.h"

namespace pelorin {

std::string AddressOwner::title() const {
  if (directList_) return tr("списком «Прямо в интернет»");
  return tr("подключением «%@»", name_);
}

}  // namespace pelorin
