/*
 * Brings a received timetable for one route and day into SQLite and reads sailings, changes,
 * coverage and observations back. Both save overloads reduce their rows to the same
 * ReceivedSailing form; store_timetable then logs what was received, renews the coverage, has
 * plan_timetable compare the rows with the stored ones, and writes sailings and changes from that
 * plan. Received rows, stored rows and plan refer to one another by index, so none may be
 * reordered in between. The sailing getters first mark what has departed, so reading can also
 * write. Database work runs inside with_connection and starts with initialize_database.
 */
#include "core/timetable_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/errors.h"
#include "core/database.h"
#include "core/sqlite.h"
#include "core/timetable_store_plan.h"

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

// A missing key and a null both give an empty text, so later code need not tell them apart.
// Strings are taken as they are and whole numbers in decimal; other kinds keep their JSON
// spelling, so true becomes "true" and 7.5 becomes "7.5".
std::string json_text(const ordered_json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  return it->dump();
}

// Being noreturn, it can stand as the last statement of whole_minutes and duration_of without a
// return value after it.
[[noreturn]] void bad_duration(const std::string& shown) {
  throw InvalidInput("Die Fahrtdauer „" + shown + "“ ist keine ganze Zahl.");
}

// Accepts outer blanks, tabs and line ends, one sign directly before the digits, and nothing else:
// " +90\n" gives 90 and "-5" gives -5, while "90.0", "- 5" and "90 min" throw InvalidInput.
std::int64_t whole_minutes(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) bad_duration(text);
  const std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
  std::size_t pos = begin;
  if (text[pos] == '+' || text[pos] == '-') ++pos;
  // A lone sign has to stop here: std::stoll would answer it with invalid_argument, which the
  // catch below does not handle.
  if (pos == end) bad_duration(text);
  // std::stoll stops at the first character it cannot use and would read "90 min" as 90, so every
  // character after the sign is checked first.
  for (std::size_t i = pos; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') bad_duration(text);
  }
  try {
    // The substring starts at begin, not pos, so the sign goes into the conversion.
    return std::stoll(text.substr(begin, end - begin));
  } catch (const std::out_of_range&) {
    // Digits that do not fit 64 bits end in the same InvalidInput as other malformed text instead
    // of a standard library exception.
    bad_duration(text);
  }
}

// An absent, null or empty duration counts as 0 and a boolean as 1 or 0. Arrays and objects fall
// through to the error at the end.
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
    // Casting a double outside the target's range is undefined behaviour, so infinity, NaN and
    // large values are refused first. The bound of 9.0e18 lies a little below the 64-bit maximum
    // of about 9.22e18. Truncation goes towards zero: 89.9 becomes 89 and -0.5 becomes 0.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18) bad_duration(it->dump());
    return static_cast<std::int64_t>(value);
  }
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    // Only a text of length zero means 0; one made of blanks goes to whole_minutes and is refused
    // there.
    return text.empty() ? 0 : whole_minutes(text);
  }
  bad_duration(it->dump());
}

// Gives one JSON row the form that is compared and stored. Throws InvalidInput for a row that is
// not an object or has an unusable duration; missing texts become empty ones.
ReceivedSailing normalize(const ordered_json& item) {
  if (!item.is_object()) throw InvalidInput("Eine Fahrplanzeile ist kein Datensatz.");
  ReceivedSailing row;
  row.fields[DEPARTURE_TIME] = json_text(item, "departure_time");
  row.fields[ARRIVAL_TIME] = json_text(item, "arrival_time");
  row.duration_min = duration_of(item);
  // The duration is kept twice: as a number for binding and as text for the field comparison. The
  // text is made from the parsed number, so 90, " 90 " and 90.7 all compare as "90".
  row.fields[DURATION_MIN] = std::to_string(row.duration_min);
  row.fields[VESSEL_CODE] = json_text(item, "vessel_code");
  // The fallback key also applies when vessel_code is present but null or empty.
  if (row.fields[VESSEL_CODE].empty()) row.fields[VESSEL_CODE] = json_text(item, "vessel");
  row.fields[VESSEL_NAME] = json_text(item, "vessel_name");
  row.fields[VOYAGE_NUMBER] = json_text(item, "voyage_number");
  row.fields[STATUS_CODE] = json_text(item, "status_code");
  row.fields[STATUS] = json_text(item, "status");
  return row;
}

