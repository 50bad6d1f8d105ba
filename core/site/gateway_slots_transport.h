#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/enum_names.h"
#include "core/base/time_point.h"
#include "core/config/gateway_pause.h"

namespace pelorin {

// What this device keeps for a gateway slot it holds: the slot and the token
// the site issued with the claim. JSON {"slot": text, "token": text}, both
// required.
struct GatewaySlotTicket {
  std::string slot;
  std::string token;
  friend bool operator==(const GatewaySlotTicket&, const GatewaySlotTicket&) = default;
};

// One slot as the site reports it to the asking device.
struct GatewaySlotState {
  struct Holder {
    std::string device;  // the holder's device identifier
    std::string name;    // its display name, empty when the site gave none
    std::optional<TimePoint> since;
    std::optional<std::int64_t> seenAgo;  // passed through unchanged
    bool alive = false;
    friend bool operator==(const Holder&, const Holder&) = default;
  };
  struct Pause {
    std::optional<std::string> byDevice;
    std::string byName;
    std::optional<std::int64_t> remaining;  // seconds the pause still lasts
    bool manual = false;
    friend bool operator==(const Pause&, const Pause&) = default;
  };

  std::string slot;
  std::string you;  // the identifier under which the site knows the asking device
  std::optional<Holder> holder;
  std::optional<Pause> pause;

  // The pause this device sees while another live device holds the slot:
  // the holder's name, an end `remaining` seconds after `now` when the site
  // gave a positive time and the pause is not manual.
  std::optional<GatewayPause> pauseWhileHeld(TimePoint now) const;

  friend bool operator==(const GatewaySlotState&, const GatewaySlotState&) = default;
};

// A slot operation authorised by the ticket's token.
enum class GatewaySlotOp : std::uint8_t { beat, release, reclaim, dismiss, check };

template <>
struct EnumNames<GatewaySlotOp> {
  static constexpr std::array<std::string_view, 5> names{"beat", "release", "reclaim", "dismiss",
                                                         "check"};
};

// A failed slot request. what() is `message()` as it was when the error was
// made.
class GatewaySlotError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    signedOut,     // `text`: the site does not know this device or account
    rejected,      // `text`: the site refused the request (4xx)
    network,       // `text`: no answer
    server,        // `text`: the site failed, or its answer was unreadable
    unknownToken,  // the site does not know the ticket's token
    rateLimited,   // the site asks the device to slow down
  };

  GatewaySlotError(Kind kind, std::string text);
  static GatewaySlotError of(Kind kind) { return {kind, {}}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The user's text in the current language.
  std::string message() const;

  friend bool operator==(const GatewaySlotError& a, const GatewaySlotError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  static std::string describe(Kind kind, const std::string& text);
  Kind kind_;
  std::string text_;
};

// The timing of slot coordination, in seconds.
namespace GatewaySlotTiming {
inline constexpr double beatInterval = 60;    // a connected holder beats this often
inline constexpr double checkInterval = 60;   // a device paused by another checks this often
inline constexpr double adoptRetry = 300;     // after a failed adoption of a free slot
inline constexpr double takeoverWindow = 60;  // the longest a switch-over is shown
inline constexpr double takeoverSettle = 12;  // connected this long ends a switch-over
inline constexpr double pauseEndLead = 5;     // a pause counts as ended this early
}  // namespace GatewaySlotTiming

// A successful claim: the slot as the site now reports it, and its token.
struct GatewaySlotClaim {
  GatewaySlotState state;
  std::string token;
  friend bool operator==(const GatewaySlotClaim&, const GatewaySlotClaim&) = default;
};

// The site's slot service. Each call is one blocking exchange (callers run
// it off their main executor) and throws GatewaySlotError, or another
// exception whose what() is a text for the user. Safe to call from several
// threads at once.
class GatewaySlotsTransport {
 public:
  virtual ~GatewaySlotsTransport() = default;
  // The slots of the device's account.
  virtual std::vector<GatewaySlotState> list() = 0;
  // Takes the slot, asking the site to pause its current holder for the
  // choice when one is given.
  virtual GatewaySlotClaim claim(const std::string& slot, const std::string& name,
                                 std::optional<GatewayPauseChoice> pause) = 0;
  virtual GatewaySlotState hold(const std::string& token, GatewaySlotOp op) = 0;
};

}  // namespace pelorin
