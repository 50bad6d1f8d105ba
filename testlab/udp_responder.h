#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/bytes.h"
#include "core/base/file_descriptor.h"
#include "core/net/ipv4_address.h"
#include "testlab/network_namespace.h"
#include "testlab/server_thread.h"

namespace pelorin::testlab {

// A UDP server inside a namespace that answers each datagram as its script
// says: with given bytes, or not at all. Made to play broken DNS servers.
class ScriptedUdpResponder {
 public:
  // The reply to one datagram; nothing keeps silent.
  using Script = std::function<std::optional<Bytes>(const Bytes& query)>;

  ScriptedUdpResponder(const NetworkNamespace& space, IPv4Address address, std::uint16_t port,
                       Script script);

  int datagramsReceived() const { return received_; }

  // Never answers.
  static Script silence();
  // A DNS reply with this response code: the query's header and question,
  // QR set, no records.
  static Script dnsResponseCode(int rcode);
  // The query's two id bytes followed by `rest` (a reply that matches the
  // query but whose body is whatever the test wants).
  static Script idThen(Bytes rest);
  // Exactly these bytes, whatever came in.
  static Script fixed(Bytes reply);

 private:
  void answerOne();

  FileDescriptor socket_;
  Script script_;
  std::atomic<int> received_{0};
  std::unique_ptr<ServerThread> thread_;  // last: stops before the rest goes
};

}  // namespace pelorin::testlab
