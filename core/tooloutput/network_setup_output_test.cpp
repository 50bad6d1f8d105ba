/*
 * Tests the networksetup readers on a fixture listing and on short texts, then the JSON form of a
 * service. Expected services are written as name, hardware port, device and enabled flag, and
 * whole lists are compared, so order and count matter too. The short texts cover malformed or
 * unusual lines that the listing test does not single out.
 */
#include "core/tooloutput/network_setup_output.h"

#include <gtest/gtest.h>

#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "testlab/test_files.h"

namespace pelorin::network_setup_output_test {
namespace {

using NetworkSetupOutput::Service;

using testlab::fixtureText;

TEST(NetworkSetupOutput, ServiceOrder) {
  // The last service is disabled and has no device, which must leave the field empty and not drop
  // the record.
  std::vector<Service> expected = {
      {"Wi-Fi", "Wi-Fi", "en0", true},
      {"Thunderbolt Bridge", "Thunderbolt Bridge", "bridge0", true},
      {"USB 10/100/1000 LAN", "USB 10/100/1000 LAN", "en7", true},
      {"Old VPN", "com.example.vpn", "", false},
  };
  EXPECT_EQ(NetworkSetupOutput::services(fixtureText("networksetup_service_order.txt")), expected);
}

TEST(NetworkSetupOutput, PortLineEdgeCases) {
  EXPECT_EQ(NetworkSetupOutput::services("(1) A\n(Hardware Port: Ethernet)\n"),
            (std::vector<Service>{{"A", "Ethernet", "", true}}));
  // Two pieces are unusable here, a key with no value and "Odd" with no colon, yet the device
  // between them is still read.
  EXPECT_EQ(NetworkSetupOutput::services("(1) A\n(Hardware Port:, Device: en3, Odd)\n"),
            (std::vector<Service>{{"A", "", "en3", true}}));
  // The star may stand beside the number, and the last line needs no newline.
  EXPECT_EQ(NetworkSetupOutput::services("(1*) A\n(Hardware Port: X, Device: en1)"),
            (std::vector<Service>{{"A", "X", "en1", false}}));
  EXPECT_TRUE(NetworkSetupOutput::services("").empty());
}

TEST(NetworkSetupOutput, Enabled) {
  EXPECT_TRUE(NetworkSetupOutput::isEnabled("Enabled: Yes\nServer: proxy\nPort: 8080\n"));
  EXPECT_TRUE(NetworkSetupOutput::isEnabled("  Enabled:   YES  \n"));
  EXPECT_FALSE(NetworkSetupOutput::isEnabled("Enabled: No\nEnabled: Yes\n"))
      << "the first line decides";
  EXPECT_FALSE(NetworkSetupOutput::isEnabled("Authenticated Proxy Enabled: 1\n"));
  // Text after the yes makes the answer no.
  EXPECT_FALSE(NetworkSetupOutput::isEnabled("Enabled: Yes please\n"));
  EXPECT_FALSE(NetworkSetupOutput::isEnabled(""));
}

TEST(NetworkSetupOutput, DNSServers) {
  EXPECT_TRUE(
      NetworkSetupOutput::dnsServers("There aren't any DNS Servers set on Wi-Fi.\n").empty());
  EXPECT_EQ(NetworkSetupOutput::dnsServers("1.1.1.1\n\n  8.8.8.8 \n"),
            (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  // With a second line present the sentence is no longer special, so both lines come back.
  EXPECT_EQ(NetworkSetupOutput::dnsServers("There aren't any DNS Servers set on Wi-Fi.\n1.1.1.1\n")
                .size(),
            2u);
  EXPECT_TRUE(NetworkSetupOutput::dnsServers("").empty());
}

TEST(NetworkSetupOutput, ServiceJSON) {
  Service service{"Wi-Fi", "Wi-Fi", "en0", false};
  JSONValue json = service.toJSON(JSONDates::secondsSince1970);
  // The literal lists its keys in a different order from toJSON, which must not affect equality.
  EXPECT_EQ(json, JSONValue::parse(
                      R"({"device":"en0","enabled":false,"hardwarePort":"Wi-Fi","name":"Wi-Fi"})"));
  EXPECT_EQ(Service::fromJSON(JSONReader(json, JSONDates::secondsSince1970)), service);
  // "enabled" is left out. The struct's default of true must not fill the gap; reading has to
  // throw.
  JSONValue missing = JSONValue::parse(R"({"device":"en0","hardwarePort":"Wi-Fi","name":"Wi-Fi"})");
  EXPECT_THROW(Service::fromJSON(JSONReader(missing, JSONDates::secondsSince1970)),
               JSONDecodeError);
}

}  // namespace
}  // namespace pelorin::network_setup_output_test
