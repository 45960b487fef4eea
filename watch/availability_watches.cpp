/*
 * Watches on sailings are kept as rows of one database table, from the request through repeated
 * checks to the notification. Adding writes or revives an active row, and the active listing first
 * ends rows that no longer make sense. The due listing builds on it, ends departed sailings and
 * picks those whose interval has passed. The check then refreshes each affected route day, copies
 * the stored sailing status into the watches and returns the newly available ones. The caller must
 * mark a returned watch as notified, which ends it; until then later checks can return it again.
 * The overloads with a path open a connection, prepare the database and delegate to those taking a
 * connection.
 */
#include "watch/availability_watches.h"

#include <algorithm>
#include <exception>
#include <tuple>

#include "base/errors.h"
#include "core/booked_checks.h"
#include "core/database.h"
#include "core/gateway_client.h"
#include "core/harbors.h"
#include "core/installation_id.h"
#include "core/text.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* WATCH_COLUMNS =
    "id, installation_id, email_address, travel_date, origin, destination, departure_time, "
    "interval_minutes, active, created_at, updated_at, last_checked_at, last_status_code, "
    "last_status, became_available_at, notification_sent_at";

// The id comes last so that rows equal in all other columns still have a fixed order.
constexpr const char* LISTING_ORDER =
    " ORDER BY travel_date, departure_time, origin, destination, id";

// (day, origin code, destination code, minute of the day)
using DepartureKey = std::tuple<std::string, std::string, std::string, int>;

// An interval a hand edit left as no whole number reads as the record's
// default, so that one such row cannot stop every listing and due check.
std::int64_t stored_interval(const sqlite::Row& r) {
  try {
    return r.integer("interval_minutes");
  } catch (const InvalidInput&) {
    return AvailabilityWatch{}.interval_minutes;
  }
}

// Values are fetched by column name, so a query that feeds this must select every column in
// WATCH_COLUMNS, though their order is free. A new field needs an entry there, here and in the
// JSON form below.
AvailabilityWatch watch_from_row(const sqlite::Row& r) {
  AvailabilityWatch w;
  w.id = r.integer("id");
  w.installation_id = r.text("installation_id");
  w.email_address = r.text("email_address");
  w.travel_date = r.text("travel_date");
  w.origin = r.text("origin");
  w.destination = r.text("destination");
  w.departure_time = r.text("departure_time");
  w.interval_minutes = stored_interval(r);
  w.active = r.integer("active");
  w.created_at = r.text("created_at");
  w.updated_at = r.text("updated_at");
  w.last_checked_at = r.text("last_checked_at");
  w.last_status_code = r.text("last_status_code");
  w.last_status = r.text("last_status");
  w.became_available_at = r.text("became_available_at");
  w.notification_sent_at = r.text("notification_sent_at");
  return w;
}

// Passing a time fixes the stamp, which makes a run repeatable; without one the system clock
// decides.
std::string stamp_of(std::optional<TimePoint> now) {
  return format_local_iso(now.value_or(system_clock().now()));
}

// Identifiers are compared in their canonical spelling, so an upper-case or
// braced form of the same UUID owns the same watches.
std::string owner_key(const std::string& installation_id) {
  // Text that is no UUID is used unchanged, so lookups simply compare it as it stands. Adding a
  // watch is stricter and refuses such an identifier.
  const auto parsed = parse_uuid(installation_id);
  return parsed ? parsed->canonical : installation_id;
}

