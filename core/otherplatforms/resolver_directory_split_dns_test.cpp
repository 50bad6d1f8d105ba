#include "core/otherplatforms/resolver_directory_split_dns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/local_file_store.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::resolver_directory_split_dns_test {
namespace {

using testlab::readWholeFile;
using testlab::writeWholeFile;

const UUID kOffice = *UUID::parse("0F1E2D3C-4B5A-4978-8877-665544332211");
const UUID kOther = *UUID::parse("11111111-2222-4333-8444-555555555555");

DomainName domain(const char* text) {
  return *DomainName::parse(text);
}
IPv4Address address(const char* text) {
  return *IPv4Address::parse(text);
}

struct ResolverDirectory {
  testlab::TempDirectory root;
  std::string directory = root.file("resolver");
  ResolverDirectorySplitDNS split{std::make_shared<LocalFileStore>(), directory};

  std::string path(const char* name) const { return directory + "/" + name; }
  void write(const char* name, const std::string& text) {
    std::filesystem::create_directories(directory);
    writeWholeFile(path(name), text);
  }
};

SplitDNSEntry officeEntry() {
  return SplitDNSEntry{domain("corp.example"),
                       {address("10.0.0.53"), address("10.0.1.53")},
                       ResolverFile::Owner::profile(kOffice),
                       "ppp0"};
}

TEST(ResolverDirectorySplitDNS, AppliesReappliesAndRemovesWithExactFiles) {
  ResolverDirectory dir;
  EXPECT_EQ(dir.split.state(domain("corp.example")), SplitDNSState::absent());
  dir.split.prepare();
  EXPECT_EQ(testlab::fileMode(dir.directory), 0755u);

  const SplitDNSEntry entry = officeEntry();
  EXPECT_EQ(dir.split.apply(entry), std::nullopt);
  EXPECT_EQ(readWholeFile(dir.path("corp.example")),
            readWholeFile("testdata/resolver/corp.example"));
  EXPECT_EQ(testlab::fileMode(dir.path("corp.example")), 0644u);

  SplitDNSState state = dir.split.state(entry.domain);
  EXPECT_EQ(state, SplitDNSState::ours(entry.owner, entry.nameservers));
  EXPECT_TRUE(dir.split.isApplied(entry, state));
  EXPECT_EQ(dir.split.entries(), std::vector<DomainName>{entry.domain});
  EXPECT_EQ(dir.split.location(entry.domain), dir.path("corp.example"));

  // The same servers in another order, another owner: no longer as wanted.
  SplitDNSEntry reordered = entry;
  std::swap(reordered.nameservers[0], reordered.nameservers[1]);
  EXPECT_FALSE(dir.split.isApplied(reordered, state));
  SplitDNSEntry otherOwner = entry;
  otherOwner.owner = ResolverFile::Owner::profile(kOther);
  EXPECT_FALSE(dir.split.isApplied(otherOwner, state));
  // Applying again replaces the file as a whole.
  EXPECT_EQ(dir.split.apply(reordered), std::nullopt);
  EXPECT_TRUE(dir.split.isApplied(reordered, dir.split.state(entry.domain)));

  // The direct list's header.
  SplitDNSEntry direct{
      domain("direct.example"), {address("192.0.2.53")}, ResolverFile::Owner::directList(), {}};
  EXPECT_EQ(dir.split.apply(direct), std::nullopt);
  EXPECT_EQ(readWholeFile(dir.path("direct.example")),
            "# Managed by Pelorin (direct). Do not edit: rewritten by pelorin-helper.\n"
            "nameserver 192.0.2.53\nsearch_order 1\ntimeout 2\n");
  EXPECT_EQ(dir.split.entries(), (std::vector<DomainName>{entry.domain, direct.domain}));

  dir.split.remove(entry.domain);
  EXPECT_EQ(dir.split.state(entry.domain), SplitDNSState::absent());
  EXPECT_EQ(dir.split.entries(), std::vector<DomainName>{direct.domain});
  dir.split.remove(entry.domain);  // a missing file is no failure
}

TEST(ResolverDirectorySplitDNS, ForeignFilesAreToldApartAndNeverListed) {
  ResolverDirectory dir;
  dir.write("hand.example", "nameserver 10.9.9.9\n");
  dir.write("CAPS.example", "# Managed by Pelorin (direct).\nnameserver 10.1.1.1\n");
  dir.write("not a domain", "# Managed by Pelorin (direct).\n");
  dir.write("ours.example", "# Managed by Pelorin (direct).\nnameserver 10.1.1.1\n");
  EXPECT_EQ(dir.split.state(domain("hand.example")), SplitDNSState::foreign());
  // Only the own file under a valid lower-case name is listed; a name with
  // capitals counts only when the lower-case file is there and ours.
  EXPECT_EQ(dir.split.entries(), std::vector<DomainName>{domain("ours.example")});
  dir.write("caps.example", "# Managed by Pelorin (direct).\n");
  EXPECT_EQ(dir.split.entries(),
            (std::vector<DomainName>{domain("caps.example"), domain("ours.example")}))
      << "one entry however many spellings";
}

TEST(ResolverDirectorySplitDNS, ReadingTable) {
  struct Row {
    const char* label;
    std::string text;
    ResolverDirectorySplitDNS::Parsed expected;
  };
  using Owner = ResolverFile::Owner;
  const std::vector<Row> rows = {
      {"the bare header",
       "# Managed by Pelorin\nnameserver 10.0.0.1\n",
       {true, std::nullopt, {address("10.0.0.1")}}},
      {"empty lines and blanks before the header",
       "\n\r\n \t# Managed by Pelorin (direct)\t\nnameserver 10.0.0.1",
       {true, Owner::directList(), {address("10.0.0.1")}}},
      {"a first line of spaces", "   \n# Managed by Pelorin (direct)\n", {false, std::nullopt, {}}},
      {"a broken profile id", "# Managed by Pelorin (profile 1234)\n", {true, std::nullopt, {}}},
      {"a profile without its parenthesis",
       "# Managed by Pelorin (profile 0F1E2D3C-4B5A-4978-8877-665544332211\n",
       {true, std::nullopt, {}}},
      {"a lower-case profile id",
       "# Managed by Pelorin (profile 0f1e2d3c-4b5a-4978-8877-665544332211). x\n",
       {true, Owner::profile(kOffice), {}}},
      {"name-server line forms",
       "nameserver   10.0.0.1   # the office\nnameserver dns.example\nnameserver\nNAMESERVER "
       "10.0.0.2\n"
       "nameserver\t10.0.0.3\nnameserver 10.0.0.256\n  nameserver 10.0.0.4\u2028nameserver "
       "10.0.0.5",
       {false, std::nullopt, {address("10.0.0.1"), address("10.0.0.4"), address("10.0.0.5")}}},
      {"nothing", "", {false, std::nullopt, {}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ResolverDirectorySplitDNS::parse(row.text), row.expected) << row.label;
  }
}

TEST(ResolverDirectorySplitDNS, AnOwnFileWithoutOwnerIsNeverAsWanted) {
  ResolverDirectory dir;
  dir.write("corp.example", "# Managed by Pelorin\nnameserver 10.0.0.53\nnameserver 10.0.1.53\n");
  SplitDNSState state = dir.split.state(domain("corp.example"));
  EXPECT_EQ(state.kind, SplitDNSState::Kind::ours);
  EXPECT_FALSE(dir.split.isApplied(officeEntry(), state));
  EXPECT_FALSE(dir.split.isApplied(officeEntry(), SplitDNSState::foreign()));
  EXPECT_FALSE(dir.split.isApplied(officeEntry(), SplitDNSState::absent()));
}

TEST(ResolverDirectorySplitDNS, AFailedWriteIsTheApplysError) {
  testlab::TempDirectory root;
  writeWholeFile(root.file("blocker"), "a file where the directory should be");
  ResolverDirectorySplitDNS split(std::make_shared<LocalFileStore>(), root.file("blocker"));
  split.prepare();  // fails quietly
  auto error = split.apply(officeEntry());
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("Not a directory"), std::string::npos) << *error;
  EXPECT_TRUE(split.entries().empty());
  EXPECT_EQ(split.unavailableReason(), std::nullopt);
  EXPECT_TRUE(split.texts().isResolverFiles());
}

// One whole-state set over the files: a foreign file is never written over
// or taken away, an own file with other servers is written again, one the
// plan no longer holds goes, and the exit's scope is none of its business.
TEST(ResolverDirectorySplitDNS, ASetWritesOnlyWhatDiffersAndLeavesForeignFilesAlone) {
  ResolverDirectory dir;
  dir.write("hand.example", "nameserver 10.9.9.9\n");
  const SplitDNSEntry hand{domain("hand.example"),
                           {address("10.0.0.53")},
                           ResolverFile::Owner::profile(kOffice),
                           "ppp0"};
  SplitDNSEntry office = officeEntry();
  const SplitDNSEntry other{domain("other.example"),
                            {address("10.2.0.53")},
                            ResolverFile::Owner::profile(kOther),
                            "ppp1"};
  DNSPlan plan;
  plan.entries = {office, hand, other};
  plan.exitScope = DNSExitScope{{address("198.51.100.53")}, "wg0"};
  DNSReport report = dir.split.set(plan);
  ASSERT_EQ(report.entries.size(), 3u);
  EXPECT_EQ(report.entries[0].kind, DNSEntryResult::Kind::written);
  EXPECT_EQ(report.entries[1].kind, DNSEntryResult::Kind::foreign);
  EXPECT_EQ(report.entries[1].location, dir.split.location(hand.domain));
  EXPECT_EQ(report.entries[2].kind, DNSEntryResult::Kind::written);
  EXPECT_EQ(readWholeFile(dir.path("hand.example")), "nameserver 10.9.9.9\n");
  EXPECT_EQ(report.exit, DNSExitResult{});
  EXPECT_FALSE(dir.split.scopesExit());
  EXPECT_FALSE(dir.split.exitScopeApplied());

  report = dir.split.set(plan);
  EXPECT_EQ(report.entries[0].kind, DNSEntryResult::Kind::asWanted);
  EXPECT_EQ(report.entries[2].kind, DNSEntryResult::Kind::asWanted);

  office.nameservers = {address("10.0.0.54")};
  plan.entries = {office, hand};
  report = dir.split.set(plan);
  EXPECT_EQ(report.entries[0].kind, DNSEntryResult::Kind::rewritten);
  EXPECT_EQ(dir.split.state(office.domain), SplitDNSState::ours(office.owner, office.nameservers));
  EXPECT_EQ(report.removed, std::vector<DomainName>{other.domain});
  EXPECT_TRUE(report.left.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path("other.example")));
  EXPECT_EQ(readWholeFile(dir.path("hand.example")), "nameserver 10.9.9.9\n");

  report = dir.split.set({}, DNSSetOptions::clearingEntries());
  EXPECT_EQ(report.removed, std::vector<DomainName>{office.domain});
  EXPECT_TRUE(dir.split.entries().empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path("hand.example")));
}

}  // namespace
}  // namespace pelorin::resolver_directory_split_dns_test