// Takes the value by value so that a text can be moved out instead of copied; other kinds are
// converted by value_text.
std::string take_text(sqlite::Value value) {
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  return sqlite::value_text(value);
}

// The whole plan of one save runs under the write lock taken before the read,
// so a concurrent save of the same day is compared against that save's result.
std::vector<StoredSailing> read_stored_sailings(sqlite::Connection& db,
                                                const std::string& travel_date,
                                                const std::string& origin,
                                                const std::string& destination) {
  // The first columns must stand in the order of the field index constants, because the loop below
  // puts column i into fields[i]. ORDER BY id gives the plan the stored rows in a fixed order,
  // whatever index SQLite reads them through.
  auto read = db.prepare(
      "SELECT departure_time, arrival_time, duration_min, vessel_code, vessel_name, "
      "voyage_number, status_code, status, last_changed_at, change_summary, id FROM sailings "
      "WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3 ORDER BY id");
  read.bind(travel_date, origin, destination);
  std::vector<StoredSailing> previous;
  while (read.step()) {
    StoredSailing& old = previous.emplace_back();
    for (std::size_t i = 0; i < COMPARED_FIELD_COUNT; ++i) {
      old.fields[i] = take_text(read.column(static_cast<int>(i)));
    }
    // These three follow the compared fields at fixed positions. Another compared field moves
    // them, so the SELECT list and these numbers have to change together.
    old.last_changed_at = take_text(read.column(8));
    old.change_summary = take_text(read.column(9));
    old.id = sqlite::value_integer(read.column(10));
  }
  return previous;
}

