#include "core/backends/exit-server/script_output_tail.h"

#include "core/base/text_trimming.h"
#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"

namespace pelorin {
namespace {

// The byte offset just after the last line break of the text (a CR LF pair
// is one break), or none.
std::optional<std::size_t> endOfLastLineBreak(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const auto piece = readUTF8Before(text, end);
    if (!piece) {
      --end;
      continue;
    }
    if (unicode::isLineBreak(piece->scalar)) return end;
    end -= piece->length;
  }
  return std::nullopt;
}

// The text from the first whole character among its last `limit` bytes.
std::string lastBytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t start = text.size() - limit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return repairedUTF8(text.substr(start));
}

}  // namespace

void ScriptOutputTail::append(std::string_view piece) {
  if (piece.empty()) return;
  std::lock_guard guard(lock_);
  if (!sawText_ && !trimText(piece, Trim::whitespace).empty()) sawText_ = true;

  partialLine_ += piece;
  if (const auto lineEnd = endOfLastLineBreak(partialLine_)) {
    const auto stage =
        WireGuardServerScript::parseStage(std::string_view(partialLine_).substr(0, *lineEnd));
    if (stage && *stage != WireGuardServerScript::Stage::connect) marker_ = stage;
    partialLine_.erase(0, *lineEnd);
  }
  const std::size_t characters = codePointCount(partialLine_);
  if (characters > kPartialLineLimit) {
    partialLine_.erase(0, codePointOffset(partialLine_, characters - kPartialLineLimit));
  }

  tail_ += piece;
  if (tail_.size() > kLimit) tail_ = lastBytes(tail_, kLimit);
}

ScriptOutputTail::Snapshot ScriptOutputTail::snapshot() const {
  std::lock_guard guard(lock_);
  Snapshot snapshot;
  if (marker_) {
    snapshot.stage = marker_;
  } else if (sawText_) {
    snapshot.stage = WireGuardServerScript::Stage::connect;
  }
  // Pieces are meant to be whole UTF-8 text, but a runner that cuts its
  // output between bytes must not make the state unreadable.
  snapshot.text = repairedUTF8(tail_);
  return snapshot;
}

std::string ScriptOutputTail::partialLine() const {
  std::lock_guard guard(lock_);
  return partialLine_;
}

}  // namespace pelorin
