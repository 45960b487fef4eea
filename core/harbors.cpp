#include "core/harbors.h"

#include <cstdio>
#include <regex>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/text.h"

namespace faehre {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string two_digits(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02u", value % 100u);
  return buffer;
}

// Passes day, month and year in this order. A pattern with another order has to use numbered
// arguments, as iso_day does.
std::string format_day(const Day& day, const char* pattern) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, pattern, static_cast<unsigned>(day.day()),
                static_cast<unsigned>(day.month()), static_cast<int>(day.year()));
  return buffer;
}

std::optional<Day> make_day(int year, unsigned month, unsigned day) {
  Day d{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // ok() applies the calendar, leap years included: 29 February passes for 2024 and fails for
  // 2025.
  if (!d.ok()) return std::nullopt;
  return d;
}

// Collapses runs of white space (also no-break spaces) to one blank and trims.
std::string collapse_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A no-break space is the two bytes C2 A0 in UTF-8. Both must be skipped together, or the
    // second would end up in the result as a broken character.
    const bool nbsp = static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
                      static_cast<unsigned char>(text[i + 1]) == 0xA0;
    if (is_space(text[i]) || nbsp) {
      if (nbsp) ++i;
      // A blank is only noted here and written before the next visible character. Leading space is
      // dropped because the result is still empty, trailing space because nothing follows.
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

const std::vector<Harbor> HARBORS = {
    {"DEDAG", "Dagebüll"},    {"DEWYK", "Wyk / Föhr"}, {"DEIAM", "Wittdün / Amrum"},
    {"DESLQ", "Schlüttsiel"}, {"DEHGE", "Hooge"},      {"DE72C", "Langeneß"},
};

// Each pair is listed in one direction only; all_directions adds the way back, so an entry for
// both would create duplicates.
const std::vector<Direction> ROUTE_PAIRS = {
    {"DEDAG", "DEWYK"}, {"DEDAG", "DEIAM"}, {"DEWYK", "DEIAM"},
    {"DESLQ", "DEHGE"}, {"DESLQ", "DE72C"}, {"DEHGE", "DE72C"},
};

const std::vector<StatusLabel> STATUS_LABELS = {
    {"OK", "frei", "frei"},
    {"DEP", "Abgefahren", "abgefahren"},
    {"DEP30", "ausgebucht", "ausgebucht"},
    {"OVB", "ausgebucht", "ausgebucht"},
};

const std::vector<Direction>& all_directions() {
  // Built once at the first call, which must come after ROUTE_PAIRS has been constructed. The six
  // pairs give twelve directions, each followed by its reverse.
  static const std::vector<Direction> directions = [] {
    std::vector<Direction> out;
    for (const auto& [a, b] : ROUTE_PAIRS) {
      out.emplace_back(a, b);
      out.emplace_back(b, a);
    }
    return out;
  }();
  return directions;
}

bool is_served_direction(std::string_view origin, std::string_view destination) {
  for (const auto& [a, b] : all_directions()) {
    if (a == origin && b == destination) return true;
  }
  return false;
}

std::optional<std::string> harbor_name(std::string_view code) {
  for (const auto& h : HARBORS) {
    if (code == h.code) return std::string(h.name);
  }
  return std::nullopt;
}

std::optional<std::string> status_label(std::string_view code) {
  for (const auto& s : STATUS_LABELS) {
    if (code == s.code) return std::string(s.label);
  }
  return std::nullopt;
}

std::string interval_label(int minutes) {
  switch (minutes) {
    case 1440:
      return "1 Tag";
    case 720:
      return "12 Stunden";
    case 360:
      return "6 Stunden";
    case 180:
      return "3 Stunden";
    case 120:
      return "2 Stunden";
    case 60:
      return "1 Stunde";
    // Other values stay in minutes even if they are whole hours: 240 gives "240 Minuten".
    default:
      return std::to_string(minutes) + " Minuten";
  }
}

// Day and hour have their own words because "alle 1 Tag" would be wrong German; 120 gives "alle 2
// Stunden".
std::string trigger_text(int minutes) {
  if (minutes == 1440) return "täglich";
  if (minutes == 60) return "stündlich";
  return "alle " + interval_label(minutes);
}

// An unknown code stands in for its own name, so the label has two ends in any case.
std::string route_label(std::string_view origin, std::string_view destination) {
  return harbor_name(origin).value_or(std::string(origin)) + " \u2192 " +
         harbor_name(destination).value_or(std::string(destination));
}

// The hour may have one digit, the minute needs two, and space around them is allowed. "7:05"
// gives 7 and 5; "7:5" and "24:00" give nothing.
std::optional<std::pair<int, int>> _clock_parts(std::string_view text) {
  static const std::regex pattern(R"(^\s*(\d{1,2}):(\d{2})\s*$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, pattern)) return std::nullopt;
  const int hour = std::stoi(m[1].str());
  const int minute = std::stoi(m[2].str());
  if (hour > 23 || minute > 59) return std::nullopt;
  return std::make_pair(hour, minute);
}

std::optional<int> clock_minutes(std::string_view text) {
  auto parts = _clock_parts(text);
  if (!parts) return std::nullopt;
  // Minutes since midnight, so "7:05" gives 425.
  return parts->first * 60 + parts->second;
}

std::string display_clock(std::string_view text) {
  auto parts = _clock_parts(text);
  if (!parts) return std::string(text);
  return std::to_string(parts->first) + ":" + two_digits(static_cast<unsigned>(parts->second));
}

// The numbered arguments reverse the order that format_day passes: 9, 3, 2025 becomes
// "2025-03-09".
std::string iso_day(const Day& day) { return format_day(day, "%3$04d-%2$02u-%1$02u"); }

std::optional<Day> parse_iso_day(std::string_view text) {
  static const std::regex pattern(R"(^(\d{4})-(\d{2})-(\d{2})$)");
  std::match_results<std::string_view::const_iterator> m;
  // The whole text has to match, so a time or a blank after the day is refused; callers with
  // longer text cut it to ten characters first.
  if (!std::regex_match(text.begin(), text.end(), m, pattern)) return std::nullopt;
  return make_day(std::stoi(m[1].str()), static_cast<unsigned>(std::stoi(m[2].str())),
                  static_cast<unsigned>(std::stoi(m[3].str())));
}

std::string display_weekday_date(const Day& day) {
  static const char* const names[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  const std::chrono::weekday wd{std::chrono::sys_days{day}};
  // iso_encoding() counts from 1 for Monday to 7 for Sunday, hence the minus one. 2025-03-09 gives
  // "So 09.03.2025".
  return std::string(names[wd.iso_encoding() - 1]) + " " + format_day(day, "%02u.%02u.%04d");
}

std::string display_weekday_date(std::string_view text) {
  if (text.size() >= 10) {
    // Only the first ten characters are read, so a full timestamp works as well and loses its
    // time.
    if (auto day = parse_iso_day(text.substr(0, 10))) return display_weekday_date(*day);
  }
  return std::string(text);
}

std::string display_query_timestamp(std::chrono::system_clock::time_point moment) {
  return format_local(moment, "%d.%m.%Y um %H:%M Uhr");
}

std::string display_query_timestamp(std::string_view text) {
  if (trim(text).empty()) return "";
  auto stamp = parse_iso_timestamp(text);
  if (!stamp) return std::string(text);
  // A stamp with an offset is a fixed moment and is converted to local time. One without is
  // printed with the clock time it states, with no conversion.
  if (stamp->has_offset) return display_query_timestamp(stamp->moment);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d um %02d:%02d Uhr", stamp->day, stamp->month,
                stamp->year, stamp->hour, stamp->minute);
  return buffer;
}

Day parse_display_date(const Day& day) { return day; }

// Tries an ISO day at the start, then a German date at the end. The second pattern is open at the
// front, so "So 09.03.2025" is accepted with its weekday.
Day parse_display_date(std::string_view text) {
  const std::string value = trim(text);
  if (value.size() >= 10) {
    if (auto day = parse_iso_day(std::string_view(value).substr(0, 10))) return *day;
  }
  static const std::regex tail(R"((\d{2})\.(\d{2})\.(\d{4})$)");
  std::smatch m;
  if (std::regex_search(value, m, tail)) {
    if (auto day = make_day(std::stoi(m[3].str()), static_cast<unsigned>(std::stoi(m[2].str())),
                            static_cast<unsigned>(std::stoi(m[1].str())))) {
      return *day;
    }
  }
  throw InvalidInput("Ungültiges Datum: " + value);
}

std::string compact_booking_status(std::string_view status_code, std::string_view status) {
  for (const auto& s : STATUS_LABELS) {
    if (status_code == s.code) return s.compact;
  }
  return std::string(status);
}

std::string display_status(std::string_view value) {
  // Upper case serves the lookup only; if no code matches, the value goes back as it came, with
  // its case and spacing.
  std::string key = trim(value);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (auto label = status_label(key)) return *label;
  return std::string(value);
}

std::string display_change_summary(std::string_view value) {
  if (value == "Geändert: Buchbarkeit, Meldung") {
    return "Kfz-Buchbarkeit und zugehörige Anbieter-Meldung haben sich seit dem vorherigen "
           "Abruf geändert.";
  }
  return std::string(value);
}

Direction parse_route(std::string_view text) {
  std::string value = trim(text);
  for (char& c : value) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string unified;
  // "->" is replaced as one unit, since otherwise the '>' would stick to the second code. "dedag
  // -> dewyk" becomes "DEDAG - DEWYK" and splits into DEDAG and DEWYK.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value.compare(i, 2, "->") == 0) {
      unified.push_back('-');
      ++i;
    } else {
      unified.push_back(value[i] == ':' ? '-' : value[i]);
    }
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= unified.size()) {
    std::size_t end = unified.find('-', start);
    if (end == std::string::npos) end = unified.size();
    std::string piece = trim(std::string_view(unified).substr(start, end - start));
    // Empty pieces are dropped, so doubled or trailing separators do no harm; the count of two is
    // tested afterwards.
    if (!piece.empty()) pieces.push_back(piece);
    start = end + 1;
  }
  if (pieces.size() == 2 && is_served_direction(pieces[0], pieces[1])) {
    return {pieces[0], pieces[1]};
  }
  std::string allowed;
  for (const auto& [a, b] : all_directions()) {
    if (!allowed.empty()) allowed += ", ";
    allowed += a + "-" + b;
  }
  throw InvalidInput("Unbekannte Verbindung. Erlaubt: " + allowed);
}

std::string _normalize_port(std::string_view name) {
  static const std::vector<std::pair<std::string, std::string>> aliases = {
      {"Amrum", "Wittdün / Amrum"},
      {"Wittdün", "Wittdün / Amrum"},
      {"Wittdün(Amrum)", "Wittdün / Amrum"},
      {"Wittdün (Amrum)", "Wittdün / Amrum"},
      {"Wittd\uFFFDn", "Wittdün / Amrum"},
      {"Wittd\uFFFDn / Amrum", "Wittdün / Amrum"},
      {"Föhr", "Wyk / Föhr"},
      {"Wyk", "Wyk / Föhr"},
      {"Wyk(Föhr)", "Wyk / Föhr"},
      {"Wyk (Föhr)", "Wyk / Föhr"},
      {"Wyk / F\uFFFDhr", "Wyk / Föhr"},
      {"Dageb\uFFFDll", "Dagebüll"},
      {"Schl\uFFFDttsiel", "Schlüttsiel"},
  };
  // Collapsing space first lets one alias cover each spacing variant. The entries with U+FFFD
  // match names whose umlaut was lost in an earlier decoding.
  std::string collapsed = collapse_space(name);
  for (const auto& [alias, normalised] : aliases) {
    if (collapsed == alias) return normalised;
  }
  return collapsed;
}

std::string harbor_code_from_name(std::string_view name) {
  const std::string normalised = _normalize_port(name);
  for (const auto& h : HARBORS) {
    if (normalised == h.name) return h.code;
  }
  // An unknown name gives an empty text, not an exception, so the caller has to test for it.
  return "";
}

}  // namespace faehre