// Writes the coverage of this save and tells whether there was one before.
bool write_coverage(sqlite::Connection& db, const std::string& travel_date,
                    const std::string& origin, const std::string& destination,
                    const std::string& fetched_at, std::size_t result_count,
                    const std::string& source) {
  // Tries the update first and inserts only when no row matched, which also yields the return
  // value. A result of zero sailings is written like any other, so a day without sailings still
  // counts as covered.
  if (db.execute("UPDATE timetable_coverage SET fetched_at = ?4, result_count = ?5, source = ?6 "
                 "WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3",
                 travel_date, origin, destination, fetched_at, result_count, source) > 0) {
    return true;
  }
  db.execute(
      "INSERT INTO timetable_coverage (travel_date, origin, destination, fetched_at, "
      "result_count, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      travel_date, origin, destination, fetched_at, result_count, source);
  return false;
}

// What the rows of one save have in common. The members are references, so the scope must not
// outlive the strings it was built from, including the fetched_at local in store_timetable.
struct SaveScope {
  const std::string& travel_date;
  const std::string& origin;
  const std::string& destination;
  const std::string& fetched_at;
  const std::string& source;
};

// Appends one batch for each save, whether or not anything differs from the last one, and one
// observation for each received row. Nothing here updates earlier batches.
void write_observations(sqlite::Connection& db, const SaveScope& at,
                        const std::vector<ReceivedSailing>& received) {
  db.execute(
      "INSERT INTO sailing_observation_batches (observed_at, travel_date, origin, destination, "
      "result_count, source, legacy_snapshot) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)",
      at.fetched_at, at.travel_date, at.origin, at.destination, received.size(), at.source);
  // An empty answer still leaves its batch with a result_count of 0, which records that the day
  // was fetched and held no sailings.
  if (received.empty()) return;
  // Has to be read before the next insert on this connection: each observation row written below
  // moves last_insert_rowid on.
  const std::int64_t batch_id = db.last_insert_rowid();
  auto observe = db.prepare(
      "INSERT INTO sailing_observations (batch_id, observed_at, travel_date, origin, "
      "destination, departure_time, arrival_time, duration_min, vessel_code, vessel_name, "
      "voyage_number, status_code, status, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  for (const auto& row : received) {
    const auto& f = row.fields;
    // The duration is bound from the number, not from its text twin in fields, as in the sailings
    // statements.
    observe.bind(batch_id, at.fetched_at, at.travel_date, at.origin, at.destination,
                 f[DEPARTURE_TIME], f[ARRIVAL_TIME], row.duration_min, f[VESSEL_CODE],
                 f[VESSEL_NAME], f[VOYAGE_NUMBER], f[STATUS_CODE], f[STATUS], at.source);
    observe.execute();
  }
}

// Carries out the plan on the sailings table. plan.rows[i] belongs to received[i], and the three
// update cases use row.previous as an index into previous to find the stored id.
void write_sailings(sqlite::Connection& db, const SaveScope& at, const TimetablePlan& plan,
                    const std::vector<StoredSailing>& previous,
                    const std::vector<ReceivedSailing>& received) {
  // Statements are made when a row needs them: most saves change nothing.
  std::optional<sqlite::Statement> insert, update, update_status, update_keys;
  // After this DELETE the ids in previous no longer exist, so a rewrite plan has to carry Insert
  // for its rows; an update by id would silently match nothing. The texts in previous stay usable
  // because they were read into memory beforehand.
  if (plan.rewrite) {
    db.execute("DELETE FROM sailings WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3",
               at.travel_date, at.origin, at.destination);
  } else {
    // Every stored row is one of the received ones: one statement gives all of
    // them the new fetch; the changed ones get their fields after it.
    db.execute(
        "UPDATE sailings SET fetched_at = ?4, source = ?5 "
        "WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3",
        at.travel_date, at.origin, at.destination, at.fetched_at, at.source);
  }
  for (std::size_t position = 0; position < received.size(); ++position) {
    const PlannedRow& row = plan.rows[position];
    const ReceivedSailing& now = received[position];
    const auto& f = now.fields;
    const std::string& summary = planned_summary(row, previous);
    const std::string& last_changed_at = planned_last_changed_at(row, previous, at.fetched_at);
    switch (row.write) {
      // Nothing is left to do: the statement for the whole route day has already renewed
      // fetched_at and source. For the same reason the updates below do not set those two columns.
      case RowWrite::Refresh:
        break;
      case RowWrite::Insert:
        if (!insert) {
          insert = db.prepare(
              "INSERT INTO sailings (travel_date, origin, destination, departure_time, "
              "arrival_time, duration_min, vessel_code, vessel_name, voyage_number, status_code, "
              "status, last_changed_at, change_summary, fetched_at, source) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
        }
        insert->bind(at.travel_date, at.origin, at.destination, f[DEPARTURE_TIME], f[ARRIVAL_TIME],
                     now.duration_min, f[VESSEL_CODE], f[VESSEL_NAME], f[VOYAGE_NUMBER],
                     f[STATUS_CODE], f[STATUS], last_changed_at, summary, at.fetched_at, at.source);
        insert->execute();
        break;
      // Sets neither departure_time, voyage_number nor status_code. The plan may choose this only
      // when those three are unchanged, otherwise the new value would not reach the table.
      case RowWrite::Update:
        // Leaves the indexed columns alone, so no index is touched.
        if (!update) {
          update = db.prepare(
              "UPDATE sailings SET arrival_time = ?2, duration_min = ?3, vessel_code = ?4, "
              "vessel_name = ?5, status = ?6, last_changed_at = ?7, change_summary = ?8 "
              "WHERE id = ?1");
        }
        update->bind(previous[row.previous].id, f[ARRIVAL_TIME], now.duration_min, f[VESSEL_CODE],
                     f[VESSEL_NAME], f[STATUS], last_changed_at, summary);
        update->execute();
        break;
      // Like Update, but with the status code. A changed departure time or voyage number would
      // still be left out here and needs UpdateKeys.
      case RowWrite::UpdateStatus:
        // SQLite rewrites the entries of every index holding a column that is
        // set, changed or not: only the index of open sailings holds this one.
        if (!update_status) {
          update_status = db.prepare(
              "UPDATE sailings SET arrival_time = ?2, duration_min = ?3, vessel_code = ?4, "
              "vessel_name = ?5, status_code = ?6, status = ?7, last_changed_at = ?8, "
              "change_summary = ?9 WHERE id = ?1");
        }
        update_status->bind(previous[row.previous].id, f[ARRIVAL_TIME], now.duration_min,
                            f[VESSEL_CODE], f[VESSEL_NAME], f[STATUS_CODE], f[STATUS],
                            last_changed_at, summary);
        update_status->execute();
        break;
      // The widest update, setting all eight compared fields. The row keeps its id, unlike in a
      // rewrite, where rows are deleted and inserted anew.
      case RowWrite::UpdateKeys:
        if (!update_keys) {
          update_keys = db.prepare(
              "UPDATE sailings SET departure_time = ?2, arrival_time = ?3, duration_min = ?4, "
              "vessel_code = ?5, vessel_name = ?6, voyage_number = ?7, status_code = ?8, "
              "status = ?9, last_changed_at = ?10, change_summary = ?11 WHERE id = ?1");
        }
        update_keys->bind(previous[row.previous].id, f[DEPARTURE_TIME], f[ARRIVAL_TIME],
                          now.duration_min, f[VESSEL_CODE], f[VESSEL_NAME], f[VOYAGE_NUMBER],
                          f[STATUS_CODE], f[STATUS], last_changed_at, summary);
        update_keys->execute();
        break;
    }
  }
}

// Appends the change history of one save: added and changed sailings are described from the
// received rows, removed ones from the stored rows. All entries carry the same fetched_at.
void write_changes(sqlite::Connection& db, const SaveScope& at, const TimetablePlan& plan,
                   const std::vector<StoredSailing>& previous,
                   const std::vector<ReceivedSailing>& received) {
  std::optional<sqlite::Statement> record;
  // Prepares the insert on first use and then hands back the same statement, so a save without
  // changes prepares none.
  const auto change = [&]() -> sqlite::Statement& {
    if (!record) {
      record = db.prepare(
          "INSERT INTO sailing_changes (travel_date, origin, destination, departure_time, "
          "voyage_number, change_type, old_status_code, new_status_code, summary, changed_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    }
    return *record;
  };
  // A named string lets the conditional below choose between two existing strings without a copy.
  // It fills the side that has no status: the old one of an added sailing and the new one of a
  // removed one.
  static const std::string NO_STATUS;
  for (std::size_t position = 0; position < received.size(); ++position) {
    const PlannedRow& row = plan.rows[position];
    if (row.change == ChangeKind::None) continue;
    const auto& f = received[position].fields;
    // An added row has no stored counterpart, so previous[row.previous] may be read only when this
    // is false.
    const bool added = row.change == ChangeKind::Added;
    change()
        .bind(at.travel_date, at.origin, at.destination, f[DEPARTURE_TIME], f[VOYAGE_NUMBER],
              added ? "added" : "changed",
              added ? NO_STATUS : previous[row.previous].fields[STATUS_CODE], f[STATUS_CODE],
              row.summary, at.fetched_at)
        .execute();
  }
  // Removed sailings have no received row to loop over; the plan lists them as indexes into
  // previous, where their last known time, voyage number and status still are.
  for (const std::size_t gone : plan.removed) {
    const auto& f = previous[gone].fields;
    change()
        .bind(at.travel_date, at.origin, at.destination, f[DEPARTURE_TIME], f[VOYAGE_NUMBER],
              "removed", f[STATUS_CODE], NO_STATUS, "Fahrt nicht mehr im Fahrplan", at.fetched_at)
        .execute();
  }
}

// Common end of both save overloads. Returns how many rows were received, not how many were
// changed.
std::size_t store_timetable(const std::string& travel_date, const std::string& origin,
                            const std::string& destination,
                            const std::vector<ReceivedSailing>& received, const std::string& source,
                            const fs::path& db_path, std::optional<TimePoint> now) {
  // One timestamp is taken for the whole save, so batch, observations, coverage, sailings and
  // changes agree on it. It is declared before the scope that refers to it.
  const std::string fetched_at = iso_timestamp(now.value_or(system_clock().now()));
  const SaveScope at{travel_date, origin, destination, fetched_at, source};
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    db.begin_immediate();
    write_observations(db, at, received);
    // The plan needs this besides the stored rows: an empty previous alone cannot tell a route day
    // saved for the first time from one whose last answer held no sailings.
    const bool had_coverage =
        write_coverage(db, travel_date, origin, destination, fetched_at, received.size(), source);
    const std::vector<StoredSailing> previous =
        read_stored_sailings(db, travel_date, origin, destination);
    // Has to come before write_sailings, and everything after it works from the copies in memory.
    // The change entries can therefore still show old status codes that the table no longer holds.
    const TimetablePlan plan = plan_timetable(previous, received, had_coverage);
    write_sailings(db, at, plan, previous, received);
    write_changes(db, at, plan, previous, received);
    return received.size();
  });
}

struct LocalNow {
  std::string today;
  int minutes = 0;
};

// Day and minute come from the same moment. Asking the clock twice could pair the old day with a
// minute from after midnight.
LocalNow local_now(TimePoint moment) {
  return {local_iso_day(moment), local_minute_of_day(moment)};
}

// Finds the unmarked sailings whose departure has passed, without changing them. The ids are
// collected first so that the later UPDATE does not alter the index this query is walking through.
std::vector<std::int64_t> departed_ids(sqlite::Connection& db, const LocalNow& now) {
  std::vector<std::int64_t> ids;
  auto read = db.prepare(detail::PENDING_DEPARTURES_SQL);
  read.bind(now.today);
  while (read.step()) {
    const std::string day = sqlite::value_text(read.column(1));
    const bool today = day == now.today;
    // Today's rows are the ones read at every call; their day needs no parsing.
    if (!today && !parse_iso_day(day)) continue;
    // A sailing of an earlier day has departed whatever its time says; only today's rows need the
    // clock.
    bool departed = !today;
    if (today) {
      const auto minutes = clock_minutes(sqlite::value_text(read.column(2)));
      // A departure in the current minute already counts as departed. An unreadable time leaves
      // today's sailing open, but once the day is over it is marked like the others.
      departed = minutes && *minutes <= now.minutes;
    }
    if (departed) ids.push_back(sqlite::value_integer(read.column(0)));
  }
  return ids;
}

// Marks departed sailings of all routes, not only the one being asked for, and returns how many.
// Marked rows no longer match the query, so a second call leaves their last_changed_at alone. It
// opens its own transaction, and SQLite does not nest BEGIN, so the caller must not have one open.
int mark_departed(sqlite::Connection& db, TimePoint moment) {
  const LocalNow now = local_now(moment);
  // Most calls find nothing; only then is the write lock worth taking, and
  // the candidates are read again under it.
  if (departed_ids(db, now).empty()) return 0;
  db.begin_immediate();
  // Another connection may have marked or replaced rows between the first look and the lock, so
  // this list can be shorter, even empty. Both looks use the same moment.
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
  // Covers a text of blanks only and one like ":30", where nothing stands before the colon.
  if (i == std::string::npos || i >= colon) return 0;
  bool negative = false;
  // The postfix increment steps over the sign while comparing it, so the loop below starts at the
  // first digit.
  if (departure_time[i] == '+' || departure_time[i] == '-') negative = departure_time[i++] == '-';
  std::int64_t hour = 0;
  for (; i < colon && departure_time[i] >= '0' && departure_time[i] <= '9'; ++i) {
    // The cap keeps a long run of digits from overflowing: the next step computes at most
    // 10,000,009 before it is cut back.
    hour = std::min<std::int64_t>(hour * 10 + (departure_time[i] - '0'), 1'000'000);
  }
  return negative ? -hour : hour;
}

// Orders by the hour as a number, then by the text from the colon on, so "9:05" comes before
// "10:00" although plain text order says otherwise. "09:05" and "9:05" tie on both and are settled
// by the full text. The id comes last because std::sort does not keep equal elements in order. A
// time without a colon sorts ahead of "00:00".
void sort_by_departure(std::vector<Sailing>& sailings) {
  const auto key = [](const Sailing& s) {
    const std::size_t colon = s.departure_time.find(':');
    const std::string rest = colon == std::string::npos ? "" : s.departure_time.substr(colon);
    return std::make_tuple(departure_hour(s.departure_time), rest, s.departure_time, s.id);
  };
  std::sort(sailings.begin(), sailings.end(),
            [&](const Sailing& a, const Sailing& b) { return key(a) < key(b); });
}

// Reads by column name, so the order in the SELECT does not matter, but each name used here has to
// be in it.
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

// Built once from for_each_sailing_field and then shared. The order of the list is a contract:
// read_route_day walks the same fields and takes the columns by position.
const std::string& sailing_columns_sql() {
  static const std::string columns = [] {
    std::string list;
    for_each_sailing_field([&](const char* key, auto) {
      if (!list.empty()) list += ", ";
      list += key;
    });
    return list;
  }();
  return columns;
}

Sailing sailing_from_row(const sqlite::Row& r) {
  Sailing s;
  for_each_sailing_field([&](const char* key, auto member) {
    // The expression s.*member is an lvalue, so decltype gives a reference type; comparing with
    // plain std::string would never match. A field that is not a string is read as an integer.
    if constexpr (std::is_same_v<decltype(s.*member), std::string&>) {
      s.*member = r.text(key);
    } else {
      s.*member = r.integer(key);
    }
  });
  return s;
}

void to_json(ordered_json& j, const Sailing& s) {
  j = ordered_json::object();
  // ordered_json keeps insertion order, so the keys appear in the order in which the fields are
  // visited.
  visit_sailing_fields(s, [&](const char* key, const auto& value) { j[key] = value; });
}

void to_json(ordered_json& j, const SailingChange& c) {
  // The JSON library turns a brace list into an object only if every entry is a pair starting with
  // a string. One entry with a third part would make the whole list an array.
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

// The rows are converted one by one through the SailingObservation overload above; a batch without
// rows gives an empty array.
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
  // Only the kind is checked here: null is refused, while an empty array is a valid answer without
  // sailings and is saved as such.
  if (!rows.is_array()) throw InvalidInput("Die Fahrplanzeilen sind keine Liste.");
  // Everything is read before the file is touched: a bad duration writes nothing.
  std::vector<ReceivedSailing> normalized;
  normalized.reserve(rows.size());
  for (const auto& item : rows) normalized.push_back(normalize(item));
  return store_timetable(travel_date, origin, destination, normalized, source, db_path, now);
}

// Route and day come from the arguments alone; the date, origin and destination inside each row
// are not read.
std::size_t save_timetable(const std::string& travel_date, const std::string& origin,
                           const std::string& destination,
                           const std::vector<GatewayTimetableRow>& rows, const std::string& source,
                           const fs::path& db_path, std::optional<TimePoint> now) {
  // The typed row has no "vessel" fallback and a whole-number duration.
  std::vector<ReceivedSailing> normalized;
  normalized.reserve(rows.size());
  for (const auto& row : rows) {
    ReceivedSailing& n = normalized.emplace_back();
    n.fields[DEPARTURE_TIME] = row.departure_time;
    n.fields[ARRIVAL_TIME] = row.arrival_time;
    n.duration_min = row.duration_min;
    // Same text form as in normalize, so a timetable saved through one overload compares equal
    // when it comes in through the other.
    n.fields[DURATION_MIN] = std::to_string(row.duration_min);
    n.fields[VESSEL_CODE] = row.vessel_code;
    n.fields[VESSEL_NAME] = row.vessel_name;
    n.fields[VOYAGE_NUMBER] = row.voyage_number;
    n.fields[STATUS_CODE] = row.status_code;
    n.fields[STATUS] = row.status;
  }
  return store_timetable(travel_date, origin, destination, normalized, source, db_path, now);
}

// Runs the marking on its own, without reading sailings. Without a given time the system clock
// decides, as in the getters.
int mark_departed_sailings(const fs::path& db_path, std::optional<TimePoint> current_time) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return mark_departed(db, current_time.value_or(system_clock().now()));
  });
}

