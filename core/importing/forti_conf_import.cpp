#include "core/importing/forti_conf_import.h"

namespace pelorin {

InternalProfile FortiConfImport::profile() const {
  InternalProfile profile = InternalProfile::makeNew();
  profile.host = host;
  profile.port = port;
  profile.username = username;
  profile.realm = realm;
  profile.trustedCertificates = trustedCertificates;
  return profile;
}

}  // namespace pelorin
