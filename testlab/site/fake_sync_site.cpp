/*
 * Runs the fake sync site as a child Python process, optionally under another command, and learns
 * its port from a file the script creates. next() and log() then talk to it over plain HTTP with a
 * new client for each call.
 */
#include "testlab/site/fake_sync_site.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "core/crypto/hex.h"
#include "core/http/http_client.h"
#include "core/json/json_text.h"
#include "testlab/wait_until.h"

namespace pelorin::testlab {

FakeSyncSite::FakeSyncSite(const std::vector<std::pair<std::string, Bytes>>& devices,
                           const std::vector<std::string>& prefix) {
  static std::atomic<int> counter{0};
  portFile_ =
      std::filesystem::temp_directory_path() /
      ("pelorin-fake-sync-site-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::vector<std::string> argv = prefix;
  // The prefix comes first so that it launches the interpreter: {"ip", "netns", "exec", "lab"}
  // runs python3 inside "lab". A network namespace does not separate files, so the port file is
  // still found from here.
  argv.insert(argv.end(), {"/usr/bin/python3", PELORIN_FAKE_SYNC_SITE, portFile_.string()});
  // A device "a" with key bytes 01 ab becomes "--device=a=01ab".
  for (const auto& [id, key] : devices) argv.push_back("--device=" + id + "=" + hexLower(key));
  program_ = BackgroundProgram(argv);
  if (!waitUntil([&] { return std::filesystem::exists(portFile_); }))
    throw std::runtime_error("the fake sync site did not start");
  std::ifstream(portFile_) >> port_;
}

FakeSyncSite::~FakeSyncSite() {
  program_.stop();
  std::error_code ignored;
  std::filesystem::remove(portFile_, ignored);
}

void FakeSyncSite::next(const std::string& control) {
  CurlHTTPClient client("fake-sync-site-control");
  client.send(HTTPRequest{"POST", address() + "/_test/next", {}, toBytes(control)});
}

JSONValue FakeSyncSite::log() {
  CurlHTTPClient client("fake-sync-site-control");
  return parseJSON(
      toString(client.send(HTTPRequest{"GET", address() + "/_test/log", {}, {}}).body));
}

}  // namespace pelorin::testlab
