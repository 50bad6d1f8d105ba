// Random and mutated input for the frame decoders, the line buffer and the
// sessions: nothing crashes or hangs, and every non-empty line gets exactly
// one answer. The seed is fixed, so a failure can be replayed.

#include <gtest/gtest.h>

#include <random>

#include "core/protocol/daemon_framing.h"
#include "core/protocol/daemon_line_buffer.h"
#include "core/protocol/daemon_sessions.h"
#include "testlab/protocol/daemon_session_peers.h"

namespace pelorin::daemon_sessions_fuzz_test {
namespace {

using testlab::ScriptedConnection;
using testlab::TestHandler;

// The tests add offsets from 0 to 4, so each generator has its own sequence and a rerun repeats
// it. Another standard library may give other lines, since std::uniform_int_distribution leaves
// its results to the implementation.
constexpr std::uint64_t kSeed = 0x5EED2024;
constexpr int kLines = 4000;

// The id of the eighth line, 18446744073709551615, is the largest that 64 unsigned bits hold;
// structured() also tries the number one above it.
const std::vector<std::string> kSeeds = {
    R"({"id":1,"request":{"hello":{"clientVersion":"2.3.28","language":"ru"}},"v":1})",
    R"({"id":2,"request":{"snapshot":{}},"v":1})",
    R"({"id":3,"request":{"setEnabled":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":true}},"v":1})",
    R"({"id":4,"request":{"probe":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}})",
    R"({"id":5,"request":{"clearLogs":{}},"v":2})",
    R"({"id":6})",
    R"({"error":{"code":"busy","message":"x"},"v":1})",
    R"({"id":18446744073709551615,"request":{"snapshot":{"extra":[1,2.5,null,"a\/b"]}}})",
    R"([{"id":1}])",
};

class LineMaker {
 public:
  explicit LineMaker(std::uint64_t seed) : random_(seed) {}

  // Every draw moves the one generator on, so a new case or an extra pick changes the lines that
  // follow.
  std::string next() {
    switch (pick(4)) {
      case 0:
        return randomBytes(pick(64));
      case 1:
        return mutated(kSeeds[pick(kSeeds.size())]);
      case 2:
        return structured();
      default:
        return kSeeds[pick(kSeeds.size())];
    }
  }

 private:
  // count must be at least 1: with 0, count - 1 would wrap round to the largest std::size_t.
  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }

  // One call in eight gives any of the 256 byte values. Only these can be a line feed, since the
  // alphabet has none; its 0xFF is never valid in UTF-8.
  char anyByte() {
    static const std::string alphabet =
        "{}[]\":,0123456789.-+eE truefalsnul\\/_abcxyz\r\t\xD0\xB9\xFF";
    return pick(8) == 0 ? static_cast<char>(pick(256)) : alphabet[pick(alphabet.size())];
  }

  std::string randomBytes(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += anyByte();
    return bytes;
  }

  std::string mutated(std::string line) {
    const std::size_t edits = 1 + pick(4);
    // Cutting at 0 or erasing the last bytes can leave the line empty, and then no position is
    // left to pick.
    for (std::size_t i = 0; i < edits && !line.empty(); ++i) {
      const std::size_t at = pick(line.size());
      switch (pick(4)) {
        case 0:
          line[at] = anyByte();
          break;
        case 1:
          line.insert(at, 1, anyByte());
          break;
        case 2:
          line.erase(at, 1 + pick(4));
          break;
        default:
          line.resize(at);
          break;
      }
    }
    return line;
  }

  // Builds objects that parse but may lack members or hold wrong types, so that they get past the
  // JSON parser to the envelope checks.
  std::string structured() {
    static const char* ids[] = {"0",   "7",     "-1",   "5.0",  "5.5",
                                "1e2", "\"5\"", "null", "true", "18446744073709551616"};
    static const char* versions[] = {"1", "2", "0", "-1", "\"1\"", "null", "1.0"};
    static const char* bodies[] = {"{\"hello\":{}}",
                                   "{\"snapshot\":{}}",
                                   "{\"probe\":{}}",
                                   "{\"x\":{}}",
                                   "[]",
                                   "null",
                                   "{\"hello\":{},\"snapshot\":{}}",
                                   "{\"snapshot\":1}"};
    std::string line = "{";
    auto add = [&](const std::string& member) {
      if (line.size() > 1) line += ",";
      line += member;
    };
    if (pick(5) != 0) add(std::string("\"id\":") + ids[pick(std::size(ids))]);
    if (pick(2) == 0) add(std::string("\"v\":") + versions[pick(std::size(versions))]);
    if (pick(5) != 0) add(std::string("\"request\":") + bodies[pick(std::size(bodies))]);
    if (pick(6) == 0) add(std::string("\"response\":") + bodies[pick(std::size(bodies))]);
    return line + "}";
  }

  std::mt19937_64 random_;
};

// A line feed inside a generated line would split it in two and upset the tests that count lines
// or compare them one by one.
std::string withoutLineFeeds(std::string line) {
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

TEST(DaemonFramingFuzz, DecodersNeverFailAndDecodedFramesRoundTrip) {
  LineMaker maker(kSeed);
  int frames = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string line = maker.next();
    const auto header = DaemonFraming::decodeHeader(line);
    const auto frame = DaemonFraming::decodeFrame(line);
    if (!frame) continue;
    ++frames;
    // Whatever decodes as a frame has a header with the same id and version.
    ASSERT_TRUE(header) << line;
    EXPECT_EQ(header->id, frame->id) << line;
    EXPECT_EQ(header->v, frame->v) << line;
    const std::string encoded = DaemonFraming::encode(*frame);
    // The first line feed is also the last byte, so the frame is exactly one line. It is cut off
    // again before decoding, which takes a line without its ending.
    ASSERT_EQ(encoded.find('\n'), encoded.size() - 1) << line;
    EXPECT_EQ(DaemonFraming::decodeFrame(encoded.substr(0, encoded.size() - 1)), frame) << line;
  }
  EXPECT_GT(frames, kLines / 10);  // the input reaches past the first checks
}

