#include "core/harbors.h"

#include <stdlib.h>
#include <time.h>

#include "base/errors.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using namespace std::chrono;

TEST(Directions, TwelveInTableOrderAndOnlyThoseParse) {
  const auto& d = all_directions();
  // Fatal on purpose: with a shorter table the fixed indexes below would read past its end.
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(d[0], Direction("DEDAG", "DEWYK"));
  EXPECT_EQ(d[1], Direction("DEWYK", "DEDAG"));
  EXPECT_EQ(d[2], Direction("DEDAG", "DEIAM"));
  EXPECT_EQ(d[3], Direction("DEIAM", "DEDAG"));
  EXPECT_EQ(d[10], Direction("DEHGE", "DE72C"));
  EXPECT_EQ(d[11], Direction("DE72C", "DEHGE"));

  // Case and outer spaces do not matter, and the two codes may be parted by an arrow, a colon or
  // spaced dashes.
  EXPECT_EQ(parse_route("dedag -> dewyk"), Direction("DEDAG", "DEWYK"));
  EXPECT_EQ(parse_route(" DEHGE:DE72C "), Direction("DEHGE", "DE72C"));
  EXPECT_EQ(parse_route("desLQ - - dehge"), Direction("DESLQ", "DEHGE"));
  // Two known codes that form no direction, a single code, three codes, nothing at all, and
  // harbour names instead of codes.
  for (const char* bad : {"DEDAG-DESLQ", "DEDAG", "DEDAG-DEWYK-DEIAM", "", "Dagebüll-Wyk"}) {
    try {
      parse_route(bad);
      ADD_FAILURE() << bad;
    } catch (const InvalidInput& e) {
      const std::string message = e.what();
      // rfind from position 0 can match only at the start, so this is a prefix test; the find
      // below makes sure the list runs on to the last direction.
      EXPECT_EQ(message.rfind("Unbekannte Verbindung. Erlaubt: DEDAG-DEWYK, DEWYK-DEDAG, ", 0), 0u);
      EXPECT_NE(message.find(", DE72C-DEHGE"), std::string::npos);
    }
  }
  EXPECT_EQ(route_label("DEDAG", "DEWYK"), "Dagebüll \u2192 Wyk / Föhr");
  EXPECT_EQ(route_label("DEDAG", "XXXXX"), "Dagebüll \u2192 XXXXX");
}

