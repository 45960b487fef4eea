/*
 * Reads one JSON timetable file, checks it, and stores one timetable per day and direction. The
 * start date, day count and source are validated first, then the departures are grouped by the
 * texts of their date, origin and destination. Only after that does the import walk the day range
 * and look up the group for each route day. Since the range drives the writing, a departure that
 * matches no visited day and direction is counted but not stored.
 */
#include "scan/legacy_timetable.h"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "base/errors.h"
#include "core/harbors.h"
#include "core/timetable_store.h"

namespace faehre {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

using RouteDayKey = std::tuple<std::string, std::string, std::string>;

ordered_json read_file(const fs::path& file) {
  const std::string shown = file.string();
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    throw InvalidInput("Die Fahrplandatei " + shown + " wurde nicht gefunden.");
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  // The type check catches directories, which exist and may even open as a stream. An empty file
  // passes here, because inserting no characters marks content as failed and not in; it is then
  // refused as invalid JSON.
  if (!in || !fs::is_regular_file(file, ec)) {
    throw InvalidInput("Die Fahrplandatei " + shown + " konnte nicht gelesen werden.");
  }
  std::string text = content.str();
  // Drops a UTF-8 byte order mark, so the text starts with the JSON itself.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  ordered_json data;
  try {
    data = ordered_json::parse(text);
  } catch (const ordered_json::parse_error&) {
    throw InvalidInput("Die Fahrplandatei " + shown + " enthält kein gültiges JSON.");
  }
  if (!data.is_object()) {
    throw InvalidInput("Die Fahrplandatei " + shown + " enthält kein JSON-Objekt.");
  }
  return data;
}

// A missing key, null and an empty text all count as absent; 0 and false count as present.
bool absent(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
}

// Text of a present field; other JSON values as written, as the grouping
// compares texts.
std::string text_of(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A value that is not a text reaches the date parser as its JSON form, so the error message can
// still quote it.
Day start_day(const ordered_json& data) {
  if (absent(data, "start_date")) {
    throw InvalidInput("In der Fahrplandatei fehlt das Startdatum „start_date“.");
  }
  const std::string text = text_of(data["start_date"]);
  const auto day = parse_iso_day(text);
  if (!day) {
    throw InvalidInput("Das Startdatum „" + text +
                       "“ der Fahrplandatei ist kein gültiges Datum (JJJJ-MM-TT).");
  }
  return *day;
}

// Missing, null and 0 all mean one day, and 366 is the highest value accepted. The initial -1
// stays in place for anything but a JSON integer, so 2.5 or "7" ends in the same range error as a
// negative number.
std::int64_t day_count(const ordered_json& data) {
  const auto it = data.find("days");
  if (it == data.end() || it->is_null()) return 1;
  std::int64_t days = -1;
  if (it->is_number_integer()) days = it->get<std::int64_t>();
  if (days < 0 || days > MAX_LEGACY_DAYS) {
    throw InvalidInput("Die Tageszahl „days“ der Fahrplandatei muss eine ganze Zahl von 0 bis " +
                       std::to_string(MAX_LEGACY_DAYS) + " sein.");
  }
  return days == 0 ? 1 : days;
}

// Absent values fall back to LEGACY_SOURCE, while a present value of another type, such as a
// number, is refused instead of being converted.
std::string source_of(const ordered_json& data) {
  if (absent(data, "source")) return LEGACY_SOURCE;
  if (!data["source"].is_string()) {
    throw InvalidInput("Die Quelle „source“ der Fahrplandatei muss ein Text sein.");
  }
  return data["source"].get<std::string>();
}

// Departures by day and direction, in file order.
std::map<RouteDayKey, ordered_json> grouped_departures(const ordered_json& data,
                                                       std::int64_t& count) {
  std::map<RouteDayKey, ordered_json> groups;
  const auto it = data.find("departures");
  if (it == data.end() || it->is_null()) return groups;
  if (!it->is_array()) {
    throw InvalidInput("Die Abfahrten „departures“ der Fahrplandatei sind keine Liste.");
  }
  // Counts from 1, so that messages name a departure by its position in the list; after the loop
  // it is also the total.
  std::size_t number = 0;
  for (const auto& departure : *it) {
    ++number;
    const std::string shown = std::to_string(number);
    if (!departure.is_object()) {
      throw InvalidInput("Abfahrt " + shown + " der Fahrplandatei ist kein Datensatz.");
    }
    for (const char* field : {"date", "origin", "destination"}) {
      if (absent(departure, field)) {
        throw InvalidInput("Bei Abfahrt " + shown + " der Fahrplandatei fehlt das Feld „" + field +
                           "“.");
      }
    }
    // The texts are not normalised. A group is found again only if its date is written as iso_day
    // writes it and its harbours as all_directions spells them.
    RouteDayKey key{text_of(departure["date"]), text_of(departure["origin"]),
                    text_of(departure["destination"])};
    auto& group = groups[key];
    // operator[] has just created a null value for a new key; the first departure turns it into a
    // list.
    if (group.is_null()) group = ordered_json::array();
    group.push_back(departure);
  }
  count = static_cast<std::int64_t>(number);
  return groups;
}

}  // namespace

void to_json(ordered_json& j, const LegacyImportResult& result) {
  j = ordered_json{{"departures", result.departures}, {"coverage", result.coverage}};
}

LegacyImportResult import_legacy_timetable(const fs::path& file, const fs::path& db_path,
                                           std::optional<TimePoint> now) {
  const ordered_json data = read_file(file);
  const Day start = start_day(data);
  const std::int64_t days = day_count(data);
  const std::string source = source_of(data);
  LegacyImportResult result;
  // Grouping also validates each departure, so it has to finish before the first save below.
  const auto groups = grouped_departures(data, result.departures);

  const ordered_json none = ordered_json::array();
  for (std::int64_t offset = 0; offset < days; ++offset) {
    // Adding to sys_days carries over month ends: a start on 30 April with 3 days gives 30 April,
    // 1 May and 2 May.
    const std::string day = iso_day(Day{std::chrono::sys_days{start} + std::chrono::days{offset}});
    for (const auto& [origin, destination] : all_directions()) {
      const auto group = groups.find(RouteDayKey{day, origin, destination});
      save_timetable(day, origin, destination, group == groups.end() ? none : group->second, source,
                     db_path, now);
    }
  }
  // Reached only when every save has returned, so the product equals the number of saves,
  // including those of empty timetables; 7 days in 12 directions give 84.
  result.coverage = days * static_cast<std::int64_t>(all_directions().size());
  return result;
}

}  // namespace faehre
