/*
 * Turns a session snapshot into what one connection's row shows: status text, a line of short
 * facts and a note. make starts from a disconnected row, then lets the session's status choose
 * which facts are gathered and where the note comes from; the facts are joined last. tone reads
 * the finished row, where a silent gateway is flagged apart from the status.
 */
#include "core/presentation/connection_row.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/base/text_joining.h"
#include "core/status/duration_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The whole seconds from `now` until `later`, rounded up; none when `later`
// is not after `now`. Kept within 64 bits whatever the times.
std::optional<std::int64_t> secondsUntil(TimePoint later, TimePoint now) {
  // Rounding up keeps the countdown from showing 0 while time remains: 0.2 s left gives 1, 4.2
  // gives 5.
  const double seconds = std::ceil(secondsSince1970(later) - secondsSince1970(now));
  if (!(seconds > 0)) return std::nullopt;  // also NaN
  constexpr double kLimit = 9.2e18;         // below 2^63
  // Casting a double outside the 64-bit range is undefined behaviour, so larger waits, infinity
  // included, are cut to the limit first.
  return seconds < kLimit ? static_cast<std::int64_t>(seconds) : static_cast<std::int64_t>(kLimit);
}

std::optional<std::string> joinedFacts(const std::vector<std::string>& facts) {
  if (facts.empty()) return std::nullopt;
  return joinText(facts, " · ");
}

// What the status needs to say when the session gives no detail.
std::string authFailedNote() {
  return tr("Шлюз не принял логин или пароль. Исправьте профиль и включите подключение снова.");
}

std::string foreignVPNNote() {
  return tr(
      "Сессия FortiGate не может выйти мимо другого VPN, переподключение это не починит. Выключите "
      "у того VPN режим "
      "«весь трафик» или сам VPN и включите подключение снова.");
}

std::string untrustedCertificateNote() {
  return tr(
      "Шлюз ответил сертификатом, которому нет доверия. Откройте подключение, сверьте отпечаток в "
      "разделе «Сертификат "
      "шлюза» и, если он ваш, нажмите «Доверять этому сертификату».");
}

}  // namespace

ConnectionRow ConnectionRow::make(const UUID& id, ProfileKind kind, std::string title,
                                  std::optional<std::string> flag, const SessionSnapshot* session,
                                  TimePoint now, bool showPing, const TimeZone& zone) {
  ConnectionRow row;
  row.id = id;
  row.kind = kind;
  row.title = std::move(title);
  row.flag = std::move(flag);
  row.statusText = connection_status::title(ConnectionStatus::disconnected);
  if (!session) return row;

  const SessionSnapshot& state = *session;
  row.isOn = state.enabled;
  row.status = state.status;
  row.statusText = connection_status::title(state.status);
  std::vector<std::string> facts;
  switch (state.status) {
    case ConnectionStatus::disconnected:
      // A detail left on a session that is switched off stays hidden.
      if (state.enabled) row.note = state.detail;
      break;
    case ConnectionStatus::connecting:
    case ConnectionStatus::reconnecting:
      if (state.attempts > 0) facts.push_back(tr("попытка %@", state.attempts));
      if (state.nextAttempt) {
        // A due or past attempt adds no countdown. With 3 attempts and 4.2 s to go the metrics
        // read "попытка 3 · через 5 с" in Russian.
        if (auto seconds = secondsUntil(*state.nextAttempt, now))
          facts.push_back(tr("через %@ с", *seconds));
      }
      row.note = state.detail;
      break;
    case ConnectionStatus::connected:
      if (state.connectedSince) {
        // Measured against the caller's now, so the row must be made again for the time to move
        // on.
        facts.push_back(
            DurationText::format(secondsSince1970(now) - secondsSince1970(*state.connectedSince)));
      }
      if (kind == ProfileKind::exit && state.externalIPv4)
        facts.push_back(state.externalIPv4->description());
      if (kind == ProfileKind::internal && showPing) {
        if (auto ping = state.ping.text()) facts.push_back(*ping);
      }
      row.note = state.silenceNote;
      if (state.silenceNote) {
        // Only the text and the flag change; status stays connected and the facts gathered above
        // are kept.
        row.statusText = tr("Шлюз молчит");
        row.gatewaySilent = true;
      }
      break;
    case ConnectionStatus::authFailed:
      row.note = state.detail.value_or(authFailedNote());
      break;
    case ConnectionStatus::foreignVPNConflict:
      row.note = state.detail.value_or(foreignVPNNote());
      break;
    case ConnectionStatus::certificateUntrusted:
      // Unlike the two cases above, the session's detail is not shown here, even when there is
      // one.
      row.note = untrustedCertificateNote();
      break;
    case ConnectionStatus::paused:
      if (state.pause) facts.push_back(state.pause->text(now, zone));
      row.note = state.detail;
      break;
  }
  row.metrics = joinedFacts(facts);
  return row;
}

StatusTone ConnectionRow::tone() const {
  // Checked before the switch because status is still connected then, which would give good.
  if (gatewaySilent) return StatusTone::progress;
  switch (status) {
    case ConnectionStatus::disconnected:
    case ConnectionStatus::paused:
      return StatusTone::idle;
    case ConnectionStatus::connecting:
    case ConnectionStatus::reconnecting:
      return StatusTone::progress;
    case ConnectionStatus::connected:
      return StatusTone::good;
    case ConnectionStatus::authFailed:
    case ConnectionStatus::foreignVPNConflict:
    case ConnectionStatus::certificateUntrusted:
      return StatusTone::failure;
  }
  // Reached only if status holds a value outside the enumerators listed above.
  return StatusTone::idle;
}

// Takes in each field that make fills; a field left out would let rows that differ only in it hash
// alike.
void ConnectionRow::hashInto(Hasher& hasher) const {
  hasher.add(id)
      .add(kind)
      .add(title)
      .add(flag)
      .add(isOn)
      .add(status)
      .add(statusText)
      .add(metrics)
      .add(note);
  hasher.add(gatewaySilent);
}

}  // namespace pelorin
