#pragma once
// ISO 8601 time stamps as the system writes and reads them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace faehre {

using TimePoint = std::chrono::system_clock::time_point;

struct IsoTimestamp {
  TimePoint moment;         // the instant; a stamp without offset is read as local time
  bool has_offset = false;  // written with "Z" or an offset
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // as written
};

// YYYY-MM-DD, optionally followed by "T" or a blank, HH:MM[:SS[.ffffff]] and
// "Z" or ±HH:MM / ±HHMM. Nothing for anything else or an impossible value.
std::optional<IsoTimestamp> parse_iso_timestamp(std::string_view text);

// Local time with seconds and UTC offset, e.g. 2025-06-02T10:15:00+02:00.
std::string format_local_iso(TimePoint moment);

}  // namespace faehre
