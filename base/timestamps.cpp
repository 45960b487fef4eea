#include "base/timestamps.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>

#include "base/text.h"

namespace faehre {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  MonotonicPoint monotonic_now() const override { return std::chrono::steady_clock::now(); }
  bool wait(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    // Beyond about three years a deadline could overflow the clock; such a
    // wait only ends with a stop.
    constexpr std::chrono::seconds LONGEST_TIMED_WAIT{100'000'000};
    if (stop.stop_requested() || duration <= duration.zero()) return stop.stop_requested();
    std::mutex mu;
    std::condition_variable_any woken;
    std::unique_lock lock(mu);
    const auto never = [] { return false; };
    if (duration >= LONGEST_TIMED_WAIT) {
      woken.wait(lock, stop, never);
    } else {
      woken.wait_for(lock, stop, duration, never);
    }
    return stop.stop_requested();
  }
};

constexpr std::array<const char*, 7> DAY_NAMES = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MONTH_NAMES = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

time_t whole_seconds(TimePoint moment) {
  return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
}

std::string text_of(const std::tm& time, const char* format) {
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, format, &time);
  return std::string(text, length);
}

// floor, not round: 10:15:00.7 is still 10:15:00
std::string iso_seconds(const std::tm& time) { return text_of(time, "%Y-%m-%dT%H:%M:%S"); }

// ".123456"
std::string microsecond_fraction(TimePoint moment) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      moment - std::chrono::floor<std::chrono::seconds>(moment));
  char fraction[32];
  std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros.count()));
  return fraction;
}

// "+02:00" or "-03:30".
std::string offset_text(long offset_seconds) {
  const long magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset_seconds < 0 ? '-' : '+',
                magnitude / 3600, (magnitude % 3600) / 60);
  return zone;
}

// "Sun, 06 Nov 1994 08:49:37" in English whatever the locale, as mail and HTTP want it.
std::string rfc_date_time(const std::tm& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d",
                DAY_NAMES.at(static_cast<std::size_t>(time.tm_wday)), time.tm_mday,
                MONTH_NAMES.at(static_cast<std::size_t>(time.tm_mon)), time.tm_year + 1900,
                time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

MonotonicPoint ManualClock::monotonic_now() const {
  std::lock_guard lock(mu_);
  return monotonic_;
}

bool ManualClock::wait(std::chrono::nanoseconds duration, std::stop_token stop) const {
  std::lock_guard lock(mu_);
  waits_.push_back(duration);
  if (stop.stop_requested()) return true;
  // A wait without end moves the clocks by a century instead of past their range.
  constexpr std::chrono::nanoseconds LONGEST_STEP = std::chrono::years(100);
  if (duration > duration.zero()) {
    const auto step = std::min(duration, LONGEST_STEP);
    now_ += std::chrono::duration_cast<TimePoint::duration>(step);
    monotonic_ += step;
  }
  return false;
}

void ManualClock::set(TimePoint moment) {
  std::lock_guard lock(mu_);
  now_ = moment;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mu_);
  now_ += std::chrono::duration_cast<TimePoint::duration>(by);
  monotonic_ += by;
}

std::vector<std::chrono::nanoseconds> ManualClock::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