TEST(Clock, ParsingAndDisplay) {
  struct Case {
    const char* text;
    std::optional<int> minutes;
    const char* display;
  };
  // "07:05" gives 7 * 60 + 5 = 425 and loses its leading zero on display; 23:59 gives 1439, the
  // last minute of a day. Minutes need two digits, and an empty optional goes with a display of
  // the input as it stands.
  const Case cases[] = {
      {"07:05", 425, "7:05"},   {"0:00", 0, "0:00"},          {" 9:30 ", 570, "9:30"},
      {"23:59", 1439, "23:59"}, {"24:00", {}, "24:00"},       {"7.05", {}, "7.05"},
      {"7:5", {}, "7:5"},       {"12:60", {}, "12:60"},       {"", {}, ""},
      {"123:00", {}, "123:00"}, {"7:05 Uhr", {}, "7:05 Uhr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_minutes(c.text), c.minutes) << c.text;
    EXPECT_EQ(display_clock(c.text), c.display) << c.text;
  }
}

TEST(Dates, DisplayAndParseBack) {
  const Day june2{year{2025}, June, day{2}};
  EXPECT_EQ(display_weekday_date("2025-06-02T10:15:00+02:00"), "Mo 02.06.2025");
  EXPECT_EQ(display_weekday_date(Day{year{2025}, June, day{8}}), "So 08.06.2025");
  EXPECT_EQ(display_weekday_date("kein Datum"), "kein Datum");
  EXPECT_EQ(display_weekday_date(""), "");
  EXPECT_EQ(parse_display_date("Mo 02.06.2025"), june2);
  EXPECT_EQ(parse_display_date(" 2025-06-02 "), june2);
  EXPECT_EQ(parse_display_date(june2), june2);
  struct Bad {
    const char* text;
    const char* message;
  };
  // The message quotes the trimmed input. 31.02.2025 has the right form but is no calendar day,
  // and 2.6.2025 lacks the leading zeros.
  for (const Bad& b : {Bad{"  morgen ", "Ungültiges Datum: morgen"},
                       Bad{"31.02.2025", "Ungültiges Datum: 31.02.2025"},
                       Bad{"2.6.2025", "Ungültiges Datum: 2.6.2025"}}) {
    try {
      parse_display_date(b.text);
      ADD_FAILURE() << b.text;
    } catch (const InvalidInput& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(Dates, QueryTimestampConvertsToLocalTime) {
  const char* saved = getenv("TZ");
  // Copied before setenv, which may invalidate the text behind the pointer. Afterwards saved is
  // only tested for null.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(display_query_timestamp("2025-06-02T08:15:00Z"), "02.06.2025 um 10:15 Uhr");
  EXPECT_EQ(display_query_timestamp("2025-06-02T10:15:00+02:00"), "02.06.2025 um 10:15 Uhr");
  // Berlin is one hour ahead of UTC in January, so 10:15 at +02:00 is 08:15 UTC and 09:15 local
  // time.
  EXPECT_EQ(display_query_timestamp("2025-01-02T10:15:00+02:00"), "02.01.2025 um 09:15 Uhr");
  // A time without an offset counts as local time already.
  EXPECT_EQ(display_query_timestamp("2025-06-02T10:15:00"), "02.06.2025 um 10:15 Uhr");
  EXPECT_EQ(display_query_timestamp("gestern"), "gestern");
  EXPECT_EQ(display_query_timestamp(""), "");
  // An unset TZ differs from an empty one, so it has to be removed again rather than set to "".
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Status, LabelsAndCompactLabels) {
  EXPECT_EQ(display_status(" ovb "), "ausgebucht");
  EXPECT_EQ(display_status("ok"), "frei");
  EXPECT_EQ(display_status("XYZ"), "XYZ");
  EXPECT_EQ(compact_booking_status("DEP"), "abgefahren");
  EXPECT_EQ(compact_booking_status("XYZ", "Sonderfahrt"), "Sonderfahrt");
  // The second argument wins even over a known code.
  EXPECT_EQ(compact_booking_status(" OK", "frei?"), "frei?");
  EXPECT_EQ(display_change_summary("Geändert: Buchbarkeit, Meldung"),
            "Kfz-Buchbarkeit und zugehörige Anbieter-Meldung haben sich seit dem vorherigen "
            "Abruf geändert.");
  EXPECT_EQ(display_change_summary("Abfahrt: 9:30"), "Abfahrt: 9:30");
  EXPECT_EQ(interval_label(45), "45 Minuten");
  EXPECT_EQ(interval_label(1440), "1 Tag");
  EXPECT_EQ(interval_label(60), "1 Stunde");
  EXPECT_EQ(trigger_text(1440), "täglich");
  EXPECT_EQ(trigger_text(60), "stündlich");
  EXPECT_EQ(trigger_text(120), "alle 2 Stunden");
  EXPECT_EQ(trigger_text(10), "alle 10 Minuten");
}

TEST(HarborNames, NormalisationAndCodes) {
  struct Case {
    const char* name;
    const char* code;
  };
  // U+FFFD in place of an umlaut still finds the harbour, while another spelling or lower case
  // does not. A code is not accepted as a name.
  const Case cases[] = {
      {"Wittd\uFFFDn", "DEIAM"},
      {"Amrum", "DEIAM"},
      {"Wittdün  /   Amrum", "DEIAM"},
      {" Wyk (Föhr) ", "DEWYK"},
      {"Dageb\uFFFDll", "DEDAG"},
      {"Langeneß", "DE72C"},
      {"Langeness", ""},
      {"DEIAM", ""},
      {"", ""},
      {"wittdün / amrum", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(harbor_code_from_name(c.name), c.code) << c.name;
  EXPECT_EQ(_normalize_port("  Hooge\t\n"), "Hooge");
  EXPECT_EQ(_normalize_port("Neu   Hafen"), "Neu Hafen");
}

}  // namespace
}  // namespace faehre
