// Gives a lab service its two connections: an exit to a wireguard-go server
// and an internal profile whose openfortivpn is the lab's fake (its user "ok"
// brings the tunnel up). Either as the request for `pelorinctl request -`
// (the service alone), or as a user's agent keeps them (--agent-files): its
// profiles.json and secrets.json in the configuration folder given, written
// by the agent's own profile store and secrets file, so that the agent
// started on them pushes both to the service. The exit's private key and
// the internal password come on standard input, one a line, so that no
// secret stands in an argument list.
//
//   pelorin-lab-profiles --endpoint ADDRESS --server-key PUBLIC_KEY
//                        --gateway ADDRESS [--agent-files FOLDER]
//                        [--direct-networks COUNT] [--apply yes]
//                        < "PRIVATE_KEY\nPASSWORD\n"
//
// --direct-networks adds that many host networks direct to the internet (for
// measurements of large direct lists); with --apply yes the request is the
// applyConfiguration of the same configuration (no secrets: connections on
// stay on).
//
// The ids are fixed (testlab/daemon/lab_profiles.h): the exit's
// 11111111-2222-4333-8444-555555555555, the internal profile's
// 22222222-3333-4444-8555-666666666666.

#include "testlab/daemon/lab_profiles.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "agent/secrets/blob_secrets_vault.h"
#include "agent/secrets/linux_secrets_setup.h"
#include "core/protocol/helper_coding.h"
#include "core/protocol/helper_request.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"

int main(int argc, char** argv) {
  pelorin::testlab::LabProfiles lab;
  std::string agentFolder;
  bool apply = false;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string word = argv[index], value = argv[index + 1];
    if (word == "--endpoint") {
      lab.endpoint = value;
    } else if (word == "--server-key") {
      lab.serverPublicKey = value;
    } else if (word == "--gateway") {
      lab.gateway = value;
    } else if (word == "--agent-files" && !value.empty()) {
      agentFolder = value;
    } else if (word == "--apply" && value == "yes") {
      apply = true;
    } else if (word == "--direct-networks" &&
               value.find_first_not_of("0123456789") == std::string::npos && !value.empty() &&
               value.size() <= 7) {
      lab.directNetworks = std::stoi(value);
    } else {
      argc = 0;
    }
  }
  if (argc % 2 != 1 || lab.endpoint.empty() || lab.serverPublicKey.empty() || lab.gateway.empty() ||
      !std::getline(std::cin, lab.clientPrivateKey) || !std::getline(std::cin, lab.password)) {
    std::fputs(
        "usage: pelorin-lab-profiles --endpoint ADDRESS --server-key PUBLIC_KEY --gateway "
        "ADDRESS [--agent-files FOLDER] [--direct-networks COUNT] [--apply yes] "
        "< \"PRIVATE_KEY\\nPASSWORD\\n\"\n",
        stderr);
    return 64;
  }
  if (agentFolder.empty()) {
    std::cout << pelorin::HelperCoding::encode(apply
                                                   ? pelorin::testlab::labConfigurationRequest(lab)
                                                   : pelorin::testlab::labProfilesRequest(lab))
              << "\n";
    return 0;
  }
  try {
    pelorin::ProfileStore profiles(agentFolder + "/profiles.json",
                                   std::make_shared<pelorin::LocalFileStore>());
    profiles.load();
    profiles.save(pelorin::testlab::labConfiguration(lab));
    pelorin::BlobSecretsVault(pelorin::LinuxSecretsSetup::fileBlob(agentFolder + "/secrets.json"))
        .save(pelorin::testlab::labSecrets(lab));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelorin-lab-profiles: %s\n", error.what());
    return 1;
  }
  return 0;
}