// A text field of a sailing record; other JSON types read as empty.
std::string field(const ordered_json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Records may name the day in either of two keys. "travel_date" wins, and "date" is read when the
// first is missing, empty or not a string.
std::string sailing_date(const ordered_json& record) {
  std::string day = field(record, "travel_date");
  return day.empty() ? field(record, "date") : day;
}

// The Sailing overloads convert to JSON first, so typed and JSON input run through the same
// checks.
ordered_json record_of(const Sailing& sailing) {
  ordered_json j;
  to_json(j, sailing);
  return j;
}

// Times enter the key as minutes of the day, so 07:05 is stored as 425 and a booking matches a
// sailing by the moment, not the spelling. Harbor names are turned into codes because watches
// store codes. A booking whose time cannot be read is left out and therefore blocks no watch.
std::set<DepartureKey> booked_departure_keys(const fs::path& db_path) {
  std::set<DepartureKey> keys;
  for (const auto& journey : get_bookings(std::nullopt, true, std::nullopt, db_path)) {
    const auto minute = clock_minutes(journey.departure_time);
    if (!minute) continue;
    keys.emplace(journey.departure_date, harbor_code_from_name(journey.origin_name),
                 harbor_code_from_name(journey.destination_name), *minute);
  }
  return keys;
}

// A time that cannot be read counts as not booked; callers that need a valid time must test it
// themselves.
bool is_booked_key(const std::set<DepartureKey>& keys, const std::string& day,
                   const std::string& origin, const std::string& destination,
                   const std::string& time) {
  const auto minute = clock_minutes(time);
  return minute && keys.count(DepartureKey{day, origin, destination, *minute}) > 0;
}

// Rows are switched off, never deleted, which lets a later add revive them with their history. The
// WHERE clause tests the id alone, so an already inactive row would get a new stamp and be counted
// too.
int end_watches(sqlite::Connection& db, const std::vector<std::int64_t>& ids,
                const std::string& stamp) {
  int changed = 0;
  auto stmt =
      db.prepare("UPDATE availability_watches SET active = 0, updated_at = ?1 WHERE id = ?2");
  for (const auto id : ids) changed += stmt.bind(stamp, id).execute();
  return changed;
}

// Turns the local departure time into a UTC moment by subtracting the offset: 08:30 with an offset
// of 7200 seconds becomes 06:30 UTC. An unreadable day or time gives no moment, and the due
// listing then treats the watch as expired.
std::optional<TimePoint> departure_moment(const AvailabilityWatch& watch,
                                          std::chrono::seconds offset) {
  const auto day = parse_iso_day(watch.travel_date);
  const auto minute = clock_minutes(watch.departure_time);
  if (!day || !minute) return std::nullopt;
  return std::chrono::sys_days{*day} + std::chrono::minutes{*minute} - offset;
}

// A watch with no last check, or with a stamp that cannot be parsed, is due at once. Otherwise the
// elapsed time is rounded down: with an effective interval of 30 minutes, 29 minutes 59 seconds
// count as 29 and the watch still waits.
bool interval_passed(const AvailabilityWatch& watch, TimePoint now) {
  if (watch.last_checked_at.empty()) return true;
  const auto last = parse_iso_timestamp(watch.last_checked_at);
  if (!last) return true;
  // The stored interval may have been edited by hand, so the server minimum is enforced here
  // again; zero or negative values are raised to it as well.
  const auto interval =
      std::max<std::int64_t>(WISH_SERVER_MIN_INTERVAL_MINUTES, watch.interval_minutes);
  // Compared in whole minutes: a huge stored interval must not overflow.
  return std::chrono::floor<std::chrono::minutes>(now - last->moment).count() >= interval;
}

}  // namespace

void to_json(ordered_json& j, const AvailabilityWatch& w) {
  j = ordered_json{{"id", w.id},
                   {"installation_id", w.installation_id},
                   {"email_address", w.email_address},
                   {"travel_date", w.travel_date},
                   {"origin", w.origin},
                   {"destination", w.destination},
                   {"departure_time", w.departure_time},
                   {"interval_minutes", w.interval_minutes},
                   {"active", w.active},
                   {"created_at", w.created_at},
                   {"updated_at", w.updated_at},
                   {"last_checked_at", w.last_checked_at},
                   {"last_status_code", w.last_status_code},
                   {"last_status", w.last_status},
                   {"became_available_at", w.became_available_at},
                   {"notification_sent_at", w.notification_sent_at}};
}

void to_json(ordered_json& j, const WatchAddResult& r) {
  j = ordered_json{{"added", r.added}, {"updated", r.updated}, {"skipped", r.skipped}};
}

void to_json(ordered_json& j, const WatchToggleResult& r) {
  j = ordered_json{{"action", r.action},
                   {"removed", r.removed},
                   {"added", r.added},
                   {"updated", r.updated},
                   {"skipped", r.skipped}};
}

// The watches in became_available are written through their own conversion above, e-mail address
// included. The error_kinds filled by the check are not part of this JSON.
void to_json(ordered_json& j, const DueCheckResult& r) {
  j = ordered_json{{"due_watches", r.due_watches},
                   {"checked_routes", r.checked_routes},
                   {"became_available", r.became_available},
                   {"errors", r.errors}};
}

