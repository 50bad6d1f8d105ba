#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/uuid.h"
#include "core/platform/file_storing.h"
#include "core/site/gateway_slots_transport.h"

namespace pelorin {

// Where the slot tickets of this device persist.
class GatewaySlotTicketStoring {
 public:
  virtual ~GatewaySlotTicketStoring() = default;
  // Never fails: what cannot be read loads as no tickets.
  virtual std::map<UUID, GatewaySlotTicket> loadTickets() = 0;
  // Never fails: a failed write is dropped (the caller keeps its map).
  virtual void saveTickets(const std::map<UUID, GatewaySlotTicket>& tickets) = 0;
};

// The tickets in "gateway-slots.json" beside the configuration file:
// compact JSON {"<PROFILE UUID>": {"slot": …, "token": …}, …}, mode 0600 in a
// folder made with 0700. A file that does not read as a whole loads as no
// tickets (one bad ticket empties it); members whose name is no UUID are
// skipped.
class FileSlotTicketStore final : public GatewaySlotTicketStoring {
 public:
  // The store beside the configuration file at `configurationPath`.
  static std::shared_ptr<FileSlotTicketStore> besideConfiguration(
      const std::string& configurationPath, std::shared_ptr<FileStoring> files);
  FileSlotTicketStore(std::string path, std::shared_ptr<FileStoring> files);

  const std::string& path() const { return path_; }

  std::map<UUID, GatewaySlotTicket> loadTickets() override;
  void saveTickets(const std::map<UUID, GatewaySlotTicket>& tickets) override;

 private:
  const std::string path_;
  const std::shared_ptr<FileStoring> files_;
  std::mutex lock_;
};

}  // namespace pelorin