TEST(DaemonLineBufferFuzz, RandomChunksGiveTheSameLines) {
  LineMaker maker(kSeed + 1);
  std::mt19937_64 random(kSeed + 2);
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; i < kLines; ++i) {
    std::string line = withoutLineFeeds(maker.next());
    stream += line + "\n";
    // The buffer drops one carriage return before the line feed, not more: "a\r\r" is expected as
    // "a\r". Empty lines are expected too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expected.push_back(line);
  }
  DaemonLineBuffer buffer(1 << 20);
  std::vector<std::string> lines;
  std::size_t position = 0;
  while (position < stream.size()) {
    // Pieces of 1 to 300 bytes cut lines and multi-byte characters at arbitrary places. The last
    // position may lie beyond the stream, as substr shortens the piece.
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 300)(random);
    buffer.append(std::string_view(stream).substr(position, size));
    position += size;
    while (auto result = buffer.next()) {
      ASSERT_EQ(result->kind, DaemonReadResult::Kind::line);
      lines.push_back(result->text);
    }
  }
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Valid UTF-8 comes through as it is; the rest is repaired.
    if (lines[i] != expected[i]) {
      // EF BF BD is U+FFFD, the replacement character: a line may differ from what was sent only
      // if a repair left one in it.
      EXPECT_NE(lines[i].find("\xEF\xBF\xBD"), std::string::npos) << i;
    }
  }
}

TEST(DaemonSessionsFuzz, EveryLineGetsExactlyOneAnswer) {
  LineMaker maker(kSeed + 3);
  std::deque<DaemonReadResult> script;
  std::size_t nonEmpty = 0;
  for (int i = 0; i < kLines; ++i) {
    std::string line = withoutLineFeeds(maker.next());
    if (!line.empty()) ++nonEmpty;
    script.push_back(DaemonReadResult::line(std::move(line)));
    if (i % 500 == 0) script.push_back(DaemonReadResult::tooLong());
  }
  // Over-long results are added at i = 0, 500 and so on to 3500, which makes 8: (4000 + 499) / 500
  // = 4499 / 500 = 8.
  const std::size_t tooLong = (kLines + 499) / 500;

  DaemonSessionLimits limits;
  // Under the usual limits a run of bad frames would close the connection with part of the script
  // unread, and the probes, never answered here, would fill the places in flight, so that later
  // requests were refused as busy.
  limits.maxBadFrames = std::numeric_limits<std::int64_t>::max();
  limits.maxInFlight = std::numeric_limits<std::int64_t>::max();
  auto handler = std::make_shared<TestHandler>();
  DaemonSessions sessions(limits, handler, [](const std::string&) {});
  auto connection = std::make_shared<ScriptedConnection>(std::move(script));
  sessions.serve(connection);

  std::size_t errors = 0;
  std::size_t unknown = 0;
  std::size_t replies = 0;
  for (const std::string& sent : connection->sent()) {
    ASSERT_EQ(sent.find('\n'), sent.size() - 1);
    const auto frame = DaemonFraming::decodeFrame(sent.substr(0, sent.size() - 1));
    ASSERT_TRUE(frame) << sent;
    EXPECT_EQ(frame->v, 1);
    if (frame->error) {
      ++errors;
    } else if (frame->response && frame->response->contains("failure")) {
      ++unknown;
    } else {
      ASSERT_TRUE(frame->response) << sent;
      ++replies;
    }
  }
  const std::vector<std::string> handled = handler->calls();
  const std::size_t calls = handled.size();
  const auto probes = static_cast<std::size_t>(std::count(handled.begin(), handled.end(), "probe"));
  // Probes wait for an answer that never comes; every other call has replied.
  EXPECT_EQ(replies, calls - probes);
  // Each non-empty or over-long line ends in just one of three ways: an error frame, a failure for
  // an unknown request, or a call of the handler.
  EXPECT_EQ(errors + unknown + calls, nonEmpty + tooLong);
  EXPECT_GT(calls, 0u);
  EXPECT_GT(unknown, 0u);
  EXPECT_GT(errors, tooLong);
}

TEST(DaemonSessionsFuzz, WithTheDaemonsLimitsTheConnectionStillEndsCleanly) {
  LineMaker maker(kSeed + 4);
  for (int round = 0; round < 50; ++round) {
    std::deque<DaemonReadResult> script;
    // Forty lines may well contain three bad frames in a row, so a round can end by that limit or
    // by the end of the script; either way the connection has to be closed.
    for (int i = 0; i < 40; ++i)
      script.push_back(DaemonReadResult::line(withoutLineFeeds(maker.next())));
    auto connection = std::make_shared<ScriptedConnection>(std::move(script));
    DaemonSessions sessions({}, std::make_shared<TestHandler>(), nullptr);
    sessions.serve(connection);
    EXPECT_TRUE(connection->wasShutDown() || connection->wasClosedAfterWrites());
  }
}

}  // namespace
}  // namespace pelorin::daemon_sessions_fuzz_test
