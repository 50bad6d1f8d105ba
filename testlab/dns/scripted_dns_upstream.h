#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_descriptor.h"
#include "core/net/ipv4_address.h"

namespace pelorin::testlab {

// A DNS server for forwarder tests, on one loopback address and one port
// for UDP and TCP (no root needed: all of 127.0.0.0/8 is local). How it
// answers each question name is a row of a table: at once, after a delay,
// never, with a response code, with a wrong id or question, truncated, with
// N addresses or through a CNAME. Answers come from 198.51.100.0/24.
class ScriptedDNSUpstream {
 public:
  struct Behaviour {
    enum class Kind : unsigned char {
      answer,         // addresses (or the response code) after `delay`
      silent,         // never answers
      wrongID,        // answers with another id
      wrongQuestion,  // answers another question
    };
    Kind kind = Kind::answer;
    double delay = 0;
    int rcode = 0;
    int addresses = 1;  // A records 198.51.100.1, .2, ...
    std::uint32_t ttl = 300;
    std::optional<std::string> cname;  // answer "name CNAME cname" first, then the A records for it
    bool truncated = false;            // UDP: TC set, no records (TCP answers in full)
    int ignoreFirst = 0;               // queries for the name left unanswered before this behaviour
  };

  // The behaviour for a name (lower case, no final dot).
  using Script = std::function<Behaviour(const std::string& name)>;

  // Binds UDP and TCP on address:port (0: one free port for both).
  ScriptedDNSUpstream(IPv4Address address, Script script, std::uint16_t port = 0);
  ~ScriptedDNSUpstream();
  ScriptedDNSUpstream(const ScriptedDNSUpstream&) = delete;
  ScriptedDNSUpstream& operator=(const ScriptedDNSUpstream&) = delete;

  IPv4Address address() const { return address_; }
  std::uint16_t port() const { return port_; }

  // Queries received for the name, over UDP and over TCP.
  int udpQueries(const std::string& name) const;
  int tcpQueries(const std::string& name) const;

  // The reply the server makes for a query under a behaviour (also used by
  // tests that answer from elsewhere).
  static Bytes reply(const Bytes& query, const Behaviour& behaviour, bool overTCP);

 private:
  struct Delayed {
    double due;
    Bytes reply;
    sockaddr_in to;  // UDP
    int tcp = -1;    // or this connection
  };
  void run();
  void handle(const Bytes& query, const sockaddr_in* from, int tcp);

  IPv4Address address_;
  Script script_;
  std::uint16_t port_ = 0;
  FileDescriptor udp_, tcp_, wake_;
  mutable std::mutex lock_;
  std::map<std::string, int> udpCounts_, tcpCounts_, seen_;
  std::vector<Delayed> delayed_;
  std::map<int, Bytes> connections_;  // fd -> bytes received so far
  std::thread thread_;
};

}  // namespace pelorin::testlab
