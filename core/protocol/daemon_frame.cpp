/*
 * Builds the frames that answer a request, and the standard errors they can carry. Each error
 * function pairs a fixed code with a translated message, and errorFrame or reply wraps the result
 * together with the envelope version. The hash at the end folds the fields into one value, so that
 * frames can serve as keys in unordered containers.
 */
#include "core/protocol/daemon_frame.h"

#include "core/text/l10n.h"

namespace pelorin {

namespace DaemonFrameErrors {

namespace {
// Takes the code as a view and copies it, so the returned error owns both of its texts.
DaemonFrameError error(std::string_view code, std::string message) {
  return {std::string(code), std::move(message)};
}
}  // namespace

DaemonFrameError unreadableFrame() {
  return error(DaemonErrorCode::badFrame, tr("кадр не разобран: нужен JSON-объект с номером id"));
}

DaemonFrameError missingRequest() {
  return error(DaemonErrorCode::badFrame, tr("в кадре нет запроса"));
}

// The message names both versions, the one received and the one understood here, so the reader can
// see which side is behind.
DaemonFrameError unsupportedEnvelope(std::int64_t received) {
  return error(DaemonErrorCode::unsupportedEnvelope,
               tr("версия конверта %@ не поддерживается: служба понимает %@", received,
                  DaemonFrame::kEnvelopeVersion));
}

DaemonFrameError shuttingDown() {
  return error(DaemonErrorCode::shuttingDown,
               tr("Служба Пелорина останавливается: повторите через несколько секунд"));
}

DaemonFrameError busy() {
  return error(DaemonErrorCode::busy, tr("Служба Пелорина занята: слишком много запросов сразу"));
}

DaemonFrameError frameTooLarge(std::int64_t maxLineBytes) {
  return error(DaemonErrorCode::frameTooLarge, tr("строка длиннее %@ байт", maxLineBytes));
}

DaemonFrameError internal() {
  return error(DaemonErrorCode::internal, tr("кадр не удалось закодировать"));
}

}  // namespace DaemonFrameErrors

DaemonFrame DaemonFrame::errorFrame(std::optional<std::uint64_t> id, std::string code,
                                    std::string message) {
  // Naming DaemonFrameError explicitly selects the two-argument overload below, which does the
  // filling.
  return errorFrame(id, DaemonFrameError{std::move(code), std::move(message)});
}

DaemonFrame DaemonFrame::errorFrame(std::optional<std::uint64_t> id, DaemonFrameError error) {
  DaemonFrame frame;
  // The id may be empty, as for a line whose id could not be read; the frame then answers no
  // particular request.
  frame.id = id;
  frame.v = kEnvelopeVersion;
  frame.error = std::move(error);
  return frame;
}

DaemonFrame DaemonFrame::reply(std::uint64_t id, JSONValue response) {
  DaemonFrame frame;
  frame.id = id;
  frame.v = kEnvelopeVersion;
  // Only the response is set here and only the error in errorFrame, so a frame from these builders
  // never carries both.
  frame.response = std::move(response);
  return frame;
}

}  // namespace pelorin

std::size_t std::hash<pelorin::DaemonFrame>::operator()(
    const pelorin::DaemonFrame& frame) const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t value) {
    // The shifts of the running seed make the result depend on the order of the calls, so equal
    // values in different fields do not cancel out as they would with a plain xor.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  // The added 1 keeps an absent field apart from one whose hash is 0. Where the library hashes an
  // integer to itself, id 0 mixes in 1 and a missing id mixes in 0.
  mix(frame.id ? std::hash<std::uint64_t>()(*frame.id) + 1 : 0);
  mix(frame.v ? std::hash<std::int64_t>()(*frame.v) + 1 : 0);
  mix(frame.request ? std::hash<pelorin::JSONValue>()(*frame.request) + 1 : 0);
  mix(frame.response ? std::hash<pelorin::JSONValue>()(*frame.response) + 1 : 0);
  // A missing error mixes in nothing, while a present one adds two steps, code first and then
  // message.
  if (frame.error) {
    mix(std::hash<std::string>()(frame.error->code));
    mix(std::hash<std::string>()(frame.error->message));
  }
  return seed;
}
