#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/file_descriptor.h"
#include "core/net/ipv4_address.h"
#include "testlab/network_namespace.h"
#include "testlab/server_thread.h"

namespace pelorin::testlab {

// One request as the lab's HTTP server saw it.
struct HttpRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and headers, as received
  IPv4Address peer;
};

// A small HTTP/1.1 server inside a namespace. Each request gets "200 OK"
// with the body the responder gives; by default the caller's own address
// followed by a line break, the way public address-echo services answer.
// One request per connection; the connection is closed after the reply.
class HttpEchoServer {
 public:
  using Responder = std::function<std::string(const HttpRequest& request)>;

  HttpEchoServer(const NetworkNamespace& space, IPv4Address address, std::uint16_t port,
                 Responder responder = echoPeerAddress());

  // The requests served so far.
  std::vector<HttpRequest> requests() const;

  static Responder echoPeerAddress();
  static Responder fixedBody(std::string body);

 private:
  void serveOne();

  FileDescriptor listener_;
  Responder responder_;
  mutable std::mutex lock_;
  std::vector<HttpRequest> requests_;  // guarded by lock_
  std::unique_ptr<ServerThread> thread_;
};

}  // namespace pelorin::testlab