WatchAddResult add_availability_watches(const std::vector<ordered_json>& sailings,
                                        const std::string& installation_id, int interval_minutes,
                                        const std::string& email_address, const fs::path& db_path,
                                        std::optional<TimePoint> now) {
  // Identifier and interval are checked before the database is touched, so a refused call changes
  // nothing. Rows are stored under the canonical spelling, which the lookups through owner_key
  // rely on.
  const auto owner = parse_uuid(installation_id);
  if (!owner) throw InvalidInput(WATCH_INSTALLATION_ID_INVALID);
  if (std::find(ALLOWED_WATCH_INTERVALS.begin(), ALLOWED_WATCH_INTERVALS.end(), interval_minutes) ==
      ALLOWED_WATCH_INTERVALS.end()) {
    throw InvalidInput(WATCH_INTERVAL_NOT_ALLOWED);
  }
  const std::string stamp = stamp_of(now);
  const std::string address = lower_case(trim(email_address));
  initialize_database(db_path);
  // The bookings are read once for the whole batch instead of once per sailing.
  const auto booked = booked_departure_keys(db_path);

  return with_connection(db_path, [&](sqlite::Connection& db) {
    WatchAddResult result;
    // The five columns here are the same as in the conflict target of the upsert below. The two
    // must stay in step, or the added and updated counts would no longer tell what the upsert did.
    auto existing = db.prepare(
        "SELECT id FROM availability_watches WHERE installation_id = ?1 AND travel_date = ?2 "
        "AND origin = ?3 AND destination = ?4 AND departure_time = ?5");
    // An ended or notified row comes back to life; its history stays.
    auto upsert = db.prepare(
        "INSERT INTO availability_watches (installation_id, email_address, travel_date, origin, "
        "destination, departure_time, interval_minutes, active, created_at, updated_at, "
        "last_status_code, last_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?8, ?9, ?10) "
        "ON CONFLICT (installation_id, travel_date, origin, destination, departure_time) "
        "DO UPDATE SET email_address = CASE WHEN excluded.email_address <> '' "
        "THEN excluded.email_address ELSE email_address END, "
        "interval_minutes = excluded.interval_minutes, "
        "last_status_code = excluded.last_status_code, last_status = excluded.last_status, "
        "updated_at = excluded.updated_at, active = 1, notification_sent_at = ''");
    for (const auto& sailing : sailings) {
      const std::string code = casefold_ascii(trim(field(sailing, "status_code")));
      // Only these two states can be watched. Case and surrounding blanks do not matter, so " ovb
      // " becomes "OVB"; any other code, "OK" included, leaves the text empty and the sailing is
      // skipped.
      const std::string upper_code = code == "ovb" ? "OVB" : code == "dep30" ? "DEP30" : "";
      const std::string day = sailing_date(sailing);
      const std::string origin = field(sailing, "origin");
      const std::string destination = field(sailing, "destination");
      const std::string time = field(sailing, "departure_time");
      // One unusable sailing is counted and passed over without stopping the batch. Besides the
      // state, it needs a real day, a served direction, a readable time and no booking of its own
      // for that departure.
      if (upper_code.empty() || !parse_iso_day(day) || !is_served_direction(origin, destination) ||
          !clock_minutes(time) || is_booked_key(booked, day, origin, destination, time)) {
        ++result.skipped;
        continue;
      }
      std::string status = field(sailing, "status");
      // The record's own text is preferred, then the label for the code, then the bare code, so
      // the stored status is not left empty just because the record lacks one.
      if (status.empty()) status = status_label(upper_code).value_or(upper_code);
      // This must run before the upsert, after which the row exists in either case. If a batch
      // holds the same new sailing twice, the first counts as added and the second as updated.
      const bool existed =
          existing.bind(owner->canonical, day, origin, destination, time).one().has_value();
      // On a conflict an empty address keeps the stored one, and created_at, last_checked_at and
      // became_available_at stay untouched. Clearing notification_sent_at is what lets a revived
      // watch be reported again. Because last_checked_at survives, a revived row may first have to
      // wait out its interval.
      upsert
          .bind(owner->canonical, address, day, origin, destination, time, interval_minutes, stamp,
                upper_code, status)
          .execute();
      ++(existed ? result.updated : result.added);
    }
    return result;
  });
}

WatchAddResult add_availability_watches(const std::vector<Sailing>& sailings,
                                        const std::string& installation_id, int interval_minutes,
                                        const std::string& email_address, const fs::path& db_path,
                                        std::optional<TimePoint> now) {
  std::vector<ordered_json> records;
  records.reserve(sailings.size());
  for (const auto& s : sailings) records.push_back(record_of(s));
  return add_availability_watches(records, installation_id, interval_minutes, email_address,
                                  db_path, now);
}

