/*
 * Feeds randomly damaged input to the output parser and to the configuration file reader, and
 * checks rules that must hold for whatever they return. Both tests start from files on disk,
 * damage them with the same helper and draw from a generator with a fixed seed. The damaged text
 * has no known right answer, so the checks concern the shape of results, not particular values.
 * Paths are relative, so the tests must run from core/forti.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/forti/openfortivpn_output_parser.h"
#include "core/importing/forti_conf_import.h"
#include "testlab/test_files.h"

namespace pelorin::openfortivpn_output_fuzz_test {
namespace {

// Pieces the mutations splice together: real lines, prefixes, indents and
// bytes that parsers stumble over.
const std::vector<std::string>& fuzzPieces() {
  // Built once and handed out by reference. The zero byte needs the count constructor, since a
  // literal would end at it and give an empty piece.
  static const std::vector<std::string> pieces{
      "ERROR:  ",
      "INFO:   ",
      "WARN:   ",
      "DEBUG:  ",
      "      ",
      "          ",
      "--trusted-cert ",
      "subject:",
      "issuer:",
      "sha256 digest:",
      "Got addresses: [",
      "], ns [",
      ", ",
      "], ns_suffix [",
      "]",
      "Interface ",
      " is UP.",
      "Setting ",
      " interface down.",
      "pppd: ",
      "ppp0",
      "10.0.0.1",
      "0.0.0.0",
      "\x1b[0;31m",
      "\x1b[",
      "\r",
      "\t",
      "\xff",
      "\xc3",
      "\xe2\x80\xa8",
      "=",
      "#",
      ";",
      "host",
      "port",
      "trusted-cert",
      "\xEF\xBB\xBF",
      std::string(1, '\0'),
      std::string(300, 'a'),
      "(",
      ").",
      "'",
  };
  return pieces;
}

// Applies one to five edits to its own copy; the generator is passed by reference so that each
// call continues the sequence.
std::string mutated(std::string text, std::mt19937& random) {
  std::uniform_int_distribution<int> operation(0, 3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> piece(0, fuzzPieces().size() - 1);
  for (int i = std::uniform_int_distribution<int>(1, 5)(random); i > 0; --i) {
    // Rebuilt on every pass because the previous edit may have changed the length. The upper bound
    // includes the end, which lets a piece be appended and keeps the range valid for empty text.
    std::uniform_int_distribution<std::size_t> place(0, text.size());
    const std::size_t at = place(random);
    switch (operation(random)) {
      case 0:
        text.insert(at, fuzzPieces()[piece(random)]);
        break;
      case 1:
        // A position at the very end has no byte to overwrite, so this edit then does nothing.
        if (at < text.size()) text[at] = static_cast<char>(byte(random));
        break;
      case 2:
        text.resize(at);
        break;
      default:
        // erase stops at the end of the text when fewer bytes remain than were asked for, and a
        // count of zero is harmless.
        text.erase(at, std::uniform_int_distribution<std::size_t>(0, 8)(random));
        break;
    }
  }
  return text;
}

// Every recorded run's lines; a run whose file gives none is a failure
// (the fixtures are read from core/forti).
std::vector<std::string> recordedLines() {
  std::vector<std::string> lines;
  for (const char* name : {"ok", "kick", "cert", "otp", "nokernel", "noif", "notunnel", "tls"}) {
    std::vector<std::string> run =
        testlab::fileLines(std::string("testdata/openfortivpn-1.19/") + name + ".txt");
    // GoogleTest's ASSERT macros need a function returning void, so this records the failure and
    // goes on with the remaining files.
    if (run.empty()) ADD_FAILURE() << "no recorded lines of " << name << ": run from core/forti";
    for (std::string& line : run) lines.push_back(std::move(line));
  }
  return lines;
}

// Capitals are refused as well, so a digest that was not normalised fails.
bool isLowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Mutated runs of recorded output: no crash, no hang, and whatever the
// lines hold, a reported certificate has a real digest and a reported
// interface is a ppp interface.
TEST(OpenFortiVPNOutputFuzz, MutatedRunsKeepTheParsersPromises) {
  const std::vector<std::string> lines = recordedLines();
  // Stops here on an empty list, because size() - 1 below would wrap round to a huge index.
  ASSERT_FALSE(lines.empty());
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, lines.size() - 1);
  // Each of the 400 runs gives one parser 60 lines picked across all recordings, so its state
  // meets sequences that no real run would produce.
  for (int run = 0; run < 400; ++run) {
    OpenFortiVPNOutputParser parser;
    for (int i = 0; i < 60; ++i) {
      std::string line = lines[pick(random)];
      // About a third of the lines are damaged; the rest stay intact so that the parser still
      // reaches its deeper states. The occasional reset falls in the middle of a run.
      if (random() % 3 == 0) line = mutated(line, random);
      if (random() % 50 == 0) parser.reset();
      for (const FortiLogEvent& event : parser.scan(line)) {
        if (event.kind() == FortiLogEvent::Kind::certificateUntrusted) {
          EXPECT_TRUE(isLowerHex64(event.certificate().sha256)) << line;
        }
        if (event.kind() == FortiLogEvent::Kind::interfaceUp ||
            event.kind() == FortiLogEvent::Kind::interfaceDown) {
          EXPECT_NE(event.name().find("ppp"), std::string::npos) << line;
          EXPECT_LE(event.name().size(), 15u);
        }
        if (event.kind() == FortiLogEvent::Kind::addresses) {
          EXPECT_LE(event.addresses().dnsServers.size(), 2u);
        }
      }
    }
  }
}

// Mutated configuration files: no crash, and a read file keeps its promises
// (normalised fingerprints, no repeats, a host, a port in range).
TEST(OpenFortiVPNOutputFuzz, MutatedConfigurationFilesReadSafely) {
  const std::vector<std::string> seeds{
      testlab::readWholeFile("../importing/testdata/openfortivpn-every-key.conf"),
      testlab::readWholeFile("../importing/testdata/windows-bom-crlf.conf"),
  };
  // An empty seed would leave the mutations almost nothing to damage, and the test could pass
  // without reading a real file.
  ASSERT_FALSE(seeds[0].empty());
  ASSERT_FALSE(seeds[1].empty());
  std::mt19937 random(1217);
  for (int run = 0; run < 3000; ++run) {
    // The remainder alternates the two seeds, 1500 rounds each.
    const std::string bytes = mutated(seeds[run % seeds.size()], random);
    auto result = FortiConfImport::parse(bytes);
    // A refused file is a valid outcome and is not checked further; the promises apply to a file
    // that was read.
    if (auto* read = std::get_if<FortiConfImport>(&result)) {
      EXPECT_FALSE(read->host.empty());
      EXPECT_GE(read->port, 1);
      EXPECT_LE(read->port, 65535);
      for (std::size_t i = 0; i < read->trustedCertificates.size(); ++i) {
        EXPECT_TRUE(isLowerHex64(read->trustedCertificates[i]));
        // Compares each entry with those before it, so every pair is met once: three fingerprints
        // take three comparisons.
        for (std::size_t j = 0; j < i; ++j)
          EXPECT_NE(read->trustedCertificates[i], read->trustedCertificates[j]);
      }
    }
  }
}

}  // namespace
}  // namespace pelorin::openfortivpn_output_fuzz_test
