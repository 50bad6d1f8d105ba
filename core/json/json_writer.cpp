/*
 * Codes a point in time as JSON in the form the document uses: a number of seconds or an ISO 8601
 * text.
 */
#include "core/json/json_writer.h"

#include "core/base/iso8601.h"

namespace pelorin {

JSONValue encodeJSONTime(TimePoint time, JSONDates dates) {
  switch (dates) {
    case JSONDates::secondsSince1970:
      return JSONValue(secondsSince1970(time));
    case JSONDates::secondsSince2001:
      return JSONValue(secondsSince2001(time));
    case JSONDates::iso8601:
      return JSONValue(iso8601Text(time));
  }
  return JSONValue(secondsSince1970(time));
}

}  // namespace pelorin
