// The site over HTTPS as the agent reaches it: by name, with the system's
// certificate store and verification on. Runs in a lab namespace whose
// thread has its own mount namespace: "site.example" is 127.0.0.1 in a
// bind-mounted /etc/hosts, and the test's certificate authority is added
// to a bind-mounted copy of the system store. The machine's files are
// never changed.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/site/agent_configuration.h"
#include "core/site/device_identifier.h"
#include "core/site/gateway_slots_http.h"
#include "testlab/lab_process.h"
#include "testlab/namespace_worker.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/site/fake_site.h"
#include "testlab/site/test_device_key.h"
#include "testlab/temp_directory.h"

namespace pelorin::site_https_test {
namespace {

constexpr const char* kSystemStore = "/etc/ssl/certs/ca-certificates.crt";

// A certificate authority and a server certificate for "site.example" it
// signed, made with openssl in `folder` under `name`.
void makeAuthority(const testlab::TempDirectory& folder, const std::string& name) {
  const std::string ca = folder.file(name + "-ca");
  const std::string server = folder.file(name + "-server");
  testlab::runOrThrow({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
                       "/CN=Pelorin test " + name, "-keyout", ca + ".key", "-out", ca + ".pem"});
  testlab::runOrThrow({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-subj", "/CN=site.example", "-keyout", server + ".key", "-out",
                       server + ".csr"});
  std::ofstream(server + ".ext") << "subjectAltName=DNS:site.example\n";
  testlab::runOrThrow({"openssl", "x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem",
                       "-CAkey", ca + ".key", "-CAcreateserial", "-days", "2", "-extfile",
                       server + ".ext", "-out", server + ".pem"});
}

void bindOver(const std::string& from, const std::string& to) {
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
    throw std::runtime_error("bind " + from + " over " + to + ": " + std::strerror(errno));
}

TEST(SiteOverHTTPS, VerifiedAgainstTheSystemStoreByName) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("openssl");
  testlab::TempDirectory folder;
  makeAuthority(folder, "trusted");
  makeAuthority(folder, "stranger");
  {
    std::ofstream hosts(folder.file("hosts"));
    hosts << "127.0.0.1 localhost site.example\n";
    std::ofstream store(folder.file("store.crt"));
    std::ifstream system(kSystemStore);
    std::ifstream added(folder.file("trusted-ca.pem"));
    store << system.rdbuf() << "\n" << added.rdbuf();
  }
  std::filesystem::create_directory(folder.file("private"));

  testlab::NetworkNamespace space;
  testlab::NamespaceWorker worker(space, {folder.file("private")});
  worker.execOrThrow({"ip", "link", "set", "lo", "up"});
  worker.call([&] {
    bindOver(folder.file("hosts"), "/etc/hosts");
    bindOver(folder.file("store.crt"), kSystemStore);
  });

  auto key = std::make_shared<testlab::TestDeviceKey>();
  const auto id = deviceIdentifier(*key);
  const auto siteWith = [&](const std::string& name, int port) {
    return worker.call([&] {
      return std::make_unique<testlab::FakeSite>(
          testlab::FakeSite::Options{.deviceKeys = {key->publicKey()},
                                     .port = port,
                                     .tlsCertificate = folder.file(name + "-server.pem"),
                                     .tlsKey = folder.file(name + "-server.key"),
                                     .hostName = "site.example"});
    });
  };
  auto trusted = siteWith("trusted", 443);
  auto stranger = siteWith("stranger", 8443);

  const std::optional<std::string> base = siteBaseURL("site.example");
  ASSERT_EQ(base, "https://site.example");
  worker.call([&] {
    GatewaySlotsHTTP slots(
        *base, key, [id] { return id; }, "Pelorin/test (linux)", nullptr, [] { return now(); });
    EXPECT_TRUE(slots.list().empty());
    const JSONValue log = trusted->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0]["verified"].get<bool>());

    GatewaySlotsHTTP refused(
        *siteBaseURL("site.example:8443"), key, [id] { return id; }, "test", nullptr,
        [] { return now(); });
    try {
      refused.list();
      ADD_FAILURE() << "a certificate outside the store is refused";
    } catch (const GatewaySlotError& error) {
      EXPECT_EQ(error.kind(), GatewaySlotError::Kind::network) << error.what();
    }
  });
  // Nothing reached the refused site: the handshake failed before a byte of
  // the request went out. Its log is read with its own authority.
  const std::string strangerLog = worker.execOrThrow(
      {"python3", "-c",
       "import ssl, sys, urllib.request\n"
       "context = ssl.create_default_context(cafile=sys.argv[1])\n"
       "print(urllib.request.urlopen(sys.argv[2], context=context).read().decode())",
       folder.file("stranger-ca.pem"), "https://site.example:8443/_test/log"});
  EXPECT_EQ(strangerLog, "[]\n");
  worker.call([&] {
    trusted.reset();
    stranger.reset();
  });
}

}  // namespace
}  // namespace pelorin::site_https_test
