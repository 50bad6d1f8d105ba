/*
 * Runs request lines through daemon sessions with the handler plugged in and checks both ends:
 * what the fake engine received and which frames went out. TypedDaemon joins a scripted
 * connection, the sessions and a submit callback that answers by request case. A test calls serve
 * with its lines, then compares the returned frames, the received requests and the peer ids. A
 * probe stays unanswered until a later setEnabled releases its reply, so the order of those lines
 * matters.
 */
#include "core/protocol/helper_request_handler.h"

#include <gtest/gtest.h>

#include "core/protocol/daemon_sessions.h"
#include "core/protocol/helper_coding.h"
#include "core/text/language_scope.h"
#include "testlab/protocol/daemon_session_peers.h"
#include "testlab/protocol/helper_record_samples.h"

namespace pelorin::helper_request_handler_test {
namespace {

using testlab::kExitID;
using testlab::sampleSnapshot;
using testlab::ScriptedConnection;

// A daemon whose engine answers `snapshot` with the sample, `setEnabled` with
// ok, `probe` later (with the sample report, just before the next
// `setEnabled` is answered) and everything else with a failure naming the
// request.
class TypedDaemon {
 public:
  // The callback captures this and writes to received, peers and later; they are declared before
  // sessions_, so they are built before it and outlive it.
  TypedDaemon()
      : sessions_(DaemonSessionLimits{},
                  std::make_shared<HelperRequestHandler>(
                      [this](HelperRequest request, std::uint32_t peerUID, HelperReply reply) {
                        received.push_back(request);
                        peers.push_back(peerUID);
                        if (request.as<HelperRequest::Snapshot>()) {
                          reply(HelperResponse{HelperResponse::Snapshot{sampleSnapshot()}});
                        } else if (request.as<HelperRequest::SetEnabled>()) {
                          // Answering the held probe first puts its frame ahead of the one for
                          // setEnabled.
                          if (later)
                            later(HelperResponse{HelperResponse::Probe{testlab::sampleReport()}});
                          reply(HelperResponse::ok());
                        } else if (request.as<HelperRequest::Probe>()) {
                          later = std::move(reply);
                        } else {
                          // Echoing the case name lets a test tell which request got here:
                          // clearLogs comes back as the failure "clearLogs".
                          reply(HelperResponse::failure(std::string(request.name())));
                        }
                      }),
                  nullptr) {}

  // The frames the daemon writes for these lines, in order.
  std::vector<DaemonFrame> serve(const std::vector<std::string>& lines, std::uint32_t uid = 1000) {
    std::deque<DaemonReadResult> script;
    for (const std::string& line : lines) script.push_back(DaemonReadResult::line(line));
    // Each call opens a new connection with its own user id, while sessions_, received and peers
    // carry over from earlier calls.
    connection_ = std::make_shared<ScriptedConnection>(script, uid);
    sessions_.serve(connection_);
    return frames();
  }

  std::vector<DaemonFrame> frames() const {
    std::vector<DaemonFrame> result;
    for (const std::string& line : connection_->sent()) {
      // Drops the newline that ends each sent line before decoding; a line that does not decode
      // fails the test and is left out of the result.
      auto frame = DaemonFraming::decodeFrame(line.substr(0, line.size() - 1));
      EXPECT_TRUE(frame) << line;
      if (frame) result.push_back(*frame);
    }
    return result;
  }

  DaemonSessions& sessions() { return sessions_; }

  std::vector<HelperRequest> received;
  std::vector<std::uint32_t> peers;  // the user id each request came with
  HelperReply later;                 // the probe's reply, until it is answered

