#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/bytes.h"

namespace pelorin {

// One record of bytes kept whole: read and replaced as a unit (a private
// file, or an entry of the desktop secret service). Every operation may
// throw an exception whose what() is a complete text for the user.
class BlobStoring {
 public:
  virtual ~BlobStoring() = default;
  // The record, or none when there is no record. A record of zero bytes is
  // a record.
  virtual std::optional<Bytes> read() = 0;
  // Replaces the whole record.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Moves a record its reader could not decode out of the way, keeping its
  // bytes, and returns where it now is, for the user. Throws when it cannot:
  // then the record must not be written over.
  virtual std::string setAside() = 0;
};

}  // namespace pelorin
