/*
 * Answers two read requests on the timetable database: a filtered list of sailings and one summary
 * per stored route day. Each request first has departed sailings marked, then collects its filters
 * in a Where, splices the resulting condition text into a fixed SELECT, and binds the collected
 * values in the same order. The SQL text and the value list therefore have to grow together, since
 * placeholder numbers are positions in that list. Rows are turned into result structs inside the
 * with_connection callback, and the summaries do their counting in SQL.
 */
#include "scan/timetable_queries.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/database.h"
#include "core/sqlite.h"
#include "core/text.h"

namespace faehre {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Conditions joined by AND; only placeholders enter the SQL, values are bound.
class Where {
 public:
  // Stores the value first, so that values_.size() is already its 1-based placeholder number.
  // Every '?' of the condition gets that same number, so one value can serve several comparisons:
  // as second filter, "a LIKE ? OR b LIKE ?" becomes "a LIKE ?2 OR b LIKE ?2".
  void add(std::string_view condition, std::string value) {
    values_.emplace_back(std::move(value));
    sql_ += sql_.empty() ? " WHERE " : " AND ";
    std::string numbered(condition);
    const std::string placeholder = "?" + std::to_string(values_.size());
    // The search resumes behind the inserted placeholder, because that text starts with '?' itself
    // and would otherwise be found again without end.
    for (std::size_t at = numbered.find('?'); at != std::string::npos;
         at = numbered.find('?', at + placeholder.size())) {
      numbered.replace(at, 1, placeholder);
    }
    sql_ += numbered;
  }
  // For conditions without a value. The text enters the SQL unchanged, so it must be fixed text
  // and hold no '?', which would not be numbered here.
  void add_literal(std::string_view condition) {
    sql_ += sql_.empty() ? " WHERE " : " AND ";
    sql_ += condition;
  }
  void add_if(std::string_view condition, const std::string& value) {
    if (!value.empty()) add(condition, value);
  }

  const std::string& sql() const { return sql_; }
  // Writable so that a caller can append values after the conditions; the matching placeholder
  // must then use the new size of the list.
  std::vector<sqlite::Value>& values() { return values_; }

