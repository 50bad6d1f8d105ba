#pragma once

#include <string_view>
#include <variant>

#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/config/secrets_bundle.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace pelorin {

// One change of the secrets the daemon stores.
//
// JSON: {"internal": {"_0": id, "_1": InternalSecrets}}, {"exit": {"_0": id,
// "_1": ExitSecrets}} or {"remove": {"_0": id}}; every value required.
struct SecretsChange {
  // Sets the password of an internal connection.
  struct Internal {
    static constexpr std::string_view kName = "internal";
    UUID id;
    InternalSecrets secrets;

    JSONValue toJSON(JSONDates dates) const;
    static Internal fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(id).add(secrets); }
    friend bool operator==(const Internal&, const Internal&) = default;
  };
  // Sets the keys of an exit.
  struct Exit {
    static constexpr std::string_view kName = "exit";
    UUID id;
    ExitSecrets secrets;

    JSONValue toJSON(JSONDates dates) const;
    static Exit fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(id).add(secrets); }
    friend bool operator==(const Exit&, const Exit&) = default;
  };
  // Forgets the secrets of a connection.
  struct Remove {
    static constexpr std::string_view kName = "remove";
    UUID id;

    JSONValue toJSON(JSONDates dates) const;
    static Remove fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(id); }
    friend bool operator==(const Remove&, const Remove&) = default;
  };

  using Case = std::variant<Internal, Exit, Remove>;
  Case value;

  // The connection the change is about.
  const UUID& id() const;

  JSONValue toJSON(JSONDates dates) const;
  static SecretsChange fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const;
  friend bool operator==(const SecretsChange&, const SecretsChange&) = default;
};

}  // namespace pelorin