// An active watch on the departure is ended whatever the sailing's current status is, so it can
// still be removed once the sailing is no longer watchable. Without one, the sailing goes through
// the normal add with all its checks.
WatchToggleResult toggle_availability_watch(const ordered_json& sailing,
                                            const std::string& installation_id,
                                            int interval_minutes, const std::string& email_address,
                                            const fs::path& db_path, std::optional<TimePoint> now) {
  WatchToggleResult result;
  if (const auto id = active_watch_id_for_departure(installation_id, sailing, db_path)) {
    result.action = "removed";
    result.removed = deactivate_availability_watches({*id}, db_path, now);
    return result;
  }
  const auto added = add_availability_watches(std::vector<ordered_json>{sailing}, installation_id,
                                              interval_minutes, email_address, db_path, now);
  // A single sailing raises exactly one of the three counters. Switching on a watch that had ended
  // earlier reports "updated", since its row already exists.
  result.action = added.added > 0 ? "added" : added.updated > 0 ? "updated" : "skipped";
  result.added = added.added;
  result.updated = added.updated;
  result.skipped = added.skipped;
  return result;
}

WatchToggleResult toggle_availability_watch(const Sailing& sailing,
                                            const std::string& installation_id,
                                            int interval_minutes, const std::string& email_address,
                                            const fs::path& db_path, std::optional<TimePoint> now) {
  return toggle_availability_watch(record_of(sailing), installation_id, interval_minutes,
                                   email_address, db_path, now);
}

// Day and harbors are compared as text in SQL, but the time is compared here in minutes, so a
// different spelling of the same time still finds the watch. A stored time that cannot be read
// matches nothing, and the lowest id wins among several matches.
std::optional<std::int64_t> active_watch_id_for_departure(const std::string& installation_id,
                                                          const ordered_json& sailing,
                                                          const fs::path& db_path) {
  const auto minute = clock_minutes(field(sailing, "departure_time"));
  if (!minute) return std::nullopt;
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) -> std::optional<std::int64_t> {
    for (const auto& r :
         db.query("SELECT id, departure_time FROM availability_watches WHERE active = 1 "
                  "AND installation_id = ?1 AND travel_date = ?2 AND origin = ?3 "
                  "AND destination = ?4 ORDER BY id",
                  owner_key(installation_id), sailing_date(sailing), field(sailing, "origin"),
                  field(sailing, "destination"))) {
      if (clock_minutes(r.text("departure_time")) == minute) return r.integer("id");
    }
    return std::nullopt;
  });
}

std::optional<std::int64_t> active_watch_id_for_departure(const std::string& installation_id,
                                                          const Sailing& sailing,
                                                          const fs::path& db_path) {
  return active_watch_id_for_departure(installation_id, record_of(sailing), db_path);
}

int deactivate_availability_watches(const std::vector<std::int64_t>& ids, const fs::path& db_path,
                                    std::optional<TimePoint> now) {
  if (ids.empty()) return 0;
  // Repeated ids are dropped so that the result counts rows: {4, 4, 7} updates two rows at most,
  // not three.
  std::vector<std::int64_t> distinct(ids);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::string stamp = stamp_of(now);
  initialize_database(db_path);
  return with_connection(db_path,
                         [&](sqlite::Connection& db) { return end_watches(db, distinct, stamp); });
}

namespace {

// The path must name the same database as the connection, because the bookings are read through
// the path and the watches through db.
int deactivate_invalid(sqlite::Connection& db, const fs::path& db_path, const std::string& stamp) {
  const auto active = db.query(
      "SELECT id, travel_date, origin, destination, departure_time, last_status_code, "
      "last_checked_at FROM availability_watches WHERE active = 1 ORDER BY id");
  // Listing runs this on every state request; without active watches the
  // bookings need not be read.
  if (active.empty()) return 0;
  const auto booked = booked_departure_keys(db_path);
  std::vector<std::int64_t> invalid;
  for (const auto& r : active) {
    // Adding stores only "OVB" or "DEP30", so an "OK" without any check did not come from a check
    // that found a place. An "OK" with a check time must stay active, since it may still be
    // waiting for its notification.
    const bool free_never_checked =
        r.text("last_status_code") == "OK" && r.text("last_checked_at").empty();
    if (free_never_checked || is_booked_key(booked, r.text("travel_date"), r.text("origin"),
                                            r.text("destination"), r.text("departure_time"))) {
      invalid.push_back(r.integer("id"));
    }
  }
  return end_watches(db, invalid, stamp);
}

}  // namespace

