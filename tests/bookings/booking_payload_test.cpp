/*
 * Feeds JSON texts to the online booking parser and compares the journeys it finds, flattened to
 * one line each so that a mismatch is easy to read. The table covers the shapes a payload may
 * take, from root keys and nesting to field names and value types. The second test calls the date,
 * time and field readers directly, which helps to tell a reader's failure from one in the walk.
 * The last test guards against a walk that needs stack for each level.
 */
#include "core/booking_payload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace faehre {
namespace {

using nlohmann::ordered_json;

// One line per journey: number|day|time|origin|destination|status|return.
std::vector<std::string> lines(const std::string& payload) {
  std::vector<std::string> out;
  for (const auto& j : parse_online_booking_payload(ordered_json::parse(payload))) {
    out.push_back(j.booking_number + "|" + j.departure_date + "|" + j.departure_time + "|" +
                  j.origin_name + "|" + j.destination_name + "|" + j.status + "|" + j.is_return);
  }
  return out;
}

// Each case compares the complete list, so an extra journey, a missing one or a changed order
// fails as well.
TEST(BookingPayload, Table) {
  struct Case {
    const char* name;
    const char* payload;
    std::vector<std::string> expected;
  };
  // Dates come out as ISO days and times may shift: 10:31 becomes 10:30 and 7:46 becomes 07:45,
  // while 9:32 keeps its minutes. The duplicate case depends on this, because 01.07.2025 at 12:01
  // equals 2025-07-01 at 12:00 only after both steps. "1.7.2025 10:30" gives nothing, since its
  // first ten characters end inside the time. Two-digit years turn at 68 and 69, to 2068 and 1969.
  const Case cases[] = {
      {"outbound and return as trips object",
       R"({"booking_list":[{"booking_number":"B1","trips":{
            "0":{"departure_harbor":"DEDAG","arrival_harbor":"DEWYK","date":"2025-07-01","departure_time":"10:31"},
            "1":{"departure_harbor":"DEWYK","arrival_harbor":"DEDAG","date":"2025-07-08","departure_time":"16:01"}}}]})",
       {"B1|2025-07-01|10:30|Dagebüll|Wyk / Föhr|Gebucht (online)|0",
        "B1|2025-07-08|16:00|Wyk / Föhr|Dagebüll|Gebucht (online, Rückfahrt)|1"}},
      {"trips as list, status message kept, time rule",
       R"({"bookings":[{"bookingNumber":"B2","trips":[
            {"from":"Hooge","to":"DE72C","travelDate":"01.07.25","time":"7:46","statusMessage":"Warteliste"},
            {"from":"Langeneß","to":"Hooge","travelDate":"03.07.2025","time":" 9:32 "}]}]})",
       {"B2|2025-07-01|07:45|Hooge|Langeneß|Warteliste|0",
        "B2|2025-07-03|09:32|Langeneß|Hooge|Gebucht (online, Rückfahrt)|1"}},
      {"no root key: whole payload walked, nested booking numbers inherited",
       R"({"data":{"number":"B3","legs":[{"departureDate":"2025-07-01T10:30:00","departureHarborName":"Wyk","arrivalHarborName":"Amrum","departureTime":"10:30"},
                                         {"bookingNo":"B4","date":"2025-07-02","origin":"DEIAM","destination":"DEWYK"}]}})",
       {"B3|2025-07-01|10:30|Wyk|Amrum|Gebucht (online)|0",
        "B4|2025-07-02||Wittdün / Amrum|Wyk / Föhr|Gebucht (online)|0"}},
      {"two roots, duplicate found once",
       R"({"bookings":[{"booking_number":"B5","date":"2025-07-01","origin":"DEDAG","destination":"DEIAM","time":"12:00"}],
           "reservations":[{"booking_number":"B5","date":"01.07.2025","origin":"DEDAG","destination":"DEIAM","time":"12:01"}]})",
       {"B5|2025-07-01|12:00|Dagebüll|Wittdün / Amrum|Gebucht (online)|0"}},
      {"date with time in first ten characters and missing harbour yield nothing",
       R"({"booking_list":[{"date":"1.7.2025 10:30","origin":"DEDAG","destination":"DEWYK"},
                           {"date":"2025-07-01","origin":"DEDAG"},
                           {"date":"2025-02-30","origin":"DEDAG","destination":"DEWYK"}]})",
       {}},
      {"objects nested in a trip keep its index",
       R"({"booking_list":{"booking_number":"B6","trips":{"a":{"x":1},"b":{"leg":{"date":"2025-07-09","origin":"DESLQ","destination":"DEHGE"}}}}})",
       {"B6|2025-07-09||Schlüttsiel|Hooge|Gebucht (online, Rückfahrt)|1"}},
      {"numbers, booleans, nulls and lists where texts are expected",
       R"({"booking_list":[{"booking_number":12345,"date":null,"departure_date":"02.01.69","travel_date":"69-01-01",
                            "origin":["DEDAG"],"from":"DEDAG","destination":true,"time":1030}]})",
       {"12345|1969-01-02|1030|Dagebüll|True|Gebucht (online)|0"}},
      {"blank value ends the search",
       R"({"booking_list":[{"date":"2025-07-01","origin":"  ","from":"DEDAG","to":"DEWYK"}]})",
       {}},
      {"two-digit years around the pivot",
       R"([{"date":"31.12.68","origin":"a","destination":"b"},{"date":"1.1.69","origin":"a","destination":"b"}])",
       {"|2068-12-31||a|b|Gebucht (online)|0", "|1969-01-01||a|b|Gebucht (online)|0"}},
      {"scalars and empty containers", R"([1, "x", null, {}, [], {"trips":"0"}])", {}},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(lines(c.payload), c.expected) << c.name;
}

