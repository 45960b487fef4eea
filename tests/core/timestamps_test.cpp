/*
 * Checks the time helpers against fixed moments and the clocks against their waiting rules. A
 * stamp is read into a moment, the local, UTC, mail and HTTP formatters write the moment back, and
 * the results are compared as text, with a LocalTimeZone object setting the zone first. The stamp
 * reader is then held against a regular expression over many altered stamps. The clock tests drive
 * ManualClock through set, advance and wait, and the system clock through short real waits and a
 * stop requested while another thread waits.
 */
#include "base/timestamps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/harbors.h"
#include "tests/support/local_time_zone.h"

namespace faehre {
namespace {

using namespace std::chrono_literals;

// Takes stamps with other offsets than Z too. value() throws if the reader refuses the text, so a
// mistyped literal fails the test rather than giving a wrong moment.
TimePoint utc(const char* stamp) { return parse_iso_timestamp(stamp).value().moment; }

// Each moment in UTC and what the local helpers make of it in the zone.
struct LocalCase {
  const char* zone;
  const char* moment;
  const char* local_iso;
  const char* day;
  // Hours times 60 plus minutes on the wall clock, so 13:34:56 gives 814. It is not the time since
  // midnight: at 03:00 on the day summer time begins it is 180, though 120 minutes have passed.
  int minute_of_day;
  std::chrono::seconds offset;
  // Written in local time with its offset, while the HTTP date below stays in GMT: 23:00 UTC on 31
  // December 2026 is Friday 1 January in the one and Thursday in the other.
  const char* mail_date;
  const char* http_date;
};

TEST(LocalTime, DaysOffsetsAndDateTextsFollowTheZone) {
  const LocalCase cases[] = {
      {"Europe/Berlin", "2026-12-31T22:59:59Z", "2026-12-31T23:59:59+01:00", "2026-12-31", 1439, 1h,
       "Thu, 31 Dec 2026 23:59:59 +0100", "Thu, 31 Dec 2026 22:59:59 GMT"},
      // Local midnight is still the day before in UTC.
      {"Europe/Berlin", "2026-12-31T23:00:00Z", "2027-01-01T00:00:00+01:00", "2027-01-01", 0, 1h,
       "Fri, 01 Jan 2027 00:00:00 +0100", "Thu, 31 Dec 2026 23:00:00 GMT"},
      // Summer time begins: 02:00 does not happen.
      {"Europe/Berlin", "2026-03-29T00:59:59Z", "2026-03-29T01:59:59+01:00", "2026-03-29", 119, 1h,
       "Sun, 29 Mar 2026 01:59:59 +0100", "Sun, 29 Mar 2026 00:59:59 GMT"},
      {"Europe/Berlin", "2026-03-29T01:00:00Z", "2026-03-29T03:00:00+02:00", "2026-03-29", 180, 2h,
       "Sun, 29 Mar 2026 03:00:00 +0200", "Sun, 29 Mar 2026 01:00:00 GMT"},
      // Summer time ends: 02:30 happens twice, told apart by the offset.
      {"Europe/Berlin", "2026-10-25T00:30:00Z", "2026-10-25T02:30:00+02:00", "2026-10-25", 150, 2h,
       "Sun, 25 Oct 2026 02:30:00 +0200", "Sun, 25 Oct 2026 00:30:00 GMT"},
      {"Europe/Berlin", "2026-10-25T01:30:00Z", "2026-10-25T02:30:00+01:00", "2026-10-25", 150, 1h,
       "Sun, 25 Oct 2026 02:30:00 +0100", "Sun, 25 Oct 2026 01:30:00 GMT"},
      {"Europe/Berlin", "2028-02-29T12:34:56Z", "2028-02-29T13:34:56+01:00", "2028-02-29", 814, 1h,
       "Tue, 29 Feb 2028 13:34:56 +0100", "Tue, 29 Feb 2028 12:34:56 GMT"},
      {"Europe/Berlin", "2028-02-29T23:00:00Z", "2028-03-01T00:00:00+01:00", "2028-03-01", 0, 1h,
       "Wed, 01 Mar 2028 00:00:00 +0100", "Tue, 29 Feb 2028 23:00:00 GMT"},
      // West of Greenwich, with half an hour: the local day ends after UTC's.
      {"America/St_Johns", "2026-01-16T03:29:59Z", "2026-01-15T23:59:59-03:30", "2026-01-15", 1439,
       -(3h + 30min), "Thu, 15 Jan 2026 23:59:59 -0330", "Fri, 16 Jan 2026 03:29:59 GMT"},
      {"America/St_Johns", "2026-07-01T12:00:00Z", "2026-07-01T09:30:00-02:30", "2026-07-01", 570,
       -(2h + 30min), "Wed, 01 Jul 2026 09:30:00 -0230", "Wed, 01 Jul 2026 12:00:00 GMT"},
      {"UTC", "2026-06-02T00:00:00Z", "2026-06-02T00:00:00+00:00", "2026-06-02", 0, 0s,
       "Tue, 02 Jun 2026 00:00:00 +0000", "Tue, 02 Jun 2026 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    testing::LocalTimeZone zone(c.zone);
    const TimePoint moment = utc(c.moment);
    // A fraction of a second never rounds up into the next second or day.
    const TimePoint late = moment + 999ms;
    SCOPED_TRACE(std::string(c.zone) + " " + c.moment);
    EXPECT_EQ(format_local_iso(late), c.local_iso);
    EXPECT_EQ(local_iso_day(late), c.day);
    EXPECT_EQ(iso_day(local_day(late)), c.day);
    EXPECT_EQ(local_minute_of_day(late), c.minute_of_day);
    EXPECT_EQ(utc_offset_at(late), c.offset);
    EXPECT_EQ(rfc5322_date(late), c.mail_date);
    EXPECT_EQ(rfc7231_date(late), c.http_date);
    // The local stamp names the same moment again.
    EXPECT_EQ(utc(c.local_iso), moment);
  }
}

TEST(LocalTime, WallClockTimesWithoutOffsetAreReadInTheZone) {
  testing::LocalTimeZone zone("Europe/Berlin");
  const struct {
    int year, month, day, hour, minute;
    const char* expected;
  } cases[] = {
      {2028, 2, 29, 0, 0, "2028-02-29T00:00:00+01:00"},
      {2026, 3, 29, 3, 0, "2026-03-29T03:00:00+02:00"},
      {2026, 7, 1, 23, 59, "2026-07-01T23:59:00+02:00"},
  };
  for (const auto& c : cases) {
    const auto moment = local_moment(c.year, c.month, c.day, c.hour, c.minute);
    ASSERT_TRUE(moment) << c.expected;
    EXPECT_EQ(format_local_iso(*moment), c.expected);
    // The first 19 characters are the stamp without its offset, such as 2026-07-01T23:59:00, so
    // the reader has to take the offset from the zone as local_moment does.
    EXPECT_EQ(parse_iso_timestamp(std::string(c.expected).substr(0, 19))->moment, *moment);
  }
}

TEST(LocalTime, MicrosecondFormsKeepTheFractionAndTheirZone) {
  testing::LocalTimeZone zone("America/St_Johns");
  // The 789 ns lie below the last digit shown. They must be cut off: rounding would turn .123456
  // into .123457.
  const TimePoint moment = utc("2026-01-16T03:29:59.123456Z") + 789ns;
  EXPECT_EQ(format_local_iso_microseconds(moment), "2026-01-15T23:59:59.123456-03:30");
  EXPECT_EQ(format_utc_iso_microseconds(moment), "2026-01-16T03:29:59.123456+00:00");
  const TimePoint whole = utc("2026-01-16T03:29:59Z");
  EXPECT_EQ(format_local_iso_microseconds(whole), "2026-01-15T23:59:59.000000-03:30");
  EXPECT_EQ(format_local(whole, "%Y%m%d-%H%M%S"), "20260115-235959");
}

// The stamp reader against the forms it documents, written as a pattern: every
// text of the pattern with possible values is read with the fields as written,
// every other text is refused. The texts are a few stamps and each of them
// with one character replaced, left out or added.
TEST(IsoTimestamps, ReadExactlyTheDocumentedForms) {
  // Groups 1 to 3 are the date, 4 to 7 the time and its fraction, 8 the offset as a whole, 9 and
  // 10 its hours and minutes. With Z the last two stay unmatched.
  const std::regex form(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?)?(Z|z|[+-](\d{2}):?(\d{2}))?$)");
  const std::vector<std::string> stamps = {"2026-12-18T10:15:30.123456+01:00",
                                           "2026-12-18 10:15z",
                                           "2026-02-28T23:59:59-0130",
                                           "2024-02-29",
                                           " 2026-12-18T10:15:30Z\n",
                                           "2026-12-18+05:45",
                                           "2026-12-18T10:15:30.5"};
  std::vector<std::string> texts = stamps;
  const std::string characters = "019T :-+.Zzx";
  for (const std::string& stamp : stamps) {
    // Goes one past the last character, where text can be added but not removed or replaced. A
    // stamp of 10 characters yields 10 shortened, 120 replaced and 132 lengthened texts.
    for (std::size_t i = 0; i <= stamp.size(); ++i) {
      if (i < stamp.size()) texts.push_back(std::string(stamp).erase(i, 1));
      for (const char c : characters) {
        if (i < stamp.size()) texts.push_back(std::string(stamp).replace(i, 1, 1, c));
        texts.push_back(std::string(stamp).insert(i, 1, c));
      }
    }
  }
  int read = 0;
  for (const std::string& text : texts) {
    const auto stamp = parse_iso_timestamp(text);
    std::smatch m;
    // White space around a stamp is allowed, so the pattern sees the trimmed text and the reader
    // the full one. The match keeps iterators into this string, which therefore needs a name and
    // must outlive the uses of m.
    const std::string trimmed = std::regex_replace(text, std::regex(R"(^\s+|\s+$)"), "");
    if (!std::regex_match(trimmed, m, form)) {
      EXPECT_FALSE(stamp) << text;
      continue;
    }
    const auto field = [&m](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    using namespace std::chrono;
    // The pattern checks digits, this checks values: ok() refuses days such as 30 February, the
    // year must lie in 1900 to 2200, and neither hour 24 nor second 60 is accepted.
    const bool possible = year_month_day{year{field(1)}, month{static_cast<unsigned>(field(2))},
                                         day{static_cast<unsigned>(field(3))}}
                              .ok() &&
                          field(1) >= 1900 && field(1) <= 2200 && field(4) <= 23 &&
                          field(5) <= 59 && field(6) <= 59 && field(9) <= 23 && field(10) <= 59;
    ASSERT_EQ(stamp.has_value(), possible) << text;
    if (!stamp) continue;
    ++read;
    EXPECT_EQ((std::vector<int>{stamp->year, stamp->month, stamp->day, stamp->hour, stamp->minute,
                                stamp->second}),
              (std::vector<int>{field(1), field(2), field(3), field(4), field(5), field(6)}))
        << text;
    EXPECT_EQ(stamp->has_offset, m[8].matched) << text;
  }
  EXPECT_GT(read, 50);
  // The fraction and the offset make the moment.
  EXPECT_EQ(utc("2026-12-18T10:15:30.25+01:30"), utc("2026-12-18T08:45:30Z") + 250ms);
  // A negative offset means the local clock is behind UTC, so its size is added: 10:15:30 with
  // -0030 is 10:45:30 UTC.
  EXPECT_EQ(utc("2026-12-18T10:15:30.000001-0030"), utc("2026-12-18T10:45:30Z") + 1us);
}

TEST(ManualClock, HoldsTimeUntilSetAndLetsWaitsPassAtOnce) {
  const TimePoint start = utc("2026-03-29T00:59:00Z");
  const ManualClock clock(start);
  const MonotonicPoint steady = clock.monotonic_now();
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(clock.now(), start);

  // wait returns true when a stop ended it and false when the time passed. An empty token can
  // never ask for a stop.
  EXPECT_FALSE(clock.wait(90s, {}));
  EXPECT_FALSE(clock.wait(-5s, {}));  // nothing to wait for
  EXPECT_EQ(clock.now(), start + 90s);
  EXPECT_EQ(clock.monotonic_now() - steady, 90s);

  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(clock.wait(1h, stop.get_token()));
  EXPECT_EQ(clock.now(), start + 90s);  // a stopped wait does not pass
  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::nanoseconds>{90s, -5s, 1h}));

