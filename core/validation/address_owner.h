#pragma once

#include <string>

#include "core/base/hasher.h"
#include "core/base/uuid.h"

namespace pelorin {

// Who claims a network or a domain: an internal connection (by its id and
// its title) or the direct-to-internet list. Exits claim nothing.
class AddressOwner {
 public:
  static AddressOwner profile(UUID id, std::string name) {
    return AddressOwner(false, id, std::move(name));
  }
  static AddressOwner directList() { return AddressOwner(true, UUID(), std::string()); }

  bool isDirectList() const { return directList_; }
  bool isProfile() const { return !directList_; }
  // The connection's id and title; empty for the direct list.
  const UUID& id() const { return id_; }
  const std::string& name() const { return name_; }

  // The owner as the overlap messages name it, in the current language:
  // "подключением «Офис»" or "списком «Прямо в интернет»".
  std::string title() const;

  void hashInto(Hasher& hasher) const { hasher.add(directList_).add(id_).add(name_); }
  friend bool operator==(const AddressOwner&, const AddressOwner&) = default;

 private:
  AddressOwner(bool directList, UUID id, std::string name)
      : directList_(directList), id_(id), name_(std::move(name)) {}

  bool directList_;
  UUID id_;
  std::string name_;
};

}  // namespace pelorin
