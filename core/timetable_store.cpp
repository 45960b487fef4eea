#include "core/timetable_store.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "base/errors.h"
#include "core/database.h"
#include "core/sqlite.h"

namespace faehre {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace detail {
// Matches the partial index ix_sailings_pending_departure, which holds only
// sailings not yet marked: rows marked once drop out of it, future days lie
// beyond the range. The `status_code <> 'DEP'` term must stay literal for the
// planner to pick that index.
const char* const PENDING_DEPARTURES_SQL =
    "SELECT id, travel_date, departure_time FROM sailings "
    "WHERE status_code <> 'DEP' AND travel_date <= ?1";
}  // namespace detail

namespace {

// The compared fields in summary order.
enum Field : std::size_t {
  DEPARTURE_TIME,
  ARRIVAL_TIME,
  DURATION_MIN,
  VESSEL_CODE,
  VESSEL_NAME,
  VOYAGE_NUMBER,
  STATUS_CODE,
  STATUS,
  FIELD_COUNT
};

constexpr std::array<const char*, FIELD_COUNT> FIELD_LABELS = {
    "Abfahrt", "Ankunft",     "Dauer",       "Schiffscode",
    "Schiff",  "Fahrtnummer", "Buchbarkeit", "Meldung"};

// A received row reduced to the compared fields, all as texts.
struct NormalizedRow {
  std::array<std::string, FIELD_COUNT> fields;
  std::int64_t duration_min = 0;
};

using Identity = std::pair<bool, std::string>;  // (by voyage number, value)

Identity identity_of(const std::string& voyage_number, const std::string& departure_time) {
  if (!voyage_number.empty()) return {true, voyage_number};
  return {false, departure_time};
}

std::string json_text(const ordered_json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  return it->dump();
}

[[noreturn]] void bad_duration(const std::string& shown) {
  throw InvalidInput("Die Fahrtdauer „" + shown + "“ ist keine ganze Zahl.");
}

std::int64_t whole_minutes(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) bad_duration(text);
  const std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
  std::size_t pos = begin;
  if (text[pos] == '+' || text[pos] == '-') ++pos;
  if (pos == end) bad_duration(text);
  for (std::size_t i = pos; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') bad_duration(text);
  }
  try {
    return std::stoll(text.substr(begin, end - begin));
  } catch (const std::out_of_range&) {
    bad_duration(text);
  }
}

std::int64_t duration_of(const ordered_json& item) {
  const auto it = item.find("duration_min");
  if (it == item.end() || it->is_null()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      bad_duration(it->dump());
    }
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_float()) {
    // A fractional number is cut to its whole part.
    const double value = std::trunc(it->get<double>());
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18) bad_duration(it->dump());
    return static_cast<std::int64_t>(value);
  }
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    return text.empty() ? 0 : whole_minutes(text);
  }
  bad_duration(it->dump());
}

NormalizedRow normalize(const ordered_json& item) {
  if (!item.is_object()) throw InvalidInput("Eine Fahrplanzeile ist kein Datensatz.");
  NormalizedRow row;
  row.fields[DEPARTURE_TIME] = json_text(item, "departure_time");
  row.fields[ARRIVAL_TIME] = json_text(item, "arrival_time");
  row.duration_min = duration_of(item);
  row.fields[DURATION_MIN] = std::to_string(row.duration_min);
  row.fields[VESSEL_CODE] = json_text(item, "vessel_code");
  if (row.fields[VESSEL_CODE].empty()) row.fields[VESSEL_CODE] = json_text(item, "vessel");
  row.fields[VESSEL_NAME] = json_text(item, "vessel_name");
  row.fields[VOYAGE_NUMBER] = json_text(item, "voyage_number");
  row.fields[STATUS_CODE] = json_text(item, "status_code");
  row.fields[STATUS] = json_text(item, "status");
  return row;
}

std::string quoted(const std::string& text) { return "„" + text + "“"; }

