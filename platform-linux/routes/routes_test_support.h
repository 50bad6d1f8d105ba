#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "testlab/namespace_worker.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"

namespace pelorin {

// The routed lab's client namespace with a tunnel tun7 (10.7.0.2/24), a
// worker thread in it for the calls that ask its kernel, and `ip` run there.
class ClientTunnelLab : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE_TOOL("ip");
    testlab::RoutedLab::Options options;
    options.dns = false;
    lab_ = std::make_unique<testlab::RoutedLab>(options);
    lab_->addTun(testlab::RoutedLab::Role::client, "tun7",
                 IPv4Subnet{*IPv4Address::parse("10.7.0.2"), 24});
    worker_ = std::make_unique<testlab::NamespaceWorker>(lab_->client());
  }
  void TearDown() override { worker_.reset(); }

  void ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    lab_->client().execOrThrow(argv);
  }

  std::unique_ptr<testlab::RoutedLab> lab_;
  std::unique_ptr<testlab::NamespaceWorker> worker_;
};

}  // namespace pelorin
