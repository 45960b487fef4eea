#pragma once
// Time as the system reads, waits on and writes it: the clock, ISO 8601
// stamps, local days and offsets, and the date texts of mail and HTTP.

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace faehre {

using TimePoint = std::chrono::system_clock::time_point;
using MonotonicPoint = std::chrono::steady_clock::time_point;

// Where "now" comes from. Code that reads the time or waits takes one of
// these, so tests can hold time still or let waits pass at once.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual MonotonicPoint monotonic_now() const = 0;
  // Waits up to `duration` (none when zero or less); true when a stop was
  // requested, which also ends the wait at once.
  virtual bool wait(std::chrono::nanoseconds duration, std::stop_token stop) const = 0;
};

// The process-wide clock of the system.
const Clock& system_clock();

// The clock itself when given, else the system's.
inline const Clock& clock_or_system(const Clock* clock) {
  return clock != nullptr ? *clock : system_clock();
}

// A clock for tests: now stays where it is set; a wait returns at once and
// moves both clocks on by its duration.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{});
  TimePoint now() const override;
  MonotonicPoint monotonic_now() const override;
  bool wait(std::chrono::nanoseconds duration, std::stop_token stop) const override;

  void set(TimePoint moment);
  void advance(std::chrono::nanoseconds by);
  // The durations of the waits so far, stopped ones included.
  std::vector<std::chrono::nanoseconds> waits() const;

 private:
  mutable std::mutex mu_;
  mutable TimePoint now_;
  mutable MonotonicPoint monotonic_{};
  mutable std::vector<std::chrono::nanoseconds> waits_;
};

struct IsoTimestamp {
  TimePoint moment;         // the instant; a stamp without offset is read as local time
  bool has_offset = false;  // written with "Z" or an offset
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // as written
};

// YYYY-MM-DD, optionally followed by "T" or a blank, HH:MM[:SS[.ffffff]] and
// "Z" or ±HH:MM / ±HHMM. Nothing for anything else or an impossible value.
std::optional<IsoTimestamp> parse_iso_timestamp(std::string_view text);

// The moment a local wall-clock time names (a time that occurs twice is read
// as the C library reads it); nothing when it cannot be placed.
std::optional<TimePoint> local_moment(int year, int month, int day, int hour, int minute,
                                      int second = 0);

// The broken-down local and UTC time of a moment, to the second below it.
std::tm local_tm(TimePoint moment);
std::tm utc_tm(TimePoint moment);

// How far local time is ahead of UTC at a moment (negative west of Greenwich).
std::chrono::seconds utc_offset_at(TimePoint moment);

// strftime of the local time of a moment.
std::string format_local(TimePoint moment, const char* format);

// The local calendar day of a moment, and that day as YYYY-MM-DD.
std::chrono::year_month_day local_day(TimePoint moment);
std::string local_iso_day(TimePoint moment);

// Minutes since local midnight.
int local_minute_of_day(TimePoint moment);

// Local time with seconds and UTC offset, e.g. 2025-06-02T10:15:00+02:00.
std::string format_local_iso(TimePoint moment);
// The same with microseconds, e.g. 2025-06-02T10:15:00.123456+02:00.
std::string format_local_iso_microseconds(TimePoint moment);
// UTC with microseconds, e.g. 2025-06-02T08:15:00.123456+00:00.
std::string format_utc_iso_microseconds(TimePoint moment);

// The HTTP Date header (RFC 7231): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string rfc7231_date(TimePoint moment);
// The mail Date header (RFC 5322) in local time: "Tue, 02 Jun 2025 10:15:00 +0200".
std::string rfc5322_date(TimePoint moment);

}  // namespace faehre
