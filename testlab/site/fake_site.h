#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/json/json_value.h"
#include "testlab/lab_process.h"

namespace pelorin::testlab {

// The fake maker's site (site/fake_site.py) on 127.0.0.1 at a free port:
// gateway slots and the direct-set catalogue, every signed request checked
// with the device's public key. Stopped with the object.
class FakeSite {
 public:
  struct Options {
    std::vector<Bytes> deviceKeys;  // 65-byte public keys linked to the account
    double aliveSeconds = 150;      // a holder that beat this recently is alive
    int port = 0;                   // 0: a free one
    // HTTPS with this certificate chain and key (PEM files) instead of HTTP.
    std::string tlsCertificate;
    std::string tlsKey;
    // The name the site is reached by (it always listens on 127.0.0.1).
    std::string hostName = "127.0.0.1";
  };
  explicit FakeSite(const Options& options);
  FakeSite() : FakeSite(Options{}) {}
  // Plain HTTP with these device keys linked to the account.
  explicit FakeSite(std::vector<Bytes> deviceKeys) : FakeSite(withKeys(std::move(deviceKeys))) {}
  ~FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT" (the host name), as the agent's --site takes it.
  std::string host() const;
  // "http://127.0.0.1:PORT" ("https://" with a certificate).
  std::string address() const;

  // The next /api/ request gets this status and body.
  void answerNext(int status, const std::string& body = {});
  // Links a device key; answers the device's identifier.
  std::string addDevice(const Bytes& publicKey);
  void setCatalog(const std::string& text, const std::string& etag);
  // Moves the site's clock (holders' liveness, pause ends).
  void advance(double seconds);
  // Every /api/ request seen: method, path, query, headers, body, verified.
  JSONValue log();

 private:
  static Options withKeys(std::vector<Bytes> deviceKeys) {
    Options options;
    options.deviceKeys = std::move(deviceKeys);
    return options;
  }
  JSONValue control(const std::string& method, const std::string& path, const JSONValue& body);

  std::filesystem::path portFile_;
  BackgroundProgram program_;
  int port_ = 0;
  bool tls_ = false;
  std::string hostName_;
};

}  // namespace pelorin::testlab