  // A wait without end stays within the clock's range.
  EXPECT_FALSE(clock.wait(std::chrono::nanoseconds::max(), {}));
  // The exact end is left open; what counts is that adding the largest duration does not overflow
  // and turn the clock back.
  EXPECT_GT(clock.now(), start + 90s);
  EXPECT_GT(clock.monotonic_now(), steady + 90s);
}

TEST(ManualClock, SetMovesNowOnlyAndAdvanceMovesBoth) {
  ManualClock clock;
  const MonotonicPoint steady = clock.monotonic_now();
  const TimePoint later = utc("2028-02-29T12:00:00Z");
  clock.set(later);
  EXPECT_EQ(clock.now(), later);
  EXPECT_EQ(clock.monotonic_now(), steady);
  clock.advance(25h);
  EXPECT_EQ(clock.now(), later + 25h);
  EXPECT_EQ(clock.monotonic_now() - steady, 25h);
}

TEST(SystemClock, OneInstanceWhoseWaitEndsWithAStop) {
  const Clock& clock = system_clock();
  EXPECT_EQ(&clock, &system_clock());
  EXPECT_EQ(&clock_or_system(nullptr), &clock);
  const ManualClock manual;
  EXPECT_EQ(&clock_or_system(&manual), &manual);

  const MonotonicPoint before = clock.monotonic_now();
  EXPECT_FALSE(clock.wait(0s, {}));
  EXPECT_FALSE(clock.wait(1ms, {}));
  EXPECT_GE(clock.monotonic_now() - before, 1ms);

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_TRUE(clock.wait(24h, stopped.get_token()));

  // A wait far longer than the test may run ends as soon as the stop comes;
  // also one without a deadline.
  for (const auto duration : {std::chrono::nanoseconds(1h), std::chrono::nanoseconds::max()}) {
    std::stop_source stop;
    bool result = false;
    // The stop may come before or after the thread enters wait, and both must give true. result is
    // read after join, which orders the thread's write before the read.
    std::thread waiter([&] { result = clock.wait(duration, stop.get_token()); });
    stop.request_stop();
    waiter.join();
    EXPECT_TRUE(result);
  }
}

}  // namespace
}  // namespace faehre
