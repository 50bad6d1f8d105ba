#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/base/hasher.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/protocol/case_coding.h"
#include "core/protocol/engine_snapshot.h"
#include "core/protocol/helper_info.h"
#include "core/protocol/route_probe_report.h"

namespace pelorin {

// The daemon's answer to one request: `hello` to hello, `snapshot` to
// snapshot, `probe` to probe, and `ok` or `failure` to everything else.
//
// JSON: a case object: {"hello": {"_0": HelperInfo}}, {"snapshot": {"_0":
// EngineSnapshot}}, {"probe": {"_0": RouteProbeReport}}, {"ok": {}} or
// {"failure": {"_0": message}}; every payload value required.
struct HelperResponse {
  struct Hello {
    static constexpr std::string_view kName = "hello";
    HelperInfo info;

    JSONValue toJSON(JSONDates dates) const;
    static Hello fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(info); }
    friend bool operator==(const Hello&, const Hello&) = default;
  };
  struct Snapshot {
    static constexpr std::string_view kName = "snapshot";
    EngineSnapshot snapshot;

    JSONValue toJSON(JSONDates dates) const;
    static Snapshot fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(snapshot); }
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  struct Probe {
    static constexpr std::string_view kName = "probe";
    RouteProbeReport report;

    JSONValue toJSON(JSONDates dates) const;
    static Probe fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(report); }
    friend bool operator==(const Probe&, const Probe&) = default;
  };
  // The request was carried out.
  struct Ok : EmptyCase<Ok> {
    static constexpr std::string_view kName = "ok";
  };
  // The request was refused; the message is complete, for the user, in the
  // daemon's language.
  struct Failure {
    static constexpr std::string_view kName = "failure";
    std::string message;

    JSONValue toJSON(JSONDates dates) const;
    static Failure fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(message); }
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  using Case = std::variant<Hello, Snapshot, Probe, Ok, Failure>;
  Case value;

  static HelperResponse ok() { return {Ok{}}; }
  static HelperResponse failure(std::string message) { return {Failure{std::move(message)}}; }

  std::string_view name() const { return CaseCoding::nameOf(value); }
  template <typename C>
  const C* as() const {
    return std::get_if<C>(&value);
  }

  JSONValue toJSON(JSONDates dates) const;
  static HelperResponse fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { CaseCoding::hashVariant(hasher, value); }
  friend bool operator==(const HelperResponse&, const HelperResponse&) = default;
};

}  // namespace pelorin