namespace {

// Has no ORDER BY because read_route_day sorts afterwards, by a key that reads the hour as a
// number.
const std::string& route_day_sailings_sql() {
  static const std::string sql = "SELECT " + sailing_columns_sql() +
                                 " FROM sailings WHERE travel_date = ?1 AND origin = ?2 "
                                 "AND destination = ?3";
  return sql;
}

// The columns of route_day_sailings_sql() by position: a listing of many
// route days reads thousands of rows, and a by-name row per sailing cost more
// than the read itself.
std::vector<Sailing> read_route_day(sqlite::Statement& read, const std::string& travel_date,
                                    const std::string& origin, const std::string& destination) {
  // The caller's statement is bound anew for each route day, which lets one prepared statement
  // serve a whole list of them.
  read.bind(travel_date, origin, destination);
  std::vector<Sailing> sailings;
  while (read.step()) {
    Sailing& s = sailings.emplace_back();
    // Has to advance exactly once per visited field, in both branches; a skipped step would shift
    // all later columns into the wrong members.
    int column = 0;
    for_each_sailing_field([&](const char*, auto member) {
      if constexpr (std::is_same_v<decltype(s.*member), std::string&>) {
        s.*member = take_text(read.column(column++));
      } else {
        s.*member = sqlite::value_integer(read.column(column++));
      }
    });
  }
  sort_by_departure(sailings);
  return sailings;
}

}  // namespace

