#pragma once

// A stand-in for the kernel's side of rtnetlink, for the tests and the fuzz
// target of the code that asks the kernel (header only: no program ships
// it).

#include <linux/netlink.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform-linux/network/rtnetlink_channel.h"

namespace pelorin {

// Answers each request sent on any channel opened on it with the next answer
// of its script, in the order the requests come: one datagram or several,
// made of whatever bytes the script holds. A request past the end of the
// script gets no answer, as from a kernel that never answers, and so does a
// read past the last datagram of an answer; neither waits. The script
// outlives the channels opened on it.
class ScriptedRtnetlink {
 public:
  // The datagrams that answer one request.
  using Answer = std::vector<std::string>;
  using Answering = std::function<Answer(const nlmsghdr& request)>;

  // The answer to the next request the script does not answer yet.
  void then(Answering answering) { script_.push_back(std::move(answering)); }
  void then(Answer answer);

  // Opens a channel on this script.
  RtnetlinkOpening opening() {
    return [this]() -> RtnetlinkChannelOrError { return std::make_unique<Channel>(*this); };
  }

  // The bytes of every request sent, in order.
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  class Channel final : public RtnetlinkChannel {
   public:
    explicit Channel(ScriptedRtnetlink& script) : script_(script) {}

    bool send(const nlmsghdr& request) override {
      script_.requests_.emplace_back(reinterpret_cast<const char*>(&request), request.nlmsg_len);
      pending_.clear();
      if (script_.script_.empty()) return true;
      const Answer answer = script_.script_.front()(request);
      script_.script_.pop_front();
      pending_.assign(answer.begin(), answer.end());
      return true;
    }

    std::size_t receive(std::span<char> buffer, int) override {
      if (pending_.empty()) return 0;
      const std::string datagram = std::move(pending_.front());
      pending_.pop_front();
      if (datagram.empty() || datagram.size() > buffer.size()) return 0;
      std::memcpy(buffer.data(), datagram.data(), datagram.size());
      return datagram.size();
    }

   private:
    ScriptedRtnetlink& script_;
    std::deque<std::string> pending_;
  };

  std::deque<Answering> script_;
  std::vector<std::string> requests_;
};

// One rtnetlink message: its header (the length `length`, by default the
// header's and the body's) and then `body`.
inline std::string rtnetlinkMessage(std::uint16_t type, std::uint32_t sequence,
                                    const std::string& body = {}, std::uint16_t flags = 0,
                                    std::optional<std::uint32_t> length = std::nullopt) {
  nlmsghdr header{};
  header.nlmsg_len = length.value_or(static_cast<std::uint32_t>(NLMSG_LENGTH(body.size())));
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += body;
  bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
  return bytes;
}

// The kernel's NLMSG_ERROR answer with `error` (0 for an acknowledgement, a
// negative error number for a refusal), cut to `length` bytes when given.
inline std::string rtnetlinkError(std::uint32_t sequence, std::int32_t error,
                                  std::optional<std::uint32_t> length = std::nullopt) {
  nlmsgerr answer{};
  answer.error = error;
  std::string body(reinterpret_cast<const char*>(&answer), sizeof answer);
  if (length && *length < NLMSG_LENGTH(body.size()))
    body.resize(*length > sizeof(nlmsghdr) ? *length - sizeof(nlmsghdr) : 0);
  return rtnetlinkMessage(NLMSG_ERROR, sequence, body, 0, length);
}

// Answers a request with these datagrams, whatever the request.
inline ScriptedRtnetlink::Answering kernelSends(ScriptedRtnetlink::Answer datagrams) {
  return [datagrams = std::move(datagrams)](const nlmsghdr&) { return datagrams; };
}

inline void ScriptedRtnetlink::then(Answer answer) {
  then(kernelSends(std::move(answer)));
}

// Answers a request with the kernel's NLMSG_ERROR carrying its own
// sequence number and `error`.
inline ScriptedRtnetlink::Answering kernelSays(std::int32_t error) {
  return [error](const nlmsghdr& request) {
    return ScriptedRtnetlink::Answer{rtnetlinkError(request.nlmsg_seq, error)};
  };
}

}  // namespace pelorin