TEST(BookingPayload, Readers) {
  EXPECT_EQ(_iso_date(" 01.07.2025 "), "2025-07-01");
  EXPECT_EQ(_iso_date("2025-7-1"), "2025-07-01");
  EXPECT_EQ(_iso_date("1.7.00"), "2000-07-01");
  // 2023 is no leap year: a well-formed text that names no real day gives an empty result.
  EXPECT_EQ(_iso_date("29.02.2023"), "");
  EXPECT_EQ(_iso_date("2025/07/01"), "");
  // One minute past the half hour goes back to it; two minutes past, in the next line, stays.
  EXPECT_EQ(online_departure_time("10:31"), "10:30");
  EXPECT_EQ(online_departure_time("10:32"), "10:32");
  EXPECT_EQ(online_departure_time("7:46"), "07:45");
  // A text that is no clock time is kept, just trimmed, and not dropped.
  EXPECT_EQ(online_departure_time(" ab 7 Uhr "), "ab 7 Uhr");
  const auto record =
      ordered_json::parse(R"({"a":"","b":{"x":1},"c":[1],"d":null,"e":" wert ","f":"z"})");
  // The empty text, the object, the list and the null are passed over, then "e" wins before "f"
  // and is trimmed. A text of blanks differs from an empty one: in the table it ends the search,
  // although a later key is filled.
  EXPECT_EQ(_first_value(record, {"a", "b", "c", "d", "e", "f"}), "wert");
  EXPECT_EQ(_first_value(record, {"missing"}), "");
}

TEST(BookingPayload, DeepNestingDoesNotExhaustTheStack) {
  std::string deep;
  // Each round opens an object and a list, so the trip lies 40000 containers deep. A walk that
  // calls itself for each level would risk running out of stack here.
  for (int i = 0; i < 20000; ++i) deep += R"({"x":[)";
  deep += R"({"date":"2025-07-01","origin":"DEDAG","destination":"DEWYK"})";
  for (int i = 0; i < 20000; ++i) deep += "]}";
  // Finding the one journey shows that the walk reached the bottom and did not stop at a depth
  // limit.
  EXPECT_EQ(lines(deep).size(), 1u);
}

}  // namespace
}  // namespace faehre
