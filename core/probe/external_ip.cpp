/*
 * Finds the public IPv4 address of one network interface by asking plain HTTP services in turn.
 * For each service, lookup resolves the host through the given DNS servers, ask connects, sends
 * the request and reads the reply, and parseResponse takes the first address out of the body. The
 * interface is passed to the DNS query and the TCP connection alike. A service that fails at some
 * step yields none and the next one is tried.
 */
#include "core/probe/external_ip.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/base/utf8.h"
#include "core/dns/dns_client.h"
#include "core/socket/sockets.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin::ExternalIP {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kHTTPPort = 80;
constexpr std::uint16_t kDNSPort = 53;
// Applies to each server asked and is separate from the time limit of ask, so two silent servers
// can add about 4 s per service.
constexpr double kDNSTimeLimit = 2.0;
constexpr std::size_t kDNSServersAsked = 2;
constexpr std::size_t kReceiveChunk = 4096;
// Checked before each read, so a reply can pass it by less than one chunk: at 65535 bytes one more
// read may still add 4096.
constexpr std::size_t kLongestResponse = 65536;

// Turns negative once the deadline has passed, hence the `<= 0` checks. The steady clock does not
// jump when the system time is set.
double secondsLeft(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

std::optional<IPv4Address> resolve(const std::string& host,
                                   const std::vector<IPv4Address>& dnsServers,
                                   const std::string& interface) {
  std::size_t asked = std::min(dnsServers.size(), kDNSServersAsked);
  for (std::size_t i = 0; i < asked; ++i) {
    DNSLookup answer = DNSClient::query(host, dnsServers[i], kDNSPort, interface, kDNSTimeLimit);
    // An answer without addresses moves on to the next server.
    if (!answer.addresses.empty()) return answer.addresses.front();
  }
  return std::nullopt;
}

// Sends all bytes before the deadline; no when it could not.
bool sendAll(int socket, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    double left = secondsLeft(deadline);
    if (left <= 0) return false;
    pollfd entry{socket, POLLOUT, 0};
    if (::poll(&entry, 1, Sockets::pollMilliseconds(left)) <= 0) return false;
    // MSG_NOSIGNAL makes a closed peer an error code; without it SIGPIPE would by default end the
    // process.
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      // send may take just part of the bytes; the rest goes in the next round.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

// What the service answered before the deadline, or none when nothing came.
std::optional<std::string> receiveAll(int socket, Clock::time_point deadline) {
  std::string response;
  char buffer[kReceiveChunk];
  // Reads until the peer closes, as the request asks it to; no content length is looked at.
  while (response.size() < kLongestResponse) {
    double left = secondsLeft(deadline);
    if (left <= 0 || !Sockets::waitReadable(socket, left)) break;
    ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
    if (count > 0) {
      response.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  if (response.empty()) return std::nullopt;
  return response;
}

std::optional<IPv4Address> ask(const Endpoint& service, IPv4Address address,
                               const std::string& interface, double timeLimitSeconds) {
  // Taken before connecting, so the time spent on the connection is subtracted from that for
  // sending and reading.
  auto deadline =
      Clock::now() + std::chrono::milliseconds(Sockets::pollMilliseconds(timeLimitSeconds));
  FileDescriptor connection;
  try {
    connection = Sockets::connectTCP(address, kHTTPPort, interface, timeLimitSeconds);
  } catch (const Sockets::Failure&) {
    return std::nullopt;
  }
  if (!sendAll(connection.get(), request(service), deadline)) return std::nullopt;
  auto response = receiveAll(connection.get(), deadline);
  connection.reset();
  if (!response) return std::nullopt;
  return parseResponse(*response);
}

}  // namespace

const std::vector<Endpoint>& endpoints() {
  static const std::vector<Endpoint> services = {
      {"api.ipify.org", "/"},
      {"icanhazip.com", "/"},
      {"ifconfig.me", "/ip"},
  };
  return services;
}

std::string request(const Endpoint& service) {
  return "GET " + service.path + " HTTP/1.1\r\nHost: " + service.host +
         "\r\nUser-Agent: Pelorin\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
}

// The time limit starts anew for each service, so the longest wait grows with their number.
std::optional<IPv4Address> lookup(const std::string& interface,
                                  const std::vector<IPv4Address>& dnsServers,
                                  double timeLimitSeconds, const std::vector<Endpoint>& services) {
  if (dnsServers.empty()) return std::nullopt;
  for (const Endpoint& service : services) {
    auto address = resolve(service.host, dnsServers, interface);
    if (!address) continue;
    if (auto external = ask(service, *address, interface, timeLimitSeconds)) return external;
  }
  return std::nullopt;
}

std::optional<IPv4Address> parseResponse(std::string_view response) {
  std::string text = repairedUTF8(response);
  // Points into `text`, which therefore has to live as long as the views cut from it.
  std::string_view view = text;
  if (!view.starts_with("HTTP/1.")) return std::nullopt;
  std::size_t headEnd = view.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::nullopt;

  std::string_view statusLine = view.substr(0, view.find("\r\n"));
  auto pieces = ToolText::split(statusLine, ' ');
  // "HTTP/1.1 200 OK" splits into three pieces, the second being the code. A redirect such as 301
  // gives none and is not followed.
  if (pieces.size() < 2 || pieces[1] != "200") return std::nullopt;

  // The 4 skips the blank line that ends the head. Words that do not parse as an address are
  // passed over.
  for (std::string_view word : ToolText::whitespaceWords(view.substr(headEnd + 4)))
    if (auto address = IPv4Address::parse(word)) return address;
  return std::nullopt;
}

}  // namespace pelorin::ExternalIP