namespace {

// Reads the text piece by piece; a regular expression took longer than
// everything else that lists task runs and judges them.
class StampReader {
 public:
  explicit StampReader(std::string_view text) : text_(text) {}
  bool at_end() const { return at_ == text_.size(); }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool next_is_digit() const {
    return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9';
  }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }
  // Exactly count digits as a number.
  bool digits(std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!next_is_digit()) return false;
      value = value * 10 + (text_[at_++] - '0');
    }
    return true;
  }
  // One to at most digits, as written.
  std::string_view some_digits(std::size_t most) {
    const std::size_t from = at_;
    while (at_ - from < most && next_is_digit()) ++at_;
    return text_.substr(from, at_ - from);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<IsoTimestamp> parse_iso_timestamp(std::string_view input) {
  const std::string value = trim(input);
  StampReader in(value);
  IsoTimestamp t;
  if (!in.digits(4, t.year) || !in.take('-') || !in.digits(2, t.month) || !in.take('-') ||
      !in.digits(2, t.day)) {
    return std::nullopt;
  }
  std::string_view fraction_digits;
  if (in.take('T') || in.take(' ')) {
    if (!in.digits(2, t.hour) || !in.take(':') || !in.digits(2, t.minute)) return std::nullopt;
    if (in.take(':')) {
      if (!in.digits(2, t.second)) return std::nullopt;
      if (in.take('.')) {
        fraction_digits = in.some_digits(6);
        if (fraction_digits.empty()) return std::nullopt;
      }
    }
  }
  // Z, z, +HH:MM, +HHMM or nothing, and then the end.
  const bool zoned = !in.at_end();
  int zone_sign = 0;  // none for Z
  int zone_hours = 0;
  int zone_minutes = 0;
  if (zoned && !in.take('Z') && !in.take('z')) {
    zone_sign = in.next_is('-') ? -1 : 1;
    if (!(in.take('+') || in.take('-')) || !in.digits(2, zone_hours)) return std::nullopt;
    in.take(':');
    if (!in.digits(2, zone_minutes)) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)},
                           day{static_cast<unsigned>(t.day)}};
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  // Moments are held in nanoseconds, which reach from 1678 to 2262 only.
  if (t.year < 1900 || t.year > 2200) return std::nullopt;
  microseconds fraction{0};
  if (!fraction_digits.empty()) {
    std::string digits(fraction_digits);
    digits.resize(6, '0');
    fraction = microseconds{std::stoi(digits)};
  }
  const auto wall = sys_days{ymd} + hours{t.hour} + minutes{t.minute} + seconds{t.second};
  if (zoned) {
    t.has_offset = true;
    if (zone_hours > 23 || zone_minutes > 59) return std::nullopt;
    const int offset = zone_sign * (zone_hours * 60 + zone_minutes);
    t.moment = time_point_cast<system_clock::duration>(wall - minutes{offset} + fraction);
    return t;
  }
  const auto local = local_moment(t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (!local) return std::nullopt;
  t.moment = time_point_cast<system_clock::duration>(*local + fraction);
  return t;
}

std::optional<TimePoint> local_moment(int year, int month, int day, int hour, int minute,
                                      int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const time_t seconds_since_epoch = mktime(&local);
  if (seconds_since_epoch == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds_since_epoch);
}

std::tm local_tm(TimePoint moment) {
  const time_t t = whole_seconds(moment);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::tm utc_tm(TimePoint moment) {
  const time_t t = whole_seconds(moment);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}

std::chrono::seconds utc_offset_at(TimePoint moment) {
  return std::chrono::seconds(local_tm(moment).tm_gmtoff);
}

std::string format_local(TimePoint moment, const char* format) {
  return text_of(local_tm(moment), format);
}

std::chrono::year_month_day local_day(TimePoint moment) {
  const std::tm local = local_tm(moment);
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::string local_iso_day(TimePoint moment) { return format_local(moment, "%Y-%m-%d"); }

int local_minute_of_day(TimePoint moment) {
  const std::tm local = local_tm(moment);
  return local.tm_hour * 60 + local.tm_min;
}

std::string format_local_iso(TimePoint moment) {
  const std::tm local = local_tm(moment);
  return iso_seconds(local) + offset_text(local.tm_gmtoff);
}

std::string format_local_iso_microseconds(TimePoint moment) {
  const std::tm local = local_tm(moment);
  return iso_seconds(local) + microsecond_fraction(moment) + offset_text(local.tm_gmtoff);
}

std::string format_utc_iso_microseconds(TimePoint moment) {
  return iso_seconds(utc_tm(moment)) + microsecond_fraction(moment) + "+00:00";
}

std::string rfc7231_date(TimePoint moment) { return rfc_date_time(utc_tm(moment)) + " GMT"; }

std::string rfc5322_date(TimePoint moment) {
  const std::tm local = local_tm(moment);
  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char zone[32];
  std::snprintf(zone, sizeof zone, " %c%02ld%02ld", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return rfc_date_time(local) + zone;
}

}  // namespace faehre