std::string change_summary(const std::array<std::string, FIELD_COUNT>& old_fields,
                           const NormalizedRow& row, const std::vector<std::size_t>& changed) {
  std::vector<std::string> parts;
  const auto differs = [&](std::size_t field) {
    return std::find(changed.begin(), changed.end(), field) != changed.end();
  };
  if (differs(STATUS_CODE)) {
    parts.push_back("Kfz-Buchbarkeit von " + quoted(display_status(old_fields[STATUS_CODE])) +
                    " zu " + quoted(display_status(row.fields[STATUS_CODE])));
  } else if (differs(STATUS)) {
    const std::string& old_status = old_fields[STATUS];
    parts.push_back("Anbieter-Meldung von " +
                    quoted(old_status.empty() ? "ohne Angabe" : old_status) + " zu " +
                    quoted(row.fields[STATUS]));
  }
  for (std::size_t field : changed) {
    if (field != STATUS_CODE && field != STATUS) parts.emplace_back(FIELD_LABELS[field]);
  }
  std::string summary = "Geändert: ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) summary += ", ";
    summary += parts[i];
  }
  return summary;
}

struct PreviousSailing {
  std::int64_t id = 0;
  std::array<std::string, FIELD_COUNT> fields;
  std::string last_changed_at;
  std::string change_summary;
};

// The received rows name the stored sailings one to one and in their order,
// each identity once.
bool same_sailings_in_order(const std::vector<PreviousSailing>& previous,
                            const std::vector<NormalizedRow>& rows) {
  if (previous.size() != rows.size() || rows.empty()) return false;
  std::vector<Identity> identities;
  identities.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& f = rows[i].fields;
    Identity identity = identity_of(f[VOYAGE_NUMBER], f[DEPARTURE_TIME]);
    if (identity !=
        identity_of(previous[i].fields[VOYAGE_NUMBER], previous[i].fields[DEPARTURE_TIME])) {
      return false;
    }
    identities.push_back(std::move(identity));
  }
  std::sort(identities.begin(), identities.end());
  return std::adjacent_find(identities.begin(), identities.end()) == identities.end();
}