// Sailings that departed since the last call are marked before the read, so the result already
// shows them as departed. A day without stored sailings gives an empty list, just like a day that
// was never saved; coverage_info tells the two apart.
std::vector<Sailing> get_sailings(const std::string& travel_date, const std::string& origin,
                                  const std::string& destination, const fs::path& db_path,
                                  std::optional<TimePoint> current_time) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    mark_departed(db, current_time.value_or(system_clock().now()));
    auto read = db.prepare(route_day_sailings_sql());
    return read_route_day(read, travel_date, origin, destination);
  });
}

// Marks once and prepares once for the whole list. The result runs parallel to route_days: entry i
// answers query i, with an empty list where nothing is stored, and a repeated query is answered
// again.
std::vector<std::vector<Sailing>> get_sailings_of_route_days(
    const std::vector<RouteDayQuery>& route_days, const fs::path& db_path,
    std::optional<TimePoint> current_time) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    mark_departed(db, current_time.value_or(system_clock().now()));
    auto read = db.prepare(route_day_sailings_sql());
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
    // Newest first. Changes of one save share their timestamp, so the id is needed to give them a
    // fixed order.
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

// Tells only that the route day was saved at some time, whatever its age and even if it held no
// sailings.
bool has_coverage(const std::string& travel_date, const std::string& origin,
                  const std::string& destination, const fs::path& db_path) {
  return coverage_info(travel_date, origin, destination, db_path).has_value();
}

