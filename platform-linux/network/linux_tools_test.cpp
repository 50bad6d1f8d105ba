/*
 * Tests program lookup and interface classification against temporary directories that stand in
 * for the file system root and for the sysfs network directory. The lookup test installs small
 * scripts with chosen permissions and compares the picked paths. The classifier tests share a
 * fixture that fills a new directory before each test, with interfaces differing in link type
 * text, hardware entry and uevent lines. No real interface or installed program affects the
 * results.
 */
#include "platform-linux/network/linux_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform-linux/network/network_test_support.h"

namespace pelorin::linux_tools_test {
namespace {

// Takes an absolute path such as "/usr/bin/ip" and creates it below the temporary root.
// relative_path() drops the leading slash, so the root is joined with "usr/bin/ip". With
// `executable` false the file gets only the owner's read bit, which makes isExecutableFile refuse
// it.
void install(const testlab::TempDirectory& root, const std::string& path, bool executable = true) {
  std::filesystem::create_directories(
      root.file(std::filesystem::path(path).parent_path().relative_path().string()));
  testlab::writeWholeFile(root.file(std::filesystem::path(path).relative_path().string()),
                          "#!/bin/sh\n");
  std::filesystem::permissions(
      root.file(std::filesystem::path(path).relative_path().string()),
      executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
}

TEST(LinuxToolsDefaults, PicksTheFirstExecutableCandidate) {
  testlab::TempDirectory root;
  const std::string base = root.path().string();
  // Runs before anything is installed, so the fallback is taken for each tool. The comparison also
  // ties the first candidate to the path that the default member initialisers use.
  LinuxTools nothing = LinuxTools::defaults(base);
  EXPECT_EQ(nothing, LinuxTools{}) << "every tool keeps its first candidate; nmcli is absent";

  install(root, "/usr/bin/ip");
  install(root, "/usr/bin/nmcli", false);
  install(root, "/bin/nmcli");
  install(root, "/sbin/ss");
  std::filesystem::create_directories(root.file("usr/sbin/pppd"));  // a directory is no program
  const LinuxTools found = LinuxTools::defaults(base);
  EXPECT_EQ(found.ip, "/usr/bin/ip");
  EXPECT_EQ(found.nmcli, "/bin/nmcli") << "a non-executable /usr/bin/nmcli is skipped";
  EXPECT_EQ(found.ss, "/sbin/ss");
  EXPECT_EQ(found.pppd, "/usr/sbin/pppd");
  EXPECT_EQ(LinuxTools::pick({"/nowhere/a", "/nowhere/b"}, "/fallback", base), "/fallback");
}

class ClassifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    addSysfsInterface(root, "eth0", "1\n", true);
    // No newline here, unlike eth0: the type must parse with and without one.
    addSysfsInterface(root, "eth1", "1", true);
    addSysfsInterface(root, "wlan0", "1\n", true, true, "DEVTYPE=wlan\nINTERFACE=wlan0\n");
    // DEVTYPE is on the second line here and on the first for wlan0, so the search has to go
    // through the lines. Together with type 65534 the value "wwan" makes it physical; modem1 has
    // the same type but another DEVTYPE and is refused.
    addSysfsInterface(root, "wwan0", "65534\n", true, false, "INTERFACE=wwan0\nDEVTYPE=wwan\n");
    addSysfsInterface(root, "modem1", "65534\n", true, false, "DEVTYPE=usb_interface\n");
    addSysfsInterface(root, "lo", "772\n", false);
    addSysfsInterface(root, "wg0", "65534\n", false);
    addSysfsInterface(root, "br0", "1\n", false);
    // odd0 and bare0 give no link type number, which must make them not physical.
    addSysfsInterface(root, "odd0", "ether\n", true);
    addSysfsInterface(root, "bare0", "", true);
    classifier.root = root.path().string();
  }

  testlab::TempDirectory root;
  LinuxInterfaceClassifier classifier;
};

TEST_F(ClassifierTest, TellsPhysicalInterfacesAndTheirKind) {
  struct Case {
    std::string name;
    bool physical;
    std::string kind;
  };
  // The kind is checked for virtual and unacceptable names too, where "Ethernet" is the default
  // answer. "abcdefghijklmnop" has 16 bytes, one over the limit, while missing0 is a valid name
  // without an entry.
  const Case cases[] = {
      {"eth0", true, "Ethernet"},     {"wlan0", true, "Wi-Fi"},
      {"wwan0", true, "WWAN"},        {"modem1", false, "Ethernet"},
      {"lo", false, "Ethernet"},      {"wg0", false, "Ethernet"},
      {"br0", false, "Ethernet"},     {"odd0", false, "Ethernet"},
      {"bare0", false, "Ethernet"},   {"missing0", false, "Ethernet"},
      {"", false, "Ethernet"},        {"abcdefghijklmnop", false, "Ethernet"},
      {"../eth0", false, "Ethernet"}, {".", false, "Ethernet"},
      {"..", false, "Ethernet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifier.isPhysical(c.name), c.physical) << c.name;
    EXPECT_EQ(classifier.kindName(c.name), c.kind) << c.name;
  }
  EXPECT_EQ(classifier.physicalInterfaces(),
            (std::vector<std::string>{"eth0", "eth1", "wlan0", "wwan0"}));
  EXPECT_EQ(classifier.interfaceType("wwan0"), 65534);
  EXPECT_EQ(classifier.interfaceType("odd0"), std::nullopt);
  EXPECT_EQ(classifier.deviceType("wlan0"), "wlan");
  EXPECT_EQ(classifier.deviceType("eth0"), std::nullopt);
}

TEST_F(ClassifierTest, AssumedPhysicalNamesCountWithoutHardware) {
  // wg0 has an entry but no hardware, client0 has no entry, and the last two break the name rules
  // by length and by the slash.
  classifier.extraPhysical = {"wg0", "client0", "abcdefghijklmnop", "a/b"};
  EXPECT_TRUE(classifier.isPhysical("wg0"));
  EXPECT_TRUE(classifier.isPhysical("client0")) << "it need not exist in sysfs";
  EXPECT_FALSE(classifier.isPhysical("abcdefghijklmnop")) << "an unacceptable name never counts";
  EXPECT_FALSE(classifier.isPhysical("a/b"));
  EXPECT_EQ(classifier.physicalInterfaces(),
            (std::vector<std::string>{"eth0", "eth1", "wg0", "wlan0", "wwan0"}))
      << "listed only when present in the directory";
  // A root that does not exist must give an empty list and no exception.
  LinuxInterfaceClassifier nowhere{root.file("missing"), {}};
  EXPECT_TRUE(nowhere.physicalInterfaces().empty());
}

}  // namespace
}  // namespace pelorin::linux_tools_test