std::size_t store_timetable(const std::string& travel_date, const std::string& origin,
                            const std::string& destination, const std::vector<NormalizedRow>& rows,
                            const std::string& source, const fs::path& db_path,
                            std::optional<TimePoint> now) {
  const std::string fetched_at = iso_timestamp(now.value_or(std::chrono::system_clock::now()));
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    // The write lock comes first, so a concurrent save of the same day is
    // compared against that save's result, never against a stale read.
    db.begin_immediate();

    db.execute(
        "INSERT INTO sailing_observation_batches (observed_at, travel_date, origin, destination, "
        "result_count, source, legacy_snapshot) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)",
        fetched_at, travel_date, origin, destination, rows.size(), source);
    const std::int64_t batch_id = db.last_insert_rowid();
    auto observe = db.prepare(
        "INSERT INTO sailing_observations (batch_id, observed_at, travel_date, origin, "
        "destination, departure_time, arrival_time, duration_min, vessel_code, vessel_name, "
        "voyage_number, status_code, status, source) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    for (const auto& row : rows) {
      const auto& f = row.fields;
      observe.bind(batch_id, fetched_at, travel_date, origin, destination, f[DEPARTURE_TIME],
                   f[ARRIVAL_TIME], row.duration_min, f[VESSEL_CODE], f[VESSEL_NAME],
                   f[VOYAGE_NUMBER], f[STATUS_CODE], f[STATUS], source);
      observe.execute();
    }

    std::vector<PreviousSailing> previous;
    std::map<Identity, std::size_t> previous_by_identity;
    {
      auto read = db.prepare(
          "SELECT departure_time, arrival_time, duration_min, vessel_code, vessel_name, "
          "voyage_number, status_code, status, last_changed_at, change_summary, id FROM sailings "
          "WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3 ORDER BY id");
      read.bind(travel_date, origin, destination);
      while (read.step()) {
        PreviousSailing old;
        for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
          old.fields[i] = sqlite::value_text(read.column(static_cast<int>(i)));
        }
        old.last_changed_at = sqlite::value_text(read.column(8));
        old.change_summary = sqlite::value_text(read.column(9));
        old.id = sqlite::value_integer(read.column(10));
        // Of two rows with one identity the later read wins.
        previous_by_identity[identity_of(old.fields[VOYAGE_NUMBER], old.fields[DEPARTURE_TIME])] =
            previous.size();
        previous.push_back(std::move(old));
      }
    }
    const bool had_coverage =
        db.query_value(
              "SELECT 1 FROM timetable_coverage WHERE travel_date = ?1 AND origin = ?2 "
              "AND destination = ?3",
              travel_date, origin, destination)
            .has_value();

    // A re-read day mostly lists the same sailings in the same order. Then
    // each stored row is rewritten where it stands: the table ends up as the
    // delete and re-insert would leave it (ids in received order), but the
    // rows keep their ids and the indexes over unchanged keys are not touched.
    const bool in_place = same_sailings_in_order(previous, rows);
    std::optional<sqlite::Statement> insert, update, update_keys;
    if (in_place) {
      update = db.prepare(
          "UPDATE sailings SET arrival_time = ?2, duration_min = ?3, vessel_code = ?4, "
          "vessel_name = ?5, status = ?6, last_changed_at = ?7, change_summary = ?8, "
          "fetched_at = ?9, source = ?10 WHERE id = ?1");
    } else {
      db.execute("DELETE FROM sailings WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3",
                 travel_date, origin, destination);
      insert = db.prepare(
          "INSERT INTO sailings (travel_date, origin, destination, departure_time, arrival_time, "
          "duration_min, vessel_code, vessel_name, voyage_number, status_code, status, "
          "last_changed_at, change_summary, fetched_at, source) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    }
    // Most saves find no change: the statement is made when one is.
    std::optional<sqlite::Statement> change_statement;
    const auto record_change = [&]() -> sqlite::Statement& {
      if (!change_statement) {
        change_statement = db.prepare(
            "INSERT INTO sailing_changes (travel_date, origin, destination, departure_time, "
            "voyage_number, change_type, old_status_code, new_status_code, summary, changed_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
      }
      return *change_statement;
    };

    for (std::size_t position = 0; position < rows.size(); ++position) {
      const auto& row = rows[position];
      const auto& f = row.fields;
      const PreviousSailing* old = nullptr;
      if (in_place) {
        old = &previous[position];
      } else {
        const auto found =
            previous_by_identity.find(identity_of(f[VOYAGE_NUMBER], f[DEPARTURE_TIME]));
        if (found != previous_by_identity.end()) old = &previous[found->second];
      }

      std::vector<std::size_t> changed;
      if (old != nullptr) {
        for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
          if (old->fields[i] != f[i]) changed.push_back(i);
        }
      }
      const bool added = old == nullptr && had_coverage;
      const bool tracked = added || !changed.empty();

      std::string summary;
      if (added) {
        summary = "Neue Fahrt im Fahrplan";
      } else if (!changed.empty()) {
        summary = change_summary(old->fields, row, changed);
      } else if (old != nullptr) {
        summary = old->change_summary;
      }
      std::string last_changed_at;
      if (tracked) {
        last_changed_at = fetched_at;
      } else if (old != nullptr) {
        last_changed_at = old->last_changed_at;
      }

      if (!in_place) {
        insert->bind(travel_date, origin, destination, f[DEPARTURE_TIME], f[ARRIVAL_TIME],
                     row.duration_min, f[VESSEL_CODE], f[VESSEL_NAME], f[VOYAGE_NUMBER],
                     f[STATUS_CODE], f[STATUS], last_changed_at, summary, fetched_at, source);
        insert->execute();
      } else if (old->fields[DEPARTURE_TIME] == f[DEPARTURE_TIME] &&
                 old->fields[VOYAGE_NUMBER] == f[VOYAGE_NUMBER] &&
                 old->fields[STATUS_CODE] == f[STATUS_CODE]) {
        update->bind(old->id, f[ARRIVAL_TIME], row.duration_min, f[VESSEL_CODE], f[VESSEL_NAME],
                     f[STATUS], last_changed_at, summary, fetched_at, source);
        update->execute();
      } else {
        // Indexed columns change: this statement keeps the indexes in step.
        if (!update_keys) {
          update_keys = db.prepare(
              "UPDATE sailings SET departure_time = ?2, arrival_time = ?3, duration_min = ?4, "
              "vessel_code = ?5, vessel_name = ?6, voyage_number = ?7, status_code = ?8, "
              "status = ?9, last_changed_at = ?10, change_summary = ?11, fetched_at = ?12, "
              "source = ?13 WHERE id = ?1");
        }
        update_keys->bind(old->id, f[DEPARTURE_TIME], f[ARRIVAL_TIME], row.duration_min,
                          f[VESSEL_CODE], f[VESSEL_NAME], f[VOYAGE_NUMBER], f[STATUS_CODE],
                          f[STATUS], last_changed_at, summary, fetched_at, source);
        update_keys->execute();
      }

      if (tracked) {
        record_change()
            .bind(travel_date, origin, destination, f[DEPARTURE_TIME], f[VOYAGE_NUMBER],
                  added ? "added" : "changed",
                  old != nullptr ? old->fields[STATUS_CODE] : std::string(), f[STATUS_CODE],
                  summary, fetched_at)
            .execute();
      }
    }

    // A sailing whose identity is gone; every previous row counts, also one
    // that shared its identity with a later one.
    std::map<Identity, bool> received;
    for (const auto& row : rows) {
      received[identity_of(row.fields[VOYAGE_NUMBER], row.fields[DEPARTURE_TIME])] = true;
    }
    for (const auto& old : previous) {
      if (received.contains(identity_of(old.fields[VOYAGE_NUMBER], old.fields[DEPARTURE_TIME]))) {
        continue;
      }
      record_change()
          .bind(travel_date, origin, destination, old.fields[DEPARTURE_TIME],
                old.fields[VOYAGE_NUMBER], "removed", old.fields[STATUS_CODE], "",
                "Fahrt nicht mehr im Fahrplan", fetched_at)
          .execute();
    }

    db.execute(
        "INSERT INTO timetable_coverage (travel_date, origin, destination, fetched_at, "
        "result_count, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT (travel_date, origin, destination) DO UPDATE SET "
        "fetched_at = excluded.fetched_at, result_count = excluded.result_count, "
        "source = excluded.source",
        travel_date, origin, destination, fetched_at, rows.size(), source);
    return rows.size();
  });
}

