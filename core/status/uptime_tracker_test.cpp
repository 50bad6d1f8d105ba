/*
 * Drives the tracker with made-up times, so no test waits or reads a clock. One test walks a
 * single tracker through connecting, breaks and a reset, where each step builds on the state
 * before it. The others check the text in two languages, the JSON form in both date forms, and the
 * hash.
 */
#include "core/status/uptime_tracker.h"

#include <gtest/gtest.h>

#include "core/json/json_writer.h"
#include "core/text/language_scope.h"

namespace pelorin::uptime_tracker_test {
namespace {

// Small offsets from one fixed instant keep the cases readable. Whole seconds of this size are
// exact in a double, so 315 - 300 gives exactly 15 and the grace limit can be tested on the edge.
TimePoint at(double seconds) {
  return fromSecondsSince1970(1'700'000'000 + seconds);
}

TEST(UptimeTracker, ShortInterruptionsKeepTheConnectedTime) {
  UptimeTracker tracker;
  EXPECT_EQ(tracker.uptimeText(at(0)), std::nullopt);
  tracker.interrupt(at(0));  // nothing to interrupt yet
  EXPECT_EQ(tracker, UptimeTracker{});

  tracker.connect(at(0));
  EXPECT_EQ(tracker.connectedSince, at(0));
  tracker.connect(at(100));  // still connected: the stretch goes on
  EXPECT_EQ(tracker.connectedSince, at(0));

  tracker.interrupt(at(200));
  tracker.interrupt(at(205));  // a second change keeps the first interruption
  EXPECT_EQ(tracker.interruptedAt, at(200));
  // The break is measured from 200, not from the second change at 205: 14.9 s, just inside the
  // grace.
  tracker.connect(at(214.9));  // shorter than 15 s
  EXPECT_EQ(tracker.connectedSince, at(0));
  EXPECT_EQ(tracker.interruptedAt, std::nullopt);

  tracker.interrupt(at(300));
  tracker.connect(at(315));  // 15 s or more: a new stretch
  EXPECT_EQ(tracker.connectedSince, at(315));
  EXPECT_EQ(tracker.interruptedAt, std::nullopt);

  tracker.reset();
  EXPECT_EQ(tracker, UptimeTracker{});
}

TEST(UptimeTracker, UptimeTextInBothLanguages) {
  UptimeTracker tracker;
  tracker.connect(at(0));
  {
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(tracker.uptimeText(at(30)), "меньше минуты");
    EXPECT_EQ(tracker.uptimeText(at(3661)), "1 ч 01 мин");
    EXPECT_EQ(tracker.uptimeText(at(-10)), "меньше минуты");  // a clock that went back
  }
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(tracker.uptimeText(at(90061)), "1 d 1 h");
  // 125 s is two whole minutes; the other 5 s are cut.
  EXPECT_EQ(tracker.uptimeText(at(125)), "2 min");
}

TEST(UptimeTracker, JSONWritesOnlyTheTimesItHas) {
  const UptimeTracker empty;
  // With no time set the result is still an object, not null, and it reads back as an empty
  // tracker.
  EXPECT_EQ(empty.toJSON(JSONDates::secondsSince1970), JSONValue::object());
  EXPECT_EQ(UptimeTracker::fromJSON(JSONReader(JSONValue::object(), JSONDates::secondsSince1970)),
            empty);

  const UptimeTracker full{at(1.5), at(20)};
  // Writer and reader must use the same date form, since a number alone does not tell from which
  // year it counts.
  for (JSONDates dates : {JSONDates::secondsSince1970, JSONDates::secondsSince2001}) {
    const JSONValue value = full.toJSON(dates);
    EXPECT_TRUE(value.contains("connectedSince"));
    EXPECT_TRUE(value.contains("interruptedAt"));
    EXPECT_EQ(UptimeTracker::fromJSON(JSONReader(value, dates)), full);
  }
  // Pins the stored number itself, which a round trip cannot do: an equal error in writing and
  // reading would cancel out there.
  EXPECT_EQ(full.toJSON(JSONDates::secondsSince1970)["connectedSince"], JSONValue(1'700'000'001.5));

  // A null counts as a time that is not set, and an unknown key is passed over.
  JSONValue nulls = JSONValue::object();
  nulls["connectedSince"] = nullptr;
  nulls["interruptedAt"] = nullptr;
  nulls["other"] = "ignored";
  EXPECT_EQ(UptimeTracker::fromJSON(JSONReader(nulls, JSONDates::secondsSince1970)), empty);

  // A value of the wrong type is an error, not an absent time; the same goes for a document that
  // is not an object.
  JSONValue wrongType = JSONValue::object();
  wrongType["connectedSince"] = "yesterday";
  EXPECT_THROW(UptimeTracker::fromJSON(JSONReader(wrongType, JSONDates::secondsSince1970)),
               JSONDecodeError);
  EXPECT_THROW(UptimeTracker::fromJSON(JSONReader(JSONValue::array(), JSONDates::secondsSince1970)),
               JSONDecodeError);
}

TEST(UptimeTracker, EqualTrackersHashAlike) {
  const UptimeTracker a{at(1), std::nullopt};
  const UptimeTracker b{at(1), std::nullopt};
  // Holds the same instant as the others but in the second field, which must change both equality
  // and hash.
  const UptimeTracker c{std::nullopt, at(1)};
  EXPECT_EQ(std::hash<UptimeTracker>{}(a), std::hash<UptimeTracker>{}(b));
  EXPECT_NE(a, c);
  EXPECT_NE(std::hash<UptimeTracker>{}(a), std::hash<UptimeTracker>{}(c));
}

}  // namespace
}  // namespace pelorin::uptime_tracker_test
