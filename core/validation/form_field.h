#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/enum_names.h"
#include "core/base/hasher.h"

namespace pelorin {

// The form input a validation issue belongs to. `address` and `domain` name
// one item of a list by its 0-based position in the list that was checked;
// the other kinds carry no index.
class FormField {
 public:
  enum class Kind : std::uint8_t {
    name,
    host,
    port,
    username,
    password,
    realm,
    trustedCertificates,
    addresses,
    address,
    domains,
    domain,
    dnsServer,
    tcpProbe,
    countryCode,
    endpointHost,
    endpointPort,
    serverPublicKey,
    privateKey,
    presharedKey,
    tunnelAddress,
    exitDNS,
    mtu,
    keepalive,
  };

  // A field without an index. `address` and `domain` made this way carry 0.
  constexpr FormField(Kind kind) : kind_(kind) {}  // NOLINT: a kind is a field
  static constexpr FormField address(std::size_t index) { return FormField(Kind::address, index); }
  static constexpr FormField domain(std::size_t index) { return FormField(Kind::domain, index); }

  constexpr Kind kind() const { return kind_; }
  constexpr bool isIndexed() const { return kind_ == Kind::address || kind_ == Kind::domain; }
  // The item's position for `address` and `domain`; none for the others.
  constexpr std::optional<std::size_t> index() const {
    return isIndexed() ? std::optional<std::size_t>(index_) : std::nullopt;
  }

  // The name by which the agent and the interface address a form input:
  // the case name, and for an item ":" and its index ("address:3").
  std::string text() const;
  // The field a name stands for; none for an unknown case, a missing or
  // malformed index, an index on a field that takes none, or an index beyond
  // any list a form can hold.
  static std::optional<FormField> fromText(std::string_view text);

  // Whether an issue on this field is one to show with `shown`: the same
  // field, or an item of the list that `shown` stands for as a whole.
  constexpr bool isShownWith(const FormField& shown) const {
    if (*this == shown) return true;
    return (kind_ == Kind::address && shown.kind_ == Kind::addresses) ||
           (kind_ == Kind::domain && shown.kind_ == Kind::domains);
  }

  void hashInto(Hasher& hasher) const {
    hasher.add(kind_);
    if (isIndexed()) hasher.add(index_);
  }
  friend constexpr bool operator==(const FormField&, const FormField&) = default;

 private:
  constexpr FormField(Kind kind, std::size_t index) : kind_(kind), index_(index) {}

  Kind kind_;
  std::size_t index_ = 0;
};

template <>
struct EnumNames<FormField::Kind> {
  static constexpr std::array<std::string_view, 23> names{"name",
                                                          "host",
                                                          "port",
                                                          "username",
                                                          "password",
                                                          "realm",
                                                          "trustedCertificates",
                                                          "addresses",
                                                          "address",
                                                          "domains",
                                                          "domain",
                                                          "dnsServer",
                                                          "tcpProbe",
                                                          "countryCode",
                                                          "endpointHost",
                                                          "endpointPort",
                                                          "serverPublicKey",
                                                          "privateKey",
                                                          "presharedKey",
                                                          "tunnelAddress",
                                                          "exitDNS",
                                                          "mtu",
                                                          "keepalive"};
};

}  // namespace pelorin