struct LocalNow {
  std::string today;
  int minutes = 0;
};

LocalNow local_now(TimePoint moment) {
  const time_t t = std::chrono::system_clock::to_time_t(moment);
  struct tm local {};
  localtime_r(&t, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return {day, local.tm_hour * 60 + local.tm_min};
}

std::vector<std::int64_t> departed_ids(sqlite::Connection& db, const LocalNow& now) {
  std::vector<std::int64_t> ids;
  auto read = db.prepare(detail::PENDING_DEPARTURES_SQL);
  read.bind(now.today);
  while (read.step()) {
    const std::string day = sqlite::value_text(read.column(1));
    const bool today = day == now.today;
    // Today's rows are the ones read at every call; their day needs no parsing.
    if (!today && !parse_iso_day(day)) continue;
    bool departed = !today;
    if (today) {
      const auto minutes = clock_minutes(sqlite::value_text(read.column(2)));
      departed = minutes && *minutes <= now.minutes;
    }
    if (departed) ids.push_back(sqlite::value_integer(read.column(0)));
  }
  return ids;
}

int mark_departed(sqlite::Connection& db, TimePoint moment) {
  const LocalNow now = local_now(moment);
  // Most calls find nothing; only then is the write lock worth taking, and
  // the candidates are read again under it.
  if (departed_ids(db, now).empty()) return 0;
  db.begin_immediate();
  const auto ids = departed_ids(db, now);
  const std::string stamp = iso_timestamp(moment);
  auto mark = db.prepare(
      "UPDATE sailings SET status_code = 'DEP', status = 'Abgefahren', last_changed_at = ?1, "
      "change_summary = ?2 WHERE id = ?3");
  for (const std::int64_t id : ids) {
    mark.bind(stamp, DEPARTED_SUMMARY, id);
    mark.execute();
  }
  return static_cast<int>(ids.size());
}

// The hour before the colon read as a number the way SQLite casts a text
// (leading blanks, sign, digits; anything else 0); no colon counts as hour 0.
std::int64_t departure_hour(const std::string& departure_time) {
  const std::size_t colon = departure_time.find(':');
  if (colon == std::string::npos) return 0;
  std::size_t i = departure_time.find_first_not_of(' ');
  if (i == std::string::npos || i >= colon) return 0;
  bool negative = false;
  if (departure_time[i] == '+' || departure_time[i] == '-') negative = departure_time[i++] == '-';
  std::int64_t hour = 0;
  for (; i < colon && departure_time[i] >= '0' && departure_time[i] <= '9'; ++i) {
    hour = std::min<std::int64_t>(hour * 10 + (departure_time[i] - '0'), 1'000'000);
  }
  return negative ? -hour : hour;
}

void sort_by_departure(std::vector<Sailing>& sailings) {
  const auto key = [](const Sailing& s) {
    const std::size_t colon = s.departure_time.find(':');
    const std::string rest = colon == std::string::npos ? "" : s.departure_time.substr(colon);
    return std::make_tuple(departure_hour(s.departure_time), rest, s.departure_time, s.id);
  };
  std::sort(sailings.begin(), sailings.end(),
            [&](const Sailing& a, const Sailing& b) { return key(a) < key(b); });
}

SailingObservation observation_from(const sqlite::Row& r) {
  SailingObservation o;
  o.id = r.integer("id");
  o.batch_id = r.integer("batch_id");
  o.observed_at = r.text("observed_at");
  o.travel_date = r.text("travel_date");
  o.origin = r.text("origin");
  o.destination = r.text("destination");
  o.departure_time = r.text("departure_time");
  o.arrival_time = r.text("arrival_time");
  o.duration_min = r.integer("duration_min");
  o.vessel_code = r.text("vessel_code");
  o.vessel_name = r.text("vessel_name");
  o.voyage_number = r.text("voyage_number");
  o.status_code = r.text("status_code");
  o.status = r.text("status");
  o.source = r.text("source");
  return o;
}

}  // namespace