int deactivate_invalid_availability_watches(const fs::path& db_path, std::optional<TimePoint> now) {
  const std::string stamp = stamp_of(now);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return deactivate_invalid(db, db_path, stamp);
  });
}

// With active_only set this is not a pure read: it ends invalid watches and commits, along with
// anything else pending on the caller's connection. Without the flag nothing is written.
std::vector<AvailabilityWatch> get_availability_watches(
    sqlite::Connection& db, const std::optional<std::string>& installation_id, bool active_only,
    std::optional<TimePoint> now) {
  // An empty identifier means the same as none. The owner is then bound as NULL, which switches
  // off the owner filter and lists the watches of all installations.
  std::optional<std::string> owner;
  if (installation_id && !installation_id->empty()) owner = owner_key(*installation_id);
  if (active_only) {
    deactivate_invalid(db, db.path(), stamp_of(now));
    // The listing below sees the deactivation as committed.
    db.commit();
  }
  std::vector<AvailabilityWatch> watches;
  for (const auto& r :
       db.query(std::string("SELECT ") + WATCH_COLUMNS +
                    " FROM availability_watches WHERE (?1 IS NULL OR installation_id = ?1) "
                    "AND (?2 = 0 OR active = 1)" +
                    LISTING_ORDER,
                owner, active_only ? 1 : 0)) {
    watches.push_back(watch_from_row(r));
  }
  return watches;
}

std::vector<AvailabilityWatch> get_availability_watches(
    const std::optional<std::string>& installation_id, bool active_only, const fs::path& db_path,
    std::optional<TimePoint> now) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return get_availability_watches(db, installation_id, active_only, now);
  });
}

// The keys carry the departure time as stored text, so comparing against them is by spelling,
// unlike the lookup by minutes above. Invalid watches are not ended first.
std::set<WatchedDeparture> watched_departure_keys(const std::string& installation_id,
                                                  const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    std::set<WatchedDeparture> keys;
    for (const auto& r :
         db.query("SELECT travel_date, origin, destination, departure_time "
                  "FROM availability_watches WHERE active = 1 AND installation_id = ?1",
                  owner_key(installation_id))) {
      keys.insert({r.text("travel_date"), r.text("origin"), r.text("destination"),
                   r.text("departure_time")});
    }
    return keys;
  });
}

std::vector<AvailabilityWatch> due_availability_watches(sqlite::Connection& db,
                                                        std::optional<TimePoint> now) {
  // One reading of the clock serves the clean-up, the expiry test, the interval test and the
  // stamp, so that they cannot disagree within a run.
  const TimePoint current = now.value_or(system_clock().now());
  const auto offset = utc_offset_at(current);
  std::vector<AvailabilityWatch> due;
  std::vector<std::int64_t> expired;
  for (auto& watch : get_availability_watches(db, std::nullopt, true, current)) {
    const auto departure = departure_moment(watch, offset);
    // A sailing that leaves at this very moment already counts as departed. Expiry is tested
    // before the interval, so a departed sailing is never returned as due.
    if (!departure || *departure <= current) {
      expired.push_back(watch.id);
    } else if (interval_passed(watch, current)) {
      due.push_back(std::move(watch));
    }
  }
  if (!expired.empty()) {
    end_watches(db, expired, format_local_iso(current));
    db.commit();
  }
  return due;
}

std::vector<AvailabilityWatch> due_availability_watches(std::optional<TimePoint> now,
                                                        const fs::path& db_path) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return due_availability_watches(db, now);
  });
}

namespace {

// Sorts failures into the kinds a caller can react to. Whatever is not named here counts as
// "gateway", including failures that have nothing to do with the network.
std::string failure_kind(const std::exception& e) {
  if (dynamic_cast<const LoginRefused*>(&e) != nullptr) return "login_refused";
  if (dynamic_cast<const ServicePaused*>(&e) != nullptr ||
      dynamic_cast<const ServiceDisabled*>(&e) != nullptr) {
    return "paused";
  }
  if (dynamic_cast<const RoleViolation*>(&e) != nullptr) return "other";
  return "gateway";
}

}  // namespace

