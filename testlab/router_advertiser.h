#pragma once

#include <string>

#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// A router that advertises itself and one /64 prefix for address
// autoconfiguration on one interface of a lab namespace: radvd (never its
// system service), in the foreground, stopped by its own pid when the object
// goes away. It advertises every few seconds and answers solicitations, so
// a link whose IPv6 comes back on gets its addresses again at once.
class RouterAdvertiser {
 public:
  RouterAdvertiser(const NetworkNamespace& space, const std::string& interface,
                   const std::string& prefix);
  RouterAdvertiser(const RouterAdvertiser&) = delete;
  RouterAdvertiser& operator=(const RouterAdvertiser&) = delete;

  std::string log() const;

 private:
  TempDirectory folder_;
  BackgroundProgram radvd_;
};

}  // namespace pelorin::testlab