Sailing sailing_from_row(const sqlite::Row& r) {
  Sailing s;
  s.id = r.integer("id");
  s.travel_date = r.text("travel_date");
  s.origin = r.text("origin");
  s.destination = r.text("destination");
  s.departure_time = r.text("departure_time");
  s.arrival_time = r.text("arrival_time");
  s.duration_min = r.integer("duration_min");
  s.vessel_code = r.text("vessel_code");
  s.vessel_name = r.text("vessel_name");
  s.voyage_number = r.text("voyage_number");
  s.status_code = r.text("status_code");
  s.status = r.text("status");
  s.last_changed_at = r.text("last_changed_at");
  s.change_summary = r.text("change_summary");
  s.fetched_at = r.text("fetched_at");
  s.source = r.text("source");
  return s;
}

void to_json(ordered_json& j, const Sailing& s) {
  j = ordered_json::object();
  visit_sailing_fields(s, [&](const char* key, const auto& value) { j[key] = value; });
}

void to_json(ordered_json& j, const SailingChange& c) {
  j = ordered_json{{"id", c.id},
                   {"travel_date", c.travel_date},
                   {"origin", c.origin},
                   {"destination", c.destination},
                   {"departure_time", c.departure_time},
                   {"voyage_number", c.voyage_number},
                   {"change_type", c.change_type},
                   {"old_status_code", c.old_status_code},
                   {"new_status_code", c.new_status_code},
                   {"summary", c.summary},
                   {"changed_at", c.changed_at}};
}

