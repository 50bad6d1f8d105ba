/*
 * Checks AgentIO in two ways. runOver has /bin/cat print prepared bytes, which exercises the real
 * process, the line cutting and the exit; the list tests call handleLine directly and need no
 * child. In both cases the object lives on the test's thread, so its signals reach the lambdas by
 * direct call and results can be read as soon as the call or the wait returns.
 */
#include "ui/agent_link/agent_io.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include "ui/agent_link/reply_list.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// Runs `cat` over the bytes as the agent and collects what the channel
// reports. The channel stays on the test's thread.
struct Outcome {
  // responseIds and bodies run in parallel, one entry for each response; changed and removed do
  // the same for each delta.
  QList<qint64> responseIds;
  QList<QVariantMap> bodies;
  QStringList badLines;
  int dropped = 0;
  QList<QVariantMap> changed;
  QList<QStringList> removed;
  QStringList protocolErrors;
};

Outcome runOver(const QByteArray& bytes, qint64 limit = 4194304, qint64 stateId = 0) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  file.write(bytes);
  // cat opens the file by name, so the bytes must have left this object's buffer before the
  // launch.
  file.flush();
  AgentIO io(limit);
  Outcome outcome;
  QObject::connect(&io, &AgentIO::response, [&](qint64 id, bool, const QVariantMap& body) {
    outcome.responseIds.append(id);
    outcome.bodies.append(body);
  });
  QObject::connect(&io, &AgentIO::badLine,
                   [&](const QString& text) { outcome.badLines.append(text); });
  QObject::connect(&io, &AgentIO::linesDropped, [&](int count) { outcome.dropped += count; });
  QObject::connect(&io, &AgentIO::stateDelta,
                   [&](const QVariantMap& changed, const QStringList& removed) {
                     outcome.changed.append(changed);
                     outcome.removed.append(removed);
                   });
  QObject::connect(&io, &AgentIO::protocolError, [&](const QString& code, const QString&) {
    outcome.protocolErrors.append(code);
  });
  QSignalSpy idle(&io, &AgentIO::idle);
  io.launch("/bin/cat", {file.fileName()});
  // launch resets the id to 0, so it is set afterwards. No output has been handled yet, because
  // the event loop first runs in the wait below.
  io.setStateRequestId(stateId);
  // idle is the last signal after an exit, so by then the complete lines have been handled.
  EXPECT_TRUE(QTest::qWaitFor([&] { return idle.size() == 1; }, 20000));
  return outcome;
}

// Ids 1, 7 and 9 get responses. The three bad lines are the plain text, the array and the bare
// number; id 10 has neither ok nor error and vanishes without a signal.
TEST(AgentIO, BadOutputIsReportedAndTheLinesAroundItArrive) {
  QByteArray bytes;
  bytes += "{\"id\":1,\"ok\":{\"a\":1}}\n";
  bytes += "not json\n";
  bytes += "[1,2]\n";
  bytes += "42\r\n";
  bytes += "{\"id\":\"7\",\"ok\":{}}\n";                          // string id: no id
  bytes += "{\"id\":\"8\",\"error\":{\"code\":\"tooLarge\"}}\n";  // ... unless an error
  bytes += "{\"id\":7.9,\"ok\":true}\r\n";                        // 7, empty body
  // 5 MiB exceeds runOver's default limit of 4 MiB, so the line is counted as dropped and never
  // parsed.
  bytes += QByteArray(5 * 1024 * 1024, 'x') + "\n";               // too long
  bytes += "{\"id\":9,\"error\":{\"code\":\"failed\",\"message\":\"m\"}}\n";
  bytes += "{\"id\":10}\n";  // neither ok nor error
  bytes += "{\"event\":\"other\",\"data\":{}}\n";
  // Without a closing newline this reply is not handed on, not even when the child exits, so 11 is
  // missing from the expected ids.
  bytes += "{\"id\":11,\"ok\":{}}";  // never completed
  const Outcome outcome = runOver(bytes);
  EXPECT_EQ(outcome.responseIds, (QList<qint64>{1, 7, 9}));
  EXPECT_EQ(outcome.bodies.at(1), QVariantMap());
  EXPECT_EQ(outcome.bodies.at(2).value("code"), "failed");
  EXPECT_EQ(outcome.badLines.size(), 3);
  EXPECT_TRUE(outcome.badLines.at(0).startsWith("строка агента (8 байт) не разобралась как JSON"));
  EXPECT_EQ(outcome.dropped, 1);
  EXPECT_EQ(outcome.protocolErrors, QStringList{"tooLarge"});
}

