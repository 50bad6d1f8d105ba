/*
 * Runs the fake site as a child Python process and steers it over HTTP. The constructor passes a
 * file path on the command line, waits for the script to create that file and reads the port from
 * it. From then on the test methods go through control(), which sends to the site's /_test/ paths.
 */
#include "testlab/site/fake_site.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "core/crypto/hex.h"
#include "core/http/http_client.h"
#include "core/json/json_text.h"
#include "testlab/wait_until.h"

namespace pelorin::testlab {

FakeSite::FakeSite(const Options& options)
    : tls_(!options.tlsCertificate.empty()), hostName_(options.hostName) {
  static std::atomic<int> counter{0};
  // The process id and counter keep sites apart, both within one test program and between programs
  // running together: process 4321 uses pelorin-fake-site-4321-0, then pelorin-fake-site-4321-1.
  portFile_ = std::filesystem::temp_directory_path() /
              ("pelorin-fake-site-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::vector<std::string> argv{"/usr/bin/python3", PELORIN_FAKE_SITE, portFile_.string(),
                                "--alive=" + std::to_string(options.aliveSeconds)};
  for (const Bytes& key : options.deviceKeys) argv.push_back("--key=" + hexLower(key));
  if (options.port != 0) argv.push_back("--port=" + std::to_string(options.port));
  if (tls_) {
    argv.push_back("--tls-cert=" + options.tlsCertificate);
    argv.push_back("--tls-key=" + options.tlsKey);
  }
  program_ = BackgroundProgram(argv);
  if (!waitUntil([&] { return std::filesystem::exists(portFile_); }))
    throw std::runtime_error("the fake site did not start");
  std::ifstream(portFile_) >> port_;
}

FakeSite::~FakeSite() {
  // The process is stopped before its port file goes. The error_code form of remove() reports a
  // failure without throwing, which a destructor must not do.
  program_.stop();
  std::error_code ignored;
  std::filesystem::remove(portFile_, ignored);
}

std::string FakeSite::host() const {
  return hostName_ + ":" + std::to_string(port_);
}

std::string FakeSite::address() const {
  // control() uses this address too, so the host name has to lead to the site from the test
  // itself.
  return (tls_ ? "https://" : "http://") + host();
}

JSONValue FakeSite::control(const std::string& method, const std::string& path,
                            const JSONValue& body) {
  CurlHTTPClient client("fake-site-control");
  HTTPRequest request;
  request.method = method;
  request.url = address() + path;
  // A body is sent with POST alone, which is why log() can pass nullptr for its GET.
  if (method == "POST") request.body = toBytes(writeCompactJSON(body));
  const HTTPResponse response = client.send(request);
  if (response.status != 200) throw std::runtime_error("fake site control " + path + " failed");
  // The answer is parsed even when the caller drops it, so each control path has to reply with
  // JSON.
  return parseJSON(toString(response.body));
}

void FakeSite::answerNext(int status, const std::string& body) {
  control("POST", "/_test/next", JSONValue{{"status", status}, {"body", body}});
}

std::string FakeSite::addDevice(const Bytes& publicKey) {
  return control("POST", "/_test/device", JSONValue{{"key", hexLower(publicKey)}})["device"];
}

void FakeSite::setCatalog(const std::string& text, const std::string& etag) {
  control("POST", "/_test/catalog", JSONValue{{"text", text}, {"etag", etag}});
}

void FakeSite::advance(double seconds) {
  control("POST", "/_test/advance", JSONValue{{"seconds", seconds}});
}

JSONValue FakeSite::log() {
  return control("GET", "/_test/log", nullptr);
}

}  // namespace pelorin::testlab