void to_json(ordered_json& j, const TimetableCoverage& c) {
  j = ordered_json{{"travel_date", c.travel_date},   {"origin", c.origin},
                   {"destination", c.destination},   {"fetched_at", c.fetched_at},
                   {"result_count", c.result_count}, {"source", c.source}};
}

void to_json(ordered_json& j, const SailingObservation& o) {
  j = ordered_json{{"id", o.id},
                   {"batch_id", o.batch_id},
                   {"observed_at", o.observed_at},
                   {"travel_date", o.travel_date},
                   {"origin", o.origin},
                   {"destination", o.destination},
                   {"departure_time", o.departure_time},
                   {"arrival_time", o.arrival_time},
                   {"duration_min", o.duration_min},
                   {"vessel_code", o.vessel_code},
                   {"vessel_name", o.vessel_name},
                   {"voyage_number", o.voyage_number},
                   {"status_code", o.status_code},
                   {"status", o.status},
                   {"source", o.source}};
}

void to_json(ordered_json& j, const ObservationBatch& b) {
  j = ordered_json{{"id", b.id},
                   {"observed_at", b.observed_at},
                   {"travel_date", b.travel_date},
                   {"origin", b.origin},
                   {"destination", b.destination},
                   {"result_count", b.result_count},
                   {"source", b.source},
                   {"legacy_snapshot", b.legacy_snapshot},
                   {"rows", b.rows}};
}

std::size_t save_timetable(const std::string& travel_date, const std::string& origin,
                           const std::string& destination, const ordered_json& rows,
                           const std::string& source, const fs::path& db_path,
                           std::optional<TimePoint> now) {
  if (!rows.is_array()) throw InvalidInput("Die Fahrplanzeilen sind keine Liste.");
  // Everything is read before the file is touched: a bad duration writes nothing.
  std::vector<NormalizedRow> normalized;
  normalized.reserve(rows.size());
  for (const auto& item : rows) normalized.push_back(normalize(item));
  return store_timetable(travel_date, origin, destination, normalized, source, db_path, now);
}

std::size_t save_timetable(const std::string& travel_date, const std::string& origin,
                           const std::string& destination,
                           const std::vector<GatewayTimetableRow>& rows, const std::string& source,
                           const fs::path& db_path, std::optional<TimePoint> now) {
  // The typed row has no "vessel" fallback and a whole-number duration.
  std::vector<NormalizedRow> normalized;
  normalized.reserve(rows.size());
  for (const auto& row : rows) {
    NormalizedRow& n = normalized.emplace_back();
    n.fields[DEPARTURE_TIME] = row.departure_time;
    n.fields[ARRIVAL_TIME] = row.arrival_time;
    n.duration_min = row.duration_min;
    n.fields[DURATION_MIN] = std::to_string(row.duration_min);
    n.fields[VESSEL_CODE] = row.vessel_code;
    n.fields[VESSEL_NAME] = row.vessel_name;
    n.fields[VOYAGE_NUMBER] = row.voyage_number;
    n.fields[STATUS_CODE] = row.status_code;
    n.fields[STATUS] = row.status;
  }
  return store_timetable(travel_date, origin, destination, normalized, source, db_path, now);
}

int mark_departed_sailings(const fs::path& db_path, std::optional<TimePoint> current_time) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return mark_departed(db, current_time.value_or(std::chrono::system_clock::now()));
  });
}

