/*
 * Runs the ticket store against real files in a temporary folder. The tests compare the text and
 * modes a save leaves behind, feed hand-written texts to a load, and put a regular file where the
 * folder belongs to see that both calls stay quiet.
 */
#include "core/site/gateway_slot_tickets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/store/local_file_store.h"
#include "testlab/temp_directory.h"

namespace pelorin::gateway_slot_tickets_test {
namespace {

const UUID kTicketProfile = *UUID::parse("6F1C2B7A-1111-4A2B-9C3D-0123456789AB");

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeWhole(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(FileSlotTicketStore, LivesBesideTheConfiguration) {
  testlab::TempDirectory folder;
  const std::string configuration = folder.file("pelorin/profiles.json");
  auto store =
      FileSlotTicketStore::besideConfiguration(configuration, std::make_shared<LocalFileStore>());
  EXPECT_EQ(store->path(), folder.file("pelorin/gateway-slots.json"));
  EXPECT_TRUE(store->loadTickets().empty()) << "no file yet";

  // Even an empty map is written, which makes both the folder and the file whose modes are checked
  // next.
  store->saveTickets({});
  EXPECT_EQ(readWhole(store->path()), "{}");
  struct stat info {};
  ASSERT_EQ(::stat(store->path().c_str(), &info), 0);
  // st_mode also carries the file type, so the mask keeps only the permission and special bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder.file("pelorin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(configuration)) << "the configuration is never touched";

  store->saveTickets({{kTicketProfile, {"slot-a", "token-a"}}});
  EXPECT_EQ(readWhole(store->path()),
            R"({"6F1C2B7A-1111-4A2B-9C3D-0123456789AB":{"slot":"slot-a","token":"token-a"}})");
  EXPECT_EQ(store->loadTickets(),
            (std::map<UUID, GatewaySlotTicket>{{kTicketProfile, {"slot-a", "token-a"}}}));
}

TEST(FileSlotTicketStore, ReadsWhatItCanAsAWhole) {
  testlab::TempDirectory folder;
  const std::string path = folder.file("gateway-slots.json");
  FileSlotTicketStore store(path, std::make_shared<LocalFileStore>());
  const std::map<UUID, GatewaySlotTicket> one{{kTicketProfile, {"s", "t"}}};
  struct Case {
    std::string text;
    std::map<UUID, GatewaySlotTicket> expected;
  };
  // The first three texts load as the one ticket: a name in lower case, a skipped name beside an
  // extra field, and two spellings of one UUID that merge. The other five load as nothing: a good
  // ticket beside one without a token, an empty file, an array as the root, a string as a ticket,
  // and a byte that is not UTF-8.
  const std::vector<Case> cases{
      {R"({"6f1c2b7a-1111-4a2b-9c3d-0123456789ab":{"slot":"s","token":"t"}})", one},
      {R"({"default":{"slot":"x","token":"y"},
           "6F1C2B7A-1111-4A2B-9C3D-0123456789AB":{"slot":"s","token":"t","extra":1}})",
       one},
      {R"({"6F1C2B7A-1111-4A2B-9C3D-0123456789AB":{"slot":"s","token":"t"},
           "6f1c2b7a-1111-4a2b-9c3d-0123456789ab":{"slot":"s","token":"t"}})",
       one},
      {R"({"6F1C2B7A-1111-4A2B-9C3D-0123456789AB":{"slot":"s","token":"t"},
           "7F1C2B7A-1111-4A2B-9C3D-0123456789AB":{"slot":"s"}})",
       {}},
      {"", {}},
      {"[]", {}},
      {R"({"6F1C2B7A-1111-4A2B-9C3D-0123456789AB":"t"})", {}},
      {"\xff", {}},
  };
  for (const Case& c : cases) {
    writeWhole(path, c.text);
    EXPECT_EQ(store.loadTickets(), c.expected) << c.text;
  }
  // The file holds the name in lower case here, so finding it in upper case shows that the save
  // wrote it from the parsed UUID.
  writeWhole(path, cases[0].text);
  store.saveTickets(store.loadTickets());
  EXPECT_NE(readWhole(path).find("6F1C2B7A-1111-4A2B-9C3D-0123456789AB"), std::string::npos)
      << "saved again in upper case";
}

TEST(FileSlotTicketStore, UnwritableFolderIsSilent) {
  testlab::TempDirectory folder;
  // With a regular file in the folder's place, neither the folder nor a file below it can be made.
  writeWhole(folder.file("blocker"), "a file where the folder should be");
  FileSlotTicketStore store(folder.file("blocker/gateway-slots.json"),
                            std::make_shared<LocalFileStore>());
  EXPECT_NO_THROW(store.saveTickets({{kTicketProfile, {"s", "t"}}}));
  EXPECT_TRUE(store.loadTickets().empty());
}

}  // namespace
}  // namespace pelorin::gateway_slot_tickets_test