TEST(AgentIO, RandomBytesNeverBreakTheChannel) {
  QByteArray bytes;
  // The fixed seed gives the same bytes on each run.
  QRandomGenerator random(2026);
  for (int i = 0; i < 200000; ++i) bytes.append(char(random.bounded(256)));
  // The leading newline ends whatever random line is still open, so that the reply starts on a
  // line of its own.
  bytes += "\n{\"id\":5,\"ok\":{}}\n";
  const Outcome outcome = runOver(bytes, 4096);
  EXPECT_EQ(outcome.responseIds.last(), 5);
}

// The reply to id 3 counts as the first state and reports a and b. The second state differs only
// in the order of a's members, which is no change. The third lacks b and adds c, and the fourth is
// ignored because its data is an array.
TEST(AgentIO, StateEventsGiveOnlyWhatChanged) {
  QByteArray bytes;
  bytes += "{\"id\":3,\"ok\":{\"a\":{\"x\":1,\"y\":[1,2]},\"b\":1}}\n";  // the state reply
  bytes += "{\"event\":\"state\",\"data\":{\"a\":{\"y\":[1,2],\"x\":1},\"b\":1}}\n";
  bytes += "{\"event\":\"state\",\"data\":{\"a\":{\"y\":[1,2],\"x\":1},\"c\":true}}\n";
  bytes += "{\"event\":\"state\",\"data\":[]}\n";
  const Outcome outcome = runOver(bytes, 4194304, 3);
  ASSERT_EQ(outcome.changed.size(), 2);
  EXPECT_EQ(outcome.changed[0].keys(), (QStringList{"a", "b"}));
  EXPECT_TRUE(outcome.removed[0].isEmpty());
  EXPECT_EQ(outcome.changed[1].keys(), QStringList{"c"});
  EXPECT_EQ(outcome.removed[1], QStringList{"b"});
  EXPECT_EQ(outcome.responseIds, QList<qint64>{3});
}

// A list whose elements change one way or another is handed on exactly as
// a fresh reading of the line would give it, and only when it changed.
TEST(AgentIO, ChangedListsArriveAsAFreshReadingGivesThem) {
  // Each entry is compared with the one before it, so their order matters. Dropping the first row
  // shifts the others, and no position matches any more; after the object there is no former list
  // to reuse, and the last step grows from an empty one.
  const QStringList rowsInTurn = {
      R"([{"id":"a","n":1},{"id":"b","n":2,"m":[1,{"k":null}]}])",
      R"([{"id":"a","n":1},{"id":"b","n":2,"m":[1,{"k":null}]}])",          // the same
      R"([{"id":"a","n":1},{"id":"b","n":3,"m":[1,{"k":null}]}])",          // one member
      R"([{"id":"a","n":1},{"id":"b","n":3,"m":[1,{"k":0}]}])",             // deep inside
      R"([{"id":"a","n":1},{"id":"b","n":3,"m":[1,{"k":0}]},{"id":"c"}])",  // appended
      R"([{"id":"b","n":3,"m":[1,{"k":0}]},{"id":"c"}])",                   // first removed
      R"([{"id":"c"},{"id":"b","n":3,"m":[1,{"k":0}]}])",                   // reordered
      R"({"id":"c"})",                                                      // no longer a list
      R"([[1,2],[3]])",
      R"([[1,2],[4],null,1.5,"s",true])",
      R"([])",
      R"([[1,2]])",
  };
  AgentIO io(4194304);
  QList<QVariantMap> deltas;
  QObject::connect(&io, &AgentIO::stateDelta,
                   [&](const QVariantMap& changed, const QStringList& removed) {
                     EXPECT_TRUE(removed.isEmpty());
                     deltas.append(changed);
                   });
  for (qsizetype i = 0; i < rowsInTurn.size(); ++i) {
    // "other" stays the same throughout, so only the first round may report it.
    const QByteArray data =
        QStringLiteral(R"({"other":[1,2],"rows":%1})").arg(rowsInTurn[i]).toUtf8();
    deltas.clear();
    io.handleLine(R"({"event":"state","data":)" + data + "}");
    const QVariantMap fresh = QJsonDocument::fromJson(data).object().toVariantMap();
    if (i == 1) {
      EXPECT_TRUE(deltas.isEmpty()) << i;
      continue;
    }
    ASSERT_EQ(deltas.size(), 1) << i;
    EXPECT_EQ(deltas[0].keys(), i == 0 ? (QStringList{"other", "rows"}) : QStringList{"rows"}) << i;
    EXPECT_EQ(deltas[0].value("rows"), fresh.value("rows")) << i;
    EXPECT_EQ(QJsonValue::fromVariant(deltas[0].value("rows")),
              QJsonDocument::fromJson(data).object().value("rows"))
        << i;
  }
}