namespace {

constexpr const char* ROUTE_DAY_SAILINGS_SQL =
    "SELECT id, travel_date, origin, destination, departure_time, arrival_time, "
    "duration_min, vessel_code, vessel_name, voyage_number, status_code, status, "
    "last_changed_at, change_summary, fetched_at, source FROM sailings "
    "WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3";

std::string take_text(sqlite::Value value) {
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  return sqlite::value_text(value);
}

// The columns of ROUTE_DAY_SAILINGS_SQL by position: a listing of many route
// days reads thousands of rows, and a by-name row per sailing cost more than
// the read itself.
std::vector<Sailing> read_route_day(sqlite::Statement& read, const std::string& travel_date,
                                    const std::string& origin, const std::string& destination) {
  read.bind(travel_date, origin, destination);
  std::vector<Sailing> sailings;
  while (read.step()) {
    Sailing s;
    s.id = sqlite::value_integer(read.column(0));
    s.travel_date = take_text(read.column(1));
    s.origin = take_text(read.column(2));
    s.destination = take_text(read.column(3));
    s.departure_time = take_text(read.column(4));
    s.arrival_time = take_text(read.column(5));
    s.duration_min = sqlite::value_integer(read.column(6));
    s.vessel_code = take_text(read.column(7));
    s.vessel_name = take_text(read.column(8));
    s.voyage_number = take_text(read.column(9));
    s.status_code = take_text(read.column(10));
    s.status = take_text(read.column(11));
    s.last_changed_at = take_text(read.column(12));
    s.change_summary = take_text(read.column(13));
    s.fetched_at = take_text(read.column(14));
    s.source = take_text(read.column(15));
    sailings.push_back(std::move(s));
  }
  sort_by_departure(sailings);
  return sailings;
}

}  // namespace

std::vector<Sailing> get_sailings(const std::string& travel_date, const std::string& origin,
                                  const std::string& destination, const fs::path& db_path,
                                  std::optional<TimePoint> current_time) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    mark_departed(db, current_time.value_or(std::chrono::system_clock::now()));
    auto read = db.prepare(ROUTE_DAY_SAILINGS_SQL);
    return read_route_day(read, travel_date, origin, destination);
  });
}

std::vector<std::vector<Sailing>> get_sailings_of_route_days(
    const std::vector<RouteDayQuery>& route_days, const fs::path& db_path,
    std::optional<TimePoint> current_time) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    mark_departed(db, current_time.value_or(std::chrono::system_clock::now()));
    auto read = db.prepare(ROUTE_DAY_SAILINGS_SQL);
    std::vector<std::vector<Sailing>> result;
    result.reserve(route_days.size());
    for (const auto& day : route_days) {
      result.push_back(read_route_day(read, day.travel_date, day.origin, day.destination));
    }
    return result;
  });
}

std::vector<SailingChange> get_sailing_changes(std::optional<int> limit, const fs::path& db_path) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    // -1 is SQLite's "no limit".
    const std::int64_t rows = limit ? std::max(1, *limit) : -1;
    std::vector<SailingChange> changes;
    for (const auto& r :
         db.query("SELECT id, travel_date, origin, destination, departure_time, voyage_number, "
                  "change_type, old_status_code, new_status_code, summary, changed_at "
                  "FROM sailing_changes ORDER BY changed_at DESC, id DESC LIMIT ?1",
                  rows)) {
      SailingChange c;
      c.id = r.integer("id");
      c.travel_date = r.text("travel_date");
      c.origin = r.text("origin");
      c.destination = r.text("destination");
      c.departure_time = r.text("departure_time");
      c.voyage_number = r.text("voyage_number");
      c.change_type = r.text("change_type");
      c.old_status_code = r.text("old_status_code");
      c.new_status_code = r.text("new_status_code");
      c.summary = r.text("summary");
      c.changed_at = r.text("changed_at");
      changes.push_back(std::move(c));
    }
    return changes;
  });
}

