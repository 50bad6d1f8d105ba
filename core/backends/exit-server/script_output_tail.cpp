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
  if (text.size() <= limit) return repairedUTF8(text);
  std::size_t start = text.size() - limit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return repairedUTF8(text.substr(start));
}

// The text's last `limit` characters.
std::string_view lastCharacters(std::string_view text, std::size_t limit) {
  const std::size_t characters = codePointCount(text);
  if (characters <= limit) return text;
  return text.substr(codePointOffset(text, characters - limit));
}

}  // namespace

// Appending costs what the piece costs: a line break is looked for in the
// piece only (and the bytes just before it, where a break's first bytes may
// be), and both the partial line and the tail are cut back only once they
// have grown well past their bounds, so the bytes cut are paid for by the
// bytes that came in.
void ScriptOutputTail::append(std::string_view piece) {
  if (piece.empty()) return;
  std::lock_guard guard(lock_);
  if (!sawText_ && !trimText(piece, Trim::whitespace).empty()) sawText_ = true;

  const std::size_t before = partialLine_.size();
  partialLine_ += piece;
  const std::size_t from = before > 3 ? before - 3 : 0;
  if (const auto found = endOfLastLineBreak(std::string_view(partialLine_).substr(from))) {
    const std::size_t lineEnd = from + *found;
    // The line as it would be with the part before the piece kept to its
    // bound.
    const std::string_view start =
        lastCharacters(std::string_view(partialLine_).substr(0, before), kPartialLineLimit);
    std::string line(start);
    if (lineEnd >= before) line += std::string_view(partialLine_).substr(before, lineEnd - before);
    const auto stage = WireGuardServerScript::parseStage(
        lineEnd >= before ? std::string_view(line)
                          : std::string_view(partialLine_).substr(0, lineEnd));
    if (stage && *stage != WireGuardServerScript::Stage::connect) marker_ = stage;
    partialLine_.erase(0, lineEnd);
  }
  if (partialLine_.size() > kPartialLineSlack) {
    partialLine_ = std::string(lastCharacters(partialLine_, kPartialLineLimit));
  }

  tail_ += piece;
  if (tail_.size() > 2 * kLimit) tail_.erase(0, tail_.size() - kLimit);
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
  snapshot.text = lastBytes(tail_, kLimit);
  return snapshot;
}

std::string ScriptOutputTail::partialLine() const {
  std::lock_guard guard(lock_);
  return std::string(lastCharacters(partialLine_, kPartialLineLimit));
}

}  // namespace pelorin