DueCheckResult check_due_availability_watches(sqlite::Connection& db,
                                              const std::optional<AccountConfig>& config,
                                              std::optional<TimePoint> now,
                                              const GatewayWorkOptions& options) {
  const fs::path& db_path = db.path();
  const AccountConfig account = config ? *config : load_config();
  // A given time is used both here and for the final stamp; otherwise the clock of the options is
  // read afresh each time.
  const auto due = due_availability_watches(db, now ? *now : options.current_time());

  DueCheckResult result;
  result.due_watches = static_cast<std::int64_t>(due.size());
  std::set<BookedRouteDay> route_days;
  // The set merges watches on the same day and direction, so three watched departures on one route
  // day cost one refresh.
  for (const auto& w : due) route_days.insert({w.travel_date, w.origin, w.destination});
  // One login for the whole run, not one per route day.
  BookedGatewaySession session(account, options);
  for (const auto& day : route_days) {
    try {
      // Thrown inside the try on purpose: a route day without a booking is recorded as an error of
      // kind "other", no refresh is requested for it, and the loop goes on with the next day.
      if (!is_booked_route_day(day.date, day.origin, day.destination, db_path)) {
        throw RoleViolation(WATCH_ROUTE_DAY_NOT_BOOKED);
      }
      refresh_booked_timetable(day.date, day.origin, day.destination, session, db_path, options);
      ++result.checked_routes;
    } catch (const std::exception& e) {
      // Both lists grow together, so the same index in errors and error_kinds describes the same
      // route day.
      result.errors.push_back(day.date + " " + day.origin + "-" + day.destination + ": " +
                              e.what());
      result.error_kinds.push_back(failure_kind(e));
    }
  }

  if (due.empty()) return result;
  // The refreshes take a while; the status records carry the time after them.
  const std::string stamp = format_local_iso(now ? *now : options.current_time());
  {
    auto sailing = db.prepare(
        "SELECT status_code, status FROM sailings WHERE travel_date = ?1 AND origin = ?2 "
        "AND destination = ?3 AND departure_time = ?4 ORDER BY id LIMIT 1");
    // The first "OK" fixes became_available_at. If a sailing is free at 10:00, full at 10:30 and
    // free again at 11:00, the column still says 10:00.
    auto update = db.prepare(
        "UPDATE availability_watches SET last_checked_at = ?1, last_status_code = ?2, "
        "last_status = ?3, updated_at = ?1, became_available_at = CASE "
        "WHEN ?2 = 'OK' AND became_available_at = '' THEN ?1 ELSE became_available_at END "
        "WHERE id = ?4");
    for (const auto& watch : due) {
      const auto row =
          sailing.bind(watch.travel_date, watch.origin, watch.destination, watch.departure_time)
              .one();
      // Without a stored sailing the watch is left as it was. Its last check time does not move,
      // so it stays due for the next run.
      if (!row) continue;
      const std::string code = row->text("status_code");
      const std::string status = row->text("status");
      update.bind(stamp, code, status, watch.id).execute();
      // Availability alone does not end the watch. If sending fails and it is never marked, a
      // later due check that still finds "OK" returns it again.
      if (code == "OK" && watch.notification_sent_at.empty()) {
        // The copy carries the new status, but its other fields, such as last_checked_at and
        // became_available_at, still hold the values from before this check.
        AvailabilityWatch available = watch;
        available.last_status_code = code;
        available.last_status = status;
        result.became_available.push_back(std::move(available));
      }
    }
  }
  db.commit();
  return result;
}

DueCheckResult check_due_availability_watches(const std::optional<AccountConfig>& config,
                                              std::optional<TimePoint> now, const fs::path& db_path,
                                              const GatewayWorkOptions& options) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return check_due_availability_watches(db, config, now, options);
  });
}

// Setting the notification time and ending the watch happen in one statement, so no row is left
// notified but active by this step. The result is false when no row has this id. A later add of
// the same departure clears the time and starts over.
bool mark_watch_notified(sqlite::Connection& db, std::int64_t watch_id,
                         std::optional<TimePoint> now) {
  const bool marked = db.execute(
                          "UPDATE availability_watches SET notification_sent_at = ?1, "
                          "updated_at = ?1, active = 0 WHERE id = ?2",
                          stamp_of(now), watch_id) > 0;
  db.commit();
  return marked;
}

bool mark_watch_notified(std::int64_t watch_id, const fs::path& db_path,
                         std::optional<TimePoint> now) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return mark_watch_notified(db, watch_id, now);
  });
}

}  // namespace faehre