bool has_coverage(const std::string& travel_date, const std::string& origin,
                  const std::string& destination, const fs::path& db_path) {
  return coverage_info(travel_date, origin, destination, db_path).has_value();
}

std::optional<TimetableCoverage> coverage_info(const std::string& travel_date,
                                               const std::string& origin,
                                               const std::string& destination,
                                               const fs::path& db_path) {
  return with_connection(db_path, [&](sqlite::Connection& db) -> std::optional<TimetableCoverage> {
    initialize_database(db);
    const auto r = db.query_one(
        "SELECT travel_date, origin, destination, fetched_at, result_count, source "
        "FROM timetable_coverage WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3",
        travel_date, origin, destination);
    if (!r) return std::nullopt;
    return TimetableCoverage{r->text("travel_date"),     r->text("origin"),
                             r->text("destination"),     r->text("fetched_at"),
                             r->integer("result_count"), r->text("source")};
  });
}

bool coverage_is_fresh(const std::string& travel_date, const std::string& origin,
                       const std::string& destination, double max_age_hours,
                       const fs::path& db_path, std::optional<TimePoint> current_time) {
  const auto coverage = coverage_info(travel_date, origin, destination, db_path);
  if (!coverage) return false;
  const auto fetched = parse_iso_timestamp(coverage->fetched_at);
  if (!fetched) return false;
  const auto now = current_time.value_or(std::chrono::system_clock::now());
  const std::chrono::duration<double, std::ratio<3600>> age = now - fetched->moment;
  return age.count() <= std::max(0.0, max_age_hours);
}

std::vector<ObservationBatch> sailing_observation_timeline(
    const std::vector<std::string>& travel_dates, const fs::path& db_path) {
  std::vector<std::string> days;
  for (const auto& text : travel_dates) {
    std::string day = text.substr(0, 10);
    if (!day.empty() && std::find(days.begin(), days.end(), day) == days.end()) {
      days.push_back(std::move(day));
    }
  }
  if (days.empty()) return {};

  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    // Only placeholders are spliced in; the days themselves are bound.
    std::string placeholders;
    std::vector<sqlite::Value> values;
    for (std::size_t i = 0; i < days.size(); ++i) {
      placeholders += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
      values.emplace_back(days[i]);
    }
    auto batches = db.prepare(
        "SELECT id, observed_at, travel_date, origin, destination, result_count, source, "
        "legacy_snapshot FROM sailing_observation_batches WHERE travel_date IN (" +
        placeholders + ") ORDER BY observed_at, id");
    batches.bind_values(values);
    auto observations = db.prepare(
        "SELECT id, batch_id, observed_at, travel_date, origin, destination, departure_time, "
        "arrival_time, duration_min, vessel_code, vessel_name, voyage_number, status_code, "
        "status, source FROM sailing_observations WHERE batch_id = ?1 "
        "ORDER BY departure_time, id");
    std::vector<ObservationBatch> timeline;
    for (const auto& r : batches.all()) {
      ObservationBatch b;
      b.id = r.integer("id");
      b.observed_at = r.text("observed_at");
      b.travel_date = r.text("travel_date");
      b.origin = r.text("origin");
      b.destination = r.text("destination");
      b.result_count = r.integer("result_count");
      b.source = r.text("source");
      b.legacy_snapshot = r.integer("legacy_snapshot");
      observations.bind(b.id);
      for (const auto& o : observations.all()) b.rows.push_back(observation_from(o));
      timeline.push_back(std::move(b));
    }
    return timeline;
  });
}

std::vector<ObservationBatch> sailing_observation_timeline(const std::vector<Day>& travel_dates,
                                                           const fs::path& db_path) {
  std::vector<std::string> days;
  days.reserve(travel_dates.size());
  for (const auto& day : travel_dates) days.push_back(iso_day(day));
  return sailing_observation_timeline(days, db_path);
}

}  // namespace faehre