// The reply to a request whose list is kept hands the list over with a
// digest of each entry, equal for entries of equal content; other replies
// keep their lists as lists.
TEST(AgentIO, KeptListsComeWithTheirDigests) {
  AgentIO io(4194304);
  QList<QVariantMap> bodies;
  QObject::connect(&io, &AgentIO::response,
                   [&bodies](qint64, bool, const QVariantMap& body) { bodies.append(body); });
  // Registered once for id 7: the first reply uses it up, and the second reply with that id must
  // bring a plain list.
  io.keepList(7, QStringLiteral("lines"));
  io.handleLine(
      R"({"id":7,"ok":{"signature":"s","lines":[{"time":1,"text":"a"},{"time":2,"text":"a"},)"
      R"({"time":1,"text":"b"},{"time":1,"text":"a"},{"text":"a"}]}})");
  io.handleLine(R"({"id":7,"ok":{"lines":[{"time":1,"text":"a"}]}})");
  io.handleLine(R"({"id":8,"ok":{"lines":[{"time":1,"text":"a"}]}})");
  ASSERT_EQ(bodies.size(), 3);
  EXPECT_EQ(bodies[0].value("signature").toString(), "s");
  ASSERT_EQ(bodies[0].value("lines").metaType(), QMetaType::fromType<KeptList>());
  const KeptList kept = bodies[0].value("lines").value<KeptList>();
  ASSERT_EQ(kept.values.size(), 5);
  ASSERT_EQ(kept.digests.size(), 5);
  EXPECT_EQ(kept.values[1].toMap().value("time").toDouble(), 2);
  EXPECT_EQ(kept.digests[0], kept.digests[3]);
  // Entry 1 differs from entry 0 in its time, entry 2 in its text, and entry 4 has no time at all.
  for (const int other : {1, 2, 4}) EXPECT_NE(kept.digests[0], kept.digests[other]) << other;
  // Each request's list is kept once, for its own reply only.
  EXPECT_EQ(bodies[1].value("lines").metaType(), QMetaType::fromType<QVariantList>());
  EXPECT_EQ(bodies[2].value("lines").metaType(), QMetaType::fromType<QVariantList>());
}

// With no child there is nothing to wait for: idle is emitted inside the call, before any event
// loop runs.
TEST(AgentIO, ShutdownWithoutChildIsIdleAtOnce) {
  AgentIO io(1024);
  QSignalSpy idle(&io, &AgentIO::idle);
  io.shutdown(100);
  EXPECT_EQ(idle.size(), 1);
}

}  // namespace
}  // namespace pelorin::ui