std::optional<TimetableCoverage> coverage_info(const std::string& travel_date,
                                               const std::string& origin,
                                               const std::string& destination,
                                               const fs::path& db_path) {
  // The return type is spelled out because the lambda returns both nullopt and a
  // TimetableCoverage, from which no common type can be deduced.
  return with_connection(db_path, [&](sqlite::Connection& db) -> std::optional<TimetableCoverage> {
    initialize_database(db);
    const auto r = db.query_one(
        "SELECT travel_date, origin, destination, fetched_at, result_count, source "
        "FROM timetable_coverage WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3",
        travel_date, origin, destination);
    // No value means the route day was never saved, which differs from a coverage with a
    // result_count of 0.
    if (!r) return std::nullopt;
    return TimetableCoverage{r->text("travel_date"),     r->text("origin"),
                             r->text("destination"),     r->text("fetched_at"),
                             r->integer("result_count"), r->text("source")};
  });
}

// Missing coverage and an unreadable timestamp both count as not fresh. The limit itself is still
// fresh, and a negative one is treated as 0.
bool coverage_is_fresh(const std::string& travel_date, const std::string& origin,
                       const std::string& destination, double max_age_hours,
                       const fs::path& db_path, std::optional<TimePoint> current_time) {
  const auto coverage = coverage_info(travel_date, origin, destination, db_path);
  if (!coverage) return false;
  const auto fetched = parse_iso_timestamp(coverage->fetched_at);
  if (!fetched) return false;
  const auto now = current_time.value_or(system_clock().now());
  // Hours held as a double keep their fraction: a fetch 90 minutes ago has the age 1.5 and is
  // fresh for a limit of 2 but not for 1. A timestamp ahead of now gives a negative age and counts
  // as fresh.
  const std::chrono::duration<double, std::ratio<3600>> age = now - fetched->moment;
  return age.count() <= std::max(0.0, max_age_hours);
}

