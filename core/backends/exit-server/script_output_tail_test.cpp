/*
 * Checks ScriptOutputTail from the outside: each test appends pieces of output, then compares what
 * snapshot() and partialLine() give back. The cases cover how stages are picked from finished
 * lines, how both kept texts are cut to their bounds, and how characters split between pieces
 * read. Two further tests compare many small pieces with one large one, and read while another
 * thread appends.
 */
#include "core/backends/exit-server/script_output_tail.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/utf8.h"

namespace pelorin::script_output_tail_test {
namespace {

using Stage = WireGuardServerScript::Stage;

// Each element of `pieces` is one append call, so where a text is split matters: the same bytes in
// other pieces can give another stage.
struct TailCase {
  std::string name;
  std::vector<std::string> pieces;
  std::optional<Stage> stage;  // of the snapshot after the last piece
};

TEST(ScriptOutputTailTest, StageFollowsCompletedStageLinesOnly) {
  // Two cases show what the split changes. In separate pieces, network is stored by the first
  // append and the later connect is ignored, so network stays. In one piece, parseStage sees both
  // lines at once and answers connect, which append does not store, so the snapshot falls back to
  // connect because visible text has arrived. In the overlong case, 3018 characters precede the
  // break, and only their last 1024 are read for a stage, so the announcement at the start is
  // gone.
  const std::vector<TailCase> cases = {
      {"nothing yet", {}, std::nullopt},
      {"blank output", {"  \n\t", "\r\n \xE2\x80\xA8"}, std::nullopt},
      {"one letter after blanks", {" \n", "x"}, Stage::connect},
      {"stage line without its break", {"PELORIN_STAGE=peer"}, Stage::connect},
      {"break in a later piece", {"PELORIN_STAGE=pe", "er", "\n"}, Stage::peer},
      {"CR LF split over pieces", {"PELORIN_STAGE=peer\r", "\nmore"}, Stage::peer},
      {"connect after network",
       {"PELORIN_STAGE=network\n", "PELORIN_STAGE=connect\n"},
       Stage::network},
      // In one piece the later line decides, and connect is never stored.
      {"network then connect in one piece",
       {"PELORIN_STAGE=network\nPELORIN_STAGE=connect\n"},
       Stage::connect},
      {"two lines, later wins", {"PELORIN_STAGE=peer\nPELORIN_STAGE=service\n"}, Stage::service},
      {"later connect keeps the earlier marker",
       {"PELORIN_STAGE=packages\n", "PELORIN_STAGE=peer\nPELORIN_STAGE=connect\n"},
       Stage::packages},
      {"ordinary lines do not move the marker", {"PELORIN_STAGE=done\n", "summary\n"}, Stage::done},
      {"other line breaks",
       {"PELORIN_STAGE=peer\xE2\x80\xA9"
        "PELORIN_STAGE=network\v"},
       Stage::network},
      {"unknown stage", {"PELORIN_STAGE=later\n"}, Stage::connect},
      {"stage at the start of an overlong line",
       {"PELORIN_STAGE=done" + std::string(3000, 'x'), "\n"},
       Stage::connect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptOutputTail tail;
    std::string all;
    for (const auto& piece : c.pieces) {
      tail.append(piece);
      all += piece;
    }
    const auto snapshot = tail.snapshot();
    EXPECT_EQ(snapshot.stage, c.stage);
    // Holds only while a case's whole output is valid UTF-8 and no longer than kLimit; a longer
    // case would need its expected text cut.
    EXPECT_EQ(snapshot.text, all);
  }
}

TEST(ScriptOutputTailTest, PartialLineKeepsTheTextAfterTheLastBreakWithinItsBound) {
  ScriptOutputTail tail;
  tail.append("first\r\nsec");
  EXPECT_EQ(tail.partialLine(), "sec");
  tail.append("ond");
  EXPECT_EQ(tail.partialLine(), "second");
  tail.append("\n");
  EXPECT_EQ(tail.partialLine(), "");

  std::string line;
  // 750 letters of one byte and 750 of two make 2250 bytes, below the 8192 of kPartialLineSlack.
  // The stored line is therefore still whole here, and the cut to 1024 characters happens when
  // partialLine() reads it.
  for (int i = 0; i < 1500; ++i) line += i % 2 ? "ж" : "a";
  tail.append(line);
  EXPECT_EQ(codePointCount(tail.partialLine()), ScriptOutputTail::kPartialLineLimit);
  EXPECT_TRUE(line.ends_with(tail.partialLine()));
}

TEST(ScriptOutputTailTest, TailKeepsTheLastBytesStartingOnAWholeCharacter) {
  {
    ScriptOutputTail tail;
    // 20000 bytes are more than kLimit but fewer than the 32768 at which append cuts the tail, so
    // snapshot() does this cut. The partial line has passed its slack and is already cut in
    // append.
    const std::string piece(20000, 'a');
    tail.append(piece);
    EXPECT_EQ(tail.snapshot().text, std::string(ScriptOutputTail::kLimit, 'a'));
    EXPECT_EQ(tail.partialLine(), std::string(ScriptOutputTail::kPartialLineLimit, 'a'));
  }
  {
    // "ж" takes two bytes: after 8193 of them (16386 bytes) the cut falls
    // inside the first kept one.
    ScriptOutputTail tail;
    std::string piece;
    for (int i = 0; i < 8193; ++i) piece += "ж";
    tail.append("x");
    tail.append(piece);
    const auto text = tail.snapshot().text;
    EXPECT_EQ(text.size(), ScriptOutputTail::kLimit);
    EXPECT_TRUE(isValidUTF8(text));
    EXPECT_TRUE(piece.ends_with(text));
  }
  {
    ScriptOutputTail tail;
    std::string piece;
    // 18000 bytes put the cut at offset 1616, on the last byte of a character (1616 = 3 * 538 +
    // 2). One byte is skipped and 16383 remain. At most two bytes can be skipped this way, hence
    // the lower bound of kLimit - 2.
    for (int i = 0; i < 6000; ++i) piece += "€";  // three bytes each
    tail.append(piece);
    const auto text = tail.snapshot().text;
    EXPECT_LE(text.size(), ScriptOutputTail::kLimit);
    EXPECT_GE(text.size(), ScriptOutputTail::kLimit - 2);
    EXPECT_TRUE(isValidUTF8(text));
    EXPECT_TRUE(piece.ends_with(text));
  }
}

// Many small pieces long after the bounds are full give what one piece of
// the same bytes gives.
TEST(ScriptOutputTailTest, SmallPiecesKeepWhatOnePieceKeeps) {
  std::string output;
  for (int i = 0; output.size() < 5 * ScriptOutputTail::kLimit; ++i)
    output +=
        (i % 9 ? "строка " : "PELORIN_STAGE=peer ") + std::to_string(i) + (i % 5 ? " " : "\n");
  output += "PELORIN_STAGE=network\nхвост без конца строки";
  ScriptOutputTail whole;
  whole.append(output);
  // Pieces of 1 and 7 bytes also split the two-byte letters, so this covers joining characters
  // again as well as joining lines.
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    SCOPED_TRACE(size);
    ScriptOutputTail pieces;
    for (std::size_t at = 0; at < output.size(); at += size) pieces.append(output.substr(at, size));
    EXPECT_EQ(pieces.snapshot(), whole.snapshot());
    EXPECT_EQ(pieces.partialLine(), whole.partialLine());
    EXPECT_EQ(pieces.snapshot().stage, WireGuardServerScript::Stage::network);
  }
}

TEST(ScriptOutputTailTest, SnapshotIsUTF8EvenWhenPiecesSplitACharacter) {
  ScriptOutputTail tail;
  // 0xD0 is the first byte of a two-byte character. The tail stores it as it came and repairs only
  // the snapshot's copy, so the next append can still complete the character.
  tail.append("a\xD0");
  EXPECT_EQ(tail.snapshot().text, "a\xEF\xBF\xBD");
  tail.append("\xB6");
  EXPECT_EQ(tail.snapshot().text, "aж");
}

TEST(ScriptOutputTailTest, WritersAndReadersOnOtherThreadsSeeWholeAppends) {
  ScriptOutputTail tail;
  std::thread writer([&] {
    // Each append ends with a line break, so a snapshot that ends in anything else would have
    // caught an append half done. The 2000 lines come to 18890 bytes, enough to pass kLimit.
    for (int i = 0; i < 2000; ++i) tail.append("line " + std::to_string(i) + "\n");
    tail.append("PELORIN_STAGE=done\n");
  });
  for (int i = 0; i < 2000; ++i) {
    const auto snapshot = tail.snapshot();
    ASSERT_LE(snapshot.text.size(), ScriptOutputTail::kLimit);
    // The reader may run before the first append, when there is no last character to look at.
    if (!snapshot.text.empty()) {
      ASSERT_EQ(snapshot.text.back(), '\n');
    }
  }
  // The final stage and text are certain only once the writer has finished.
  writer.join();
  const auto snapshot = tail.snapshot();
  EXPECT_EQ(snapshot.stage, Stage::done);
  EXPECT_TRUE(snapshot.text.ends_with("line 1999\nPELORIN_STAGE=done\n"));
}

}  // namespace
}  // namespace pelorin::script_output_tail_test