 private:
  std::string sql_;
  std::vector<sqlite::Value> values_;
};

// The filter text as a LIKE pattern between two wildcards, its own
// wildcards and the escape character taken literally.
std::string contains_pattern(std::string_view text) {
  // The text 50%_a becomes %50\%\_a%. The pattern only works in a LIKE that names the backslash as
  // its ESCAPE character.
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

// Minutes of the day as H:MM; the minutes part stays within 0..59 also for
// odd stored times that yield a negative value.
std::string clock_text(std::int64_t minutes) {
  std::int64_t hours = minutes / 60;
  std::int64_t rest = minutes % 60;
  // C++ division rounds toward zero, so -5 gives 0 hours and a rest of -5; the correction turns
  // this into -1:55. Ordinary values pass untouched, 605 becoming 10:05.
  if (rest < 0) {
    rest += 60;
    --hours;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(hours),
                static_cast<long long>(rest));
  return buffer;
}

// Minutes of the day by SQLite's own number conversion (non-numbers read
// as 0); NULL for a time without colon.
constexpr const char* DEPARTURE_MINUTES =
    "CASE WHEN instr(s.departure_time, ':') > 0 THEN "
    "CAST(substr(s.departure_time, 1, instr(s.departure_time, ':') - 1) AS INTEGER) * 60 + "
    "CAST(substr(s.departure_time, instr(s.departure_time, ':') + 1) AS INTEGER) END";

// A status text counts as a further message unless both code and text are
// among the usual ones; empty texts carry nothing to show.
constexpr const char* FURTHER_MESSAGE =
    "CASE WHEN s.status <> '' AND (s.status_code NOT IN ('OK', 'DEP30', 'OVB', 'DEP') OR "
    "s.status NOT IN ('Fährt / auswählbar', 'Keine weiteren Kfz-Reservierungen', "
    "'Kfz ausgebucht', 'Abgefahren')) THEN s.status END";

}  // namespace

void to_json(ordered_json& j, const RouteDaySummary& s) {
  j = ordered_json{{"travel_date", s.travel_date},
                   {"origin", s.origin},
                   {"destination", s.destination},
                   {"fetched_at", s.fetched_at},
                   {"source", s.source},
                   {"total", s.total},
                   {"first_departure", s.first_departure},
                   {"last_departure", s.last_departure},
                   {"bookable", s.bookable},
                   {"unavailable", s.unavailable},
                   {"departed", s.departed},
                   {"changed", s.changed},
                   {"messages", nullptr}};
  // The key was set to null above so that it is present, in last place, even without messages.
  if (s.messages) j["messages"] = *s.messages;
}

std::vector<Sailing> query_sailings(const SailingQuery& query, const fs::path& db_path,
                                    std::optional<TimePoint> current_time) {
  // Has to run before the SELECT, so that a filter on status_code and the returned rows see the
  // marked state.
  mark_departed_sailings(db_path, current_time);
  Where where;
  where.add_if("travel_date >= ?", query.date_from);
  where.add_if("travel_date <= ?", query.date_to);
  where.add_if("origin = ?", query.origin);
  where.add_if("destination = ?", query.destination);
  where.add_if("status_code = ?", query.status_code);
  // Trimmed before the test, so a text of blanks alone filters nothing instead of searching for
  // blanks.
  const std::string text = trim(query.text);
  if (!text.empty()) {
    where.add(
        "(vessel_name LIKE ? ESCAPE '\\' OR voyage_number LIKE ? ESCAPE '\\' OR "
        "status LIKE ? ESCAPE '\\' OR source LIKE ? ESCAPE '\\')",
        contains_pattern(text));
  }
  if (query.changes_only) where.add_literal("last_changed_at <> ''");

  // The id as last sort key fixes the order of sailings that share day, direction and departure
  // time.
  std::string sql =
      "SELECT id, travel_date, origin, destination, departure_time, arrival_time, duration_min, "
      "vessel_code, vessel_name, voyage_number, status_code, status, last_changed_at, "
      "change_summary, fetched_at, source FROM sailings" +
      where.sql() + " ORDER BY travel_date, origin, destination, departure_time, id";
  // A limit of 0 or less is raised to 1, since SQLite reads a negative LIMIT as no limit. The
  // value is appended after all filters, so its number is the current size of the list: with two
  // filters it is ?3.
  if (query.limit) {
    where.values().emplace_back(static_cast<std::int64_t>(std::max(1, *query.limit)));
    sql += " LIMIT ?" + std::to_string(where.values().size());
  }

  return with_connection(db_path, [&](sqlite::Connection& db) {
    auto read = db.prepare(sql);
    read.bind_values(where.values());
    std::vector<Sailing> sailings;
    for (const auto& row : read.all()) sailings.push_back(sailing_from_row(row));
    return sailings;
  });
}

std::vector<RouteDaySummary> daily_route_summaries(const RouteDayFilter& filter,
                                                   const fs::path& db_path,
                                                   std::optional<TimePoint> current_time) {
  mark_departed_sailings(db_path, current_time);
  // These filters name only columns of the coverage table. A condition on a sailings column would
  // drop the route days without sailings that the LEFT JOIN keeps.
  Where where;
  where.add_if("c.travel_date >= ?", filter.date_from);
  where.add_if("c.travel_date <= ?", filter.date_to);
  where.add_if("c.origin = ?", filter.origin);
  where.add_if("c.destination = ?", filter.destination);

  const std::string minutes = DEPARTURE_MINUTES;
  // For a route day without sailings the join yields one row of NULLs: COUNT(s.id) makes that 0
  // where COUNT(*) would say 1, and COALESCE turns the NULL sums into 0. The comparisons inside
  // SUM yield 1 or 0, so each sum is a count. First and last departure are compared in minutes,
  // which puts 9:30 (570) before 10:05 (605); as text the order would be reversed.
  const std::string sql =
      "SELECT c.travel_date, c.origin, c.destination, c.fetched_at, c.source, "
      "COUNT(s.id) AS total, MIN(" +
      minutes + ") AS first_minutes, MAX(" + minutes +
      ") AS last_minutes, "
      "COALESCE(SUM(s.status_code = 'OK'), 0) AS bookable, "
      "COALESCE(SUM(s.status_code IN ('DEP30', 'OVB')), 0) AS unavailable, "
      "COALESCE(SUM(s.status_code = 'DEP'), 0) AS departed, "
      "COALESCE(SUM(s.last_changed_at <> ''), 0) AS changed, "
      "GROUP_CONCAT(DISTINCT " +
      FURTHER_MESSAGE +
      ") AS messages "
      "FROM timetable_coverage c LEFT JOIN sailings s ON s.travel_date = c.travel_date "
      "AND s.origin = c.origin AND s.destination = c.destination" +
      where.sql() +
      " GROUP BY c.travel_date, c.origin, c.destination "
      "ORDER BY c.travel_date, c.origin, c.destination";

  return with_connection(db_path, [&](sqlite::Connection& db) {
    auto read = db.prepare(sql);
    read.bind_values(where.values());
    std::vector<RouteDaySummary> summaries;
    for (const auto& r : read.all()) {
      RouteDaySummary s;
      s.travel_date = r.text("travel_date");
      s.origin = r.text("origin");
      s.destination = r.text("destination");
      s.fetched_at = r.text("fetched_at");
      s.source = r.text("source");
      s.total = r.integer("total");
      // NULL means that no sailing of the day has a time with a colon. The test keeps the text
      // empty in that case, so it cannot be mistaken for a departure at 0:00.
      if (!r.is_null("first_minutes")) s.first_departure = clock_text(r.integer("first_minutes"));
      if (!r.is_null("last_minutes")) s.last_departure = clock_text(r.integer("last_minutes"));
      s.bookable = r.integer("bookable");
      s.unavailable = r.integer("unavailable");
      s.departed = r.integer("departed");
      s.changed = r.integer("changed");
      // GROUP_CONCAT skips NULLs and returns NULL when nothing is left, which becomes an unset
      // optional here.
      s.messages = r.optional_text("messages");
      summaries.push_back(std::move(s));
    }
    return summaries;
  });
}

}  // namespace faehre