// Returns the saved batches of the given days, oldest first across all routes, each with its
// observations.
std::vector<ObservationBatch> sailing_observation_timeline(
    const std::vector<std::string>& travel_dates, const fs::path& db_path) {
  std::vector<std::string> days;
  for (const auto& text : travel_dates) {
    // Only the first ten characters count, so "2030-05-01T08:00" and "2030-05-01" are the same day
    // and are asked for once. Shorter texts stay as they are and empty ones are dropped.
    std::string day = text.substr(0, 10);
    if (!day.empty() && std::find(days.begin(), days.end(), day) == days.end()) {
      days.push_back(std::move(day));
    }
  }
  // With no day left there is nothing to ask for, and the database is not opened at all.
  if (days.empty()) return {};

  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    // Only placeholders are spliced in; the days themselves are bound.
    std::string placeholders;
    std::vector<sqlite::Value> values;
    for (std::size_t i = 0; i < days.size(); ++i) {
      // Three days give "?1, ?2, ?3". The numbers start at 1 and follow the order of values, which
      // bind_values relies on.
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
      // One prepared statement is bound again for each batch. A batch saved from an empty answer
      // finds nothing and keeps an empty rows list.
      observations.bind(b.id);
      for (const auto& o : observations.all()) b.rows.push_back(observation_from(o));
      timeline.push_back(std::move(b));
    }
    return timeline;
  });
}

// Writes the days as ISO text, the form in which travel_date is matched, and leaves duplicates and
// the empty list to the overload above.
std::vector<ObservationBatch> sailing_observation_timeline(const std::vector<Day>& travel_dates,
                                                           const fs::path& db_path) {
  std::vector<std::string> days;
  days.reserve(travel_dates.size());
  for (const auto& day : travel_dates) days.push_back(iso_day(day));
  return sailing_observation_timeline(days, db_path);
}

}  // namespace faehre
