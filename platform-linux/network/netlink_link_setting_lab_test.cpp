// The tunnel interface's address, MTU and up set over rtnetlink beside the
// same steps run by ip, on two tun interfaces of one lab namespace: what
// each leaves must read the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-linux/network/netlink_link_setting.h"
#include "testlab/namespace_worker.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"

namespace pelorin::netlink_link_setting_lab_test {
namespace {

using testlab::NamespaceWorker;
using testlab::NetworkNamespace;

// Every occurrence of `from` in `text` as `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class NetlinkLinkSettingLab : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_REQUIRE_ROOT();
    PELORIN_REQUIRE_TOOL("ip");
    space_ = std::make_unique<NetworkNamespace>();
    for (const char* name : {"pelip0", "pelnl0"})
      space_->execOrThrow({"ip", "tuntap", "add", "mode", "tun", "name", name});
    worker_ = std::make_unique<NamespaceWorker>(*space_);
  }
  void TearDown() override {
    worker_.reset();
    space_.reset();
  }

  // The interface's link line and IPv4 addresses as ip shows them, with
  // its index and name taken out.
  std::string shown(const std::string& name) const {
    std::string text = space_->execOrThrow({"ip", "-o", "link", "show", "dev", name}) +
                       space_->execOrThrow({"ip", "-o", "-4", "addr", "show", "dev", name});
    text = replaced(text, name, "IF");
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const std::size_t colon = line.find(": ");
      lines += (colon == std::string::npos ? line : line.substr(colon + 2)) + "\n";
      start = end + 1;
    }
    return lines;
  }

  bool bySocket(const std::string& address, std::int64_t prefix, std::int64_t mtu,
                const std::string& name = "pelnl0") {
    NetlinkLinkSetting setting;
    const IPv4Address parsed = *IPv4Address::parse(address);
    return worker_->call([&] { return setting.setAddressAndLink(name, parsed, prefix, mtu); });
  }
  bool byIP(const std::string& address, std::int64_t prefix, std::int64_t mtu) {
    const std::string withPrefix = address + "/" + std::to_string(prefix);
    return space_->exec({"ip", "-4", "addr", "replace", withPrefix, "dev", "pelip0"}).ok() &&
           space_->exec({"ip", "link", "set", "dev", "pelip0", "mtu", std::to_string(mtu), "up"})
               .ok();
  }

  std::unique_ptr<NetworkNamespace> space_;
  std::unique_ptr<NamespaceWorker> worker_;
};

TEST_F(NetlinkLinkSettingLab, TheSocketLeavesWhatIPLeaves) {
  struct Step {
    const char* address;
    std::int64_t prefix;
    std::int64_t mtu;
    bool taken;
  };
  // One after another on the same two interfaces: a first address, the
  // same again (replaced, not doubled), another MTU, a second address
  // beside it, a loopback address (host scope), and an MTU above the
  // device's limit, which both refuse after the address is in.
  const Step steps[] = {
      {"10.66.66.2", 32, 1420, true}, {"10.66.66.2", 32, 1420, true},
      {"10.66.66.2", 32, 1380, true}, {"192.0.2.10", 24, 1380, true},
      {"127.0.0.9", 8, 1380, true},   {"198.51.100.7", 32, 99999, false},
  };
  for (const Step& step : steps) {
    const std::string label = std::string(step.address) + "/" + std::to_string(step.prefix) +
                              " mtu " + std::to_string(step.mtu);
    EXPECT_EQ(byIP(step.address, step.prefix, step.mtu), step.taken) << label;
    EXPECT_EQ(bySocket(step.address, step.prefix, step.mtu), step.taken) << label;
    EXPECT_EQ(shown("pelnl0"), shown("pelip0")) << label;
  }
  EXPECT_NE(shown("pelnl0").find(",UP"), std::string::npos) << shown("pelnl0");
  EXPECT_NE(shown("pelnl0").find("inet 10.66.66.2/32"), std::string::npos) << shown("pelnl0");
}

TEST_F(NetlinkLinkSettingLab, WhatTheSocketCannotSetIsLeftToTheCaller) {
  EXPECT_FALSE(bySocket("10.66.66.2", 32, 1420, "pelnone0"));
  EXPECT_FALSE(bySocket("10.66.66.2", 33, 1420));
  EXPECT_FALSE(bySocket("10.66.66.2", 32, 0));
  EXPECT_FALSE(bySocket("10.66.66.2", 32, 1420, "a-name-far-too-long-for-linux"));
  // Nothing was set on the interface by the refused calls.
  EXPECT_EQ(shown("pelnl0").find("inet "), std::string::npos) << shown("pelnl0");
  EXPECT_EQ(shown("pelnl0").find(",UP"), std::string::npos) << shown("pelnl0");
}

}  // namespace
}  // namespace pelorin::netlink_link_setting_lab_test