 private:
  DaemonSessions sessions_;
  std::shared_ptr<ScriptedConnection> connection_;
};

// Without a response the expectation fails, and the empty object put in its place has no case key
// to decode.
HelperResponse responseOf(const DaemonFrame& frame) {
  EXPECT_TRUE(frame.response);
  return HelperCoding::decode<HelperResponse>(frame.response.value_or(JSONValue::object()));
}

TEST(HelperRequestHandler, AnUnknownOrMalformedRequestGetsTheFailureReplyInTheDaemonsLanguage) {
  // In order: an unknown case, 1 where a boolean belongs, two case keys, a null payload and a
  // missing id. All five are well-formed frames with an id, so each is answered with a response
  // and not an error frame.
  const std::vector<std::string> lines = {
      R"({"id":1,"v":1,"request":{"reboot":{}}})",
      R"({"id":2,"request":{"setEnabled":{"_0":"0F7C4B1A-2D3E-4F50-8A9B-CDEF01234567","_1":1}}})",
      R"({"id":3,"request":{"snapshot":{},"disableAll":{}}})",
      R"({"id":4,"request":{"snapshot":null}})",
      R"({"id":5,"request":{"probe":{}}})",
  };
  struct Language {
    AppLanguage language;
    const char* message;
  };
  for (const Language& l : {Language{AppLanguage::ru, "Неизвестный запрос: обновите Пелорин"},
                            Language{AppLanguage::en, "Unknown request: update Pelorin"}}) {
    // Opened before the daemon is built and serves, so that the reply text is looked up in the
    // language under test.
    LanguageScope scope(l.language);
    TypedDaemon daemon;
    const std::vector<DaemonFrame> frames = daemon.serve(lines);
    ASSERT_EQ(frames.size(), lines.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_EQ(frames[i].id, i + 1);
      EXPECT_FALSE(frames[i].error);
      EXPECT_EQ(responseOf(frames[i]), HelperResponse::failure(l.message));
    }
    EXPECT_TRUE(daemon.received.empty());
  }
}

TEST(HelperRequestHandler, KnownRequestsReachTheEngineTypedAndTheirAnswersGoBack) {
  TypedDaemon daemon;
  const std::vector<DaemonFrame> frames = daemon.serve({
      R"({"id":7,"request":{"setEnabled":{"_0":"0f7c4b1a-2d3e-4f50-8a9b-cdef01234567","_1":true}}})",
      R"({"id":8,"request":{"snapshot":{}}})",
      R"({"id":9,"request":{"clearLogs":{}}})",
  });
  ASSERT_EQ(daemon.received.size(), 3u);
  // The line spells this id in lower case and it still equals kExitID.
  EXPECT_EQ(daemon.received[0], (HelperRequest{HelperRequest::SetEnabled{kExitID, true}}));
  EXPECT_EQ(daemon.received[1], HelperRequest{HelperRequest::Snapshot{}});
  EXPECT_EQ(daemon.received[2], HelperRequest{HelperRequest::ClearLogs{}});
  ASSERT_EQ(frames.size(), 3u);
  // Compares the exact bytes: keys in alphabetical order, "v" present though the request line had
  // none, and a closing newline.
  EXPECT_EQ(DaemonFraming::encode(frames[0]), R"({"id":7,"response":{"ok":{}},"v":1})"
                                              "\n");
  EXPECT_EQ(responseOf(frames[1]), (HelperResponse{HelperResponse::Snapshot{sampleSnapshot()}}));
  EXPECT_EQ(responseOf(frames[2]), HelperResponse::failure("clearLogs"));
}

TEST(HelperRequestHandler, EveryRequestCarriesTheUserIDOfItsConnectionsPeer) {
  TypedDaemon daemon;
  daemon.serve({R"({"id":1,"request":{"snapshot":{}}})", R"({"id":2,"request":{"clearLogs":{}}})"},
               1001);
  // A second connection adds to the same list, so the expected ids are 1001 twice and then 0.
  daemon.serve({R"({"id":3,"request":{"clearLogs":{}}})"}, 0);
  EXPECT_EQ(daemon.peers, (std::vector<std::uint32_t>{1001, 1001, 0}));
}

TEST(HelperRequestHandler, AnAnswerMayComeAfterTheRequestWasHandedOn) {
  TypedDaemon daemon;
  const std::vector<DaemonFrame> frames = daemon.serve({
      R"({"id":1,"request":{"probe":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}})",
      R"({"id":2,"request":{"setEnabled":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":false}}})",
  });
  ASSERT_EQ(frames.size(), 2u);
  // The probe is held until setEnabled arrives and is released just before its ok, so the frames
  // come out as 1, then 2.
  EXPECT_EQ(frames[0].id, 1u);
  EXPECT_EQ(responseOf(frames[0]),
            (HelperResponse{HelperResponse::Probe{testlab::sampleReport()}}));
  EXPECT_EQ(frames[1].id, 2u);
  EXPECT_EQ(responseOf(frames[1]), HelperResponse::ok());
}

TEST(HelperRequestHandler, WhileStoppingHelloAndSnapshotAreStillServed) {
  LanguageScope russian(AppLanguage::ru);
  TypedDaemon daemon;
  daemon.sessions().beginShutdown();
  const std::vector<DaemonFrame> frames = daemon.serve({
      R"({"id":1,"request":{"hello":{"clientVersion":"2.3.28"}}})",
      R"({"id":2,"request":{"snapshot":{}}})",
      R"({"id":3,"request":{"setEnabled":{"_0":"0F7C4B1A-2D3E-4F50-8A9B-CDEF01234567","_1":false}}})",
  });
  ASSERT_EQ(frames.size(), 3u);
  // The fake engine has no branch for hello and fails it by name, so this failure proves that the
  // request reached the engine.
  EXPECT_EQ(responseOf(frames[0]), HelperResponse::failure("hello"));
  EXPECT_EQ(responseOf(frames[1]).name(), "snapshot");
  ASSERT_TRUE(frames[2].error);
  EXPECT_EQ(frames[2].error->code, "shuttingDown");
  // The refused setEnabled never got to the engine, which leaves hello and snapshot.
  EXPECT_EQ(daemon.received.size(), 2u);
}

}  // namespace
}  // namespace pelorin::helper_request_handler_test
