/*
 * Keeps the tickets in one JSON file: a load parses the whole text into a map, and a save rewrites
 * the file from the whole map, so nothing is merged with what it held before. Both take the same
 * lock, so a load and a save of one store do not interleave.
 */
#include "core/site/gateway_slot_tickets.h"

#include "core/json/json_reader.h"
#include "core/json/json_text.h"

namespace pelorin {

namespace {

constexpr std::uint64_t kTicketFileLimit = 1 << 20;

}  // namespace

std::shared_ptr<FileSlotTicketStore> FileSlotTicketStore::besideConfiguration(
    const std::string& configurationPath, std::shared_ptr<FileStoring> files) {
  // A bare file name gives the folder ".", while "/etc/x.json" gives "/etc/gateway-slots.json".
  const std::size_t slash = configurationPath.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : configurationPath.substr(0, slash);
  return std::make_shared<FileSlotTicketStore>(folder + "/gateway-slots.json", std::move(files));
}

FileSlotTicketStore::FileSlotTicketStore(std::string path, std::shared_ptr<FileStoring> files)
    : path_(std::move(path)), files_(std::move(files)) {}

std::map<UUID, GatewaySlotTicket> FileSlotTicketStore::loadTickets() {
  std::lock_guard guard(lock_);
  const std::optional<std::string> text = files_->readText(path_, kTicketFileLimit);
  if (!text) return {};
  std::map<UUID, GatewaySlotTicket> tickets;
  try {
    const JSONValue root = parseJSON(*text, JSONLimits{});
    const JSONReader reader(root, JSONDates::iso8601);
    reader.forEachMember([&](std::string_view key, const JSONReader& member) {
      // The ticket is read before the name is checked, so a member without a token empties the
      // load even when its name is no UUID.
      GatewaySlotTicket ticket{member.require<std::string>("slot"),
                               member.require<std::string>("token")};
      // When two spellings parse to one UUID, emplace keeps the ticket that came first.
      if (auto id = UUID::parse(key)) tickets.emplace(*id, std::move(ticket));
    });
  } catch (const std::exception&) {
    return {};
  }
  return tickets;
}

void FileSlotTicketStore::saveTickets(const std::map<UUID, GatewaySlotTicket>& tickets) {
  std::lock_guard guard(lock_);
  JSONValue root = JSONValue::object();
  for (const auto& [id, ticket] : tickets)  // the identifiers in upper case
    root[id.text()] = JSONValue{{"slot", ticket.slot}, {"token", ticket.token}};
  const std::string text = writeCompactJSON(root);
  const std::size_t slash = path_.rfind('/');
  try {
    // A bare name, or a file directly under the root, leaves no folder to make.
    if (slash != std::string::npos && slash > 0)
      files_->createDirectory(path_.substr(0, slash), 0700);
  } catch (const std::exception&) {
    // the write below says whether the folder is usable
  }
  try {
    files_->writeText(text, path_, 0600);
  } catch (const std::exception&) {
    // the caller's map stays current; the next save tries again
  }
}

}  // namespace pelorin
