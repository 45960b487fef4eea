#include "base/timestamps.h"

#include <time.h>

#include <cstdio>
#include <regex>

#include "base/text.h"

namespace faehre {

std::optional<IsoTimestamp> parse_iso_timestamp(std::string_view input) {
  static const std::regex pattern(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?)?(Z|z|[+-]\d{2}:?\d{2})?$)");
  const std::string value = trim(input);
  std::smatch m;
  if (!std::regex_match(value, m, pattern)) return std::nullopt;
  IsoTimestamp t;
  t.year = std::stoi(m[1].str());
  t.month = std::stoi(m[2].str());
  t.day = std::stoi(m[3].str());
  t.hour = m[4].matched ? std::stoi(m[4].str()) : 0;
  t.minute = m[5].matched ? std::stoi(m[5].str()) : 0;
  t.second = m[6].matched ? std::stoi(m[6].str()) : 0;
  using namespace std::chrono;
  const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)},
                           day{static_cast<unsigned>(t.day)}};
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  // Moments are held in nanoseconds, which reach from 1678 to 2262 only.
  if (t.year < 1900 || t.year > 2200) return std::nullopt;
  microseconds fraction{0};
  if (m[7].matched) {
    std::string digits = m[7].str();
    digits.resize(6, '0');
    fraction = microseconds{std::stoi(digits)};
  }
  const auto wall = sys_days{ymd} + hours{t.hour} + minutes{t.minute} + seconds{t.second};
  if (m[8].matched) {
    t.has_offset = true;
    int offset = 0;
    const std::string zone = m[8].str();
    if (zone != "Z" && zone != "z") {
      const std::string digits = zone.substr(1);
      const int oh = std::stoi(digits.substr(0, 2));
      const int om = std::stoi(digits.substr(digits.size() - 2));
      if (oh > 23 || om > 59) return std::nullopt;
      offset = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
    }
    t.moment = time_point_cast<system_clock::duration>(wall - minutes{offset} + fraction);
    return t;
  }
  struct tm local {};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  local.tm_isdst = -1;
  const time_t seconds_since_epoch = mktime(&local);
  if (seconds_since_epoch == static_cast<time_t>(-1)) return std::nullopt;
  t.moment = time_point_cast<system_clock::duration>(
      system_clock::from_time_t(seconds_since_epoch) + fraction);
  return t;
}

std::string format_local_iso(TimePoint moment) {
  // floor, not round: 10:15:00.7 is still 10:15:00
  const time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  struct tm local {};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                (magnitude % 3600) / 60);
  return std::string(stamp) + zone;
}

}  // namespace faehre
