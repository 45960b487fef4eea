/*
 * Keeps journeys, their sources and a log of import runs in three database tables, and answers the
 * queries on them. An online refresh first asks the run log for a recent import; only without one
 * does it fetch the list, save each journey, deactivate online journeys that are no longer listed,
 * and log the run. That log entry comes last because it is what later calls read as the cache
 * mark. Saving and deactivating depend on the same journey key, built from normalised values. The
 * database functions that can run first each call initialize_database before opening a connection.
 */
#include "core/booking_store.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/booking_payload.h"
#include "core/database.h"
#include "core/harbors.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Active journeys that came from the portal at least once.
const char* const ACTIVE_ONLINE_JOURNEYS =
    "SELECT j.id, j.journey_key, j.booking_number, j.departure_date FROM booking_journeys j "
    "WHERE j.active = 1 AND EXISTS (SELECT 1 FROM booking_sources s "
    "WHERE s.journey_id = j.id AND s.source_type = ?1)";

// A booking is a distinct booking number, a journey a single trip; "future" includes today.
struct Counts {
  std::int64_t bookings = 0;
  std::int64_t journeys = 0;
  std::int64_t future_bookings = 0;
  std::int64_t future_journeys = 0;
};

// Counts journeys one by one and bookings by distinct number: an outward and a return trip under
// one number give two journeys but one booking. Used for both fresh and cached answers, so the two
// follow the same counting rule.
class Tally {
 public:
  explicit Tally(std::string today) : today_(std::move(today)) {}
  void add(const std::string& booking_number, const std::string& departure_date) {
    ++counts_.journeys;
    all_.insert(booking_number);
    // Comparing text works because ISO days have fixed width with the year first: "2024-05-10"
    // sorts after "2024-05-09". Both sides must be in that form.
    if (departure_date >= today_) {
      ++counts_.future_journeys;
      future_.insert(booking_number);
    }
  }
  Counts counts() const {
    // The booking totals exist only as set sizes until here; counts_ itself holds just the journey
    // totals.
    Counts c = counts_;
    c.bookings = static_cast<std::int64_t>(all_.size());
    c.future_bookings = static_cast<std::int64_t>(future_.size());
    return c;
  }

 private:
  std::string today_;
  Counts counts_;
  std::set<std::string> all_;
  std::set<std::string> future_;
};

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start,
                        std::chrono::steady_clock::time_point end) {
  // Clamped so that a supplied clock running backwards cannot report a negative duration.
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

// Earliest day to show, or no value for no limit, which the queries receive as NULL. With today at
// 2024-03-02 and 3 days the bound is 2024-02-28, since the subtraction runs on real calendar days
// and crosses the leap day.
std::optional<std::string> history_bound(std::optional<int> history_days,
                                         const std::optional<std::string>& today) {
  if (!history_days) return std::nullopt;
  const std::string day = today.value_or(local_iso_day(system_clock().now()));
  const auto parsed = parse_iso_day(day);
  // Callers compute the bound before they touch the database, so an unreadable day fails without
  // opening it.
  if (!parsed) throw InvalidInput("Das Tagesdatum ist kein gültiges Datum.");
  return iso_day(
      Day(std::chrono::sys_days(*parsed) - std::chrono::days(std::max(0, *history_days))));
}

}  // namespace

void to_json(ordered_json& j, const BookingJourney& b) {
  j = ordered_json{{"id", b.id},
                   {"journey_key", b.journey_key},
                   {"booking_number", b.booking_number},
                   {"departure_date", b.departure_date},
                   {"departure_time", b.departure_time},
                   {"origin_name", b.origin_name},
                   {"destination_name", b.destination_name},
                   {"status", b.status},
                   {"is_return", b.is_return},
                   {"active", b.active},
                   {"imported_at", b.imported_at},
                   {"source_types", b.source_types},
                   {"source_labels", b.source_labels}};
}

void to_json(ordered_json& j, const OnlineRefreshResult& r) {
  j = ordered_json{{"online_bookings", r.online_bookings},
                   {"online_journeys", r.online_journeys},
                   {"future_bookings", r.future_bookings},
                   {"future_journeys", r.future_journeys},
                   {"journeys_saved", r.journeys_saved},
                   {"journeys_deactivated", r.journeys_deactivated},
                   {"duration_ms", r.duration_ms},
                   {"cache_age_seconds", r.cache_age_seconds},
                   {"cache_remaining_seconds", r.cache_remaining_seconds},
                   {"served_from_cache", r.served_from_cache}};
}

std::unique_ptr<GatewayClient> GatewayWorkOptions::client(AccountRole role,
                                                          const std::string& target) const {
  // A supplied factory replaces the default client entirely and receives the same role and target.
  if (make_client) return make_client(role, target);
  return std::make_unique<GatewayClient>(role, target);
}

TimePoint GatewayWorkOptions::current_time() const { return clock_or_system(clock).now(); }

// Meant for durations: unlike current_time, a steady clock does not jump when the system time is
// adjusted.
std::chrono::steady_clock::time_point GatewayWorkOptions::monotonic_time() const {
  return clock_or_system(clock).monotonic_now();
}

bool save_booking_journey(const std::string& booking_number, const std::string& departure_date,
                          const std::string& departure_time, const std::string& origin_name,
                          const std::string& destination_name, const std::string& status,
                          bool is_return, bool active, const std::string& source_type,
                          const std::string& source_ref, const std::string& source_label,
                          const fs::path& db_path, std::optional<TimePoint> now) {
  // The day is normalised before it enters the key, so "1.5.2024" and "2024-05-01" lead to the
  // same journey. The check also comes before any database access.
  const std::string day = _iso_date(departure_date);
  if (day.empty()) return false;
  const std::string origin = _normalize_port(origin_name);
  const std::string destination = _normalize_port(destination_name);
  // refresh_online_bookings builds this key again from the same normalised parts. Change both
  // together, or a journey just saved would not be recognised as listed and would be deactivated
  // in the same run.
  const std::string key = _journey_key(booking_number, day, departure_time, origin, destination);
  const std::string imported_at = iso_timestamp(now.value_or(system_clock().now()));

  initialize_database(db_path);
  with_connection(db_path, [&](sqlite::Connection& db) {
    // MAX keeps the stronger flag: stored 1 with incoming 0 stays 1, stored 0 with incoming 1
    // becomes 1. Only the refresh sets it back to 0. Origin, day and the other key parts need no
    // update, because a conflict means they produced the same key.
    db.execute(
        "INSERT INTO booking_journeys (journey_key, booking_number, departure_date, "
        "departure_time, origin_name, destination_name, status, is_return, active, imported_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
        "ON CONFLICT (journey_key) DO UPDATE SET status = excluded.status, "
        "active = MAX(booking_journeys.active, excluded.active), "
        "imported_at = excluded.imported_at",
        key, booking_number, day, departure_time, origin, destination, status, is_return ? 1 : 0,
        active ? 1 : 0, imported_at);
    // Looked up by key because the statement above may have updated an existing row, in which case
    // SQLite's last insert id would not name it. The row must exist by now, so value() has
    // something to return.
    const std::int64_t journey_id = sqlite::value_integer(
        db.query_value("SELECT id FROM booking_journeys WHERE journey_key = ?1", key).value());
    // One row per journey, source type and reference: repeating an import refreshes label and
    // time, while another source adds a row of its own. ACTIVE_ONLINE_JOURNEYS relies on these
    // rows to tell online journeys from others.
    db.execute(
        "INSERT INTO booking_sources (journey_id, source_type, source_ref, source_label, "
        "imported_at) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT (journey_id, source_type, source_ref) DO UPDATE SET "
        "source_label = excluded.source_label, imported_at = excluded.imported_at",
        journey_id, source_type, source_ref, source_label, imported_at);
  });
  return true;
}

// No value means the caller has to fetch: no run is logged, its timestamp cannot be read, or it
// lies outside the window.
std::optional<OnlineRefreshResult> _cached_online_booking_counts(const fs::path& db_path,
                                                                 TimePoint now) {
  initialize_database(db_path);
  return with_connection(
      db_path, [&](sqlite::Connection& db) -> std::optional<OnlineRefreshResult> {
        // Only the newest run of the online type matters; the higher id decides between equal
        // timestamps.
        const auto finished = db.query_value(
            "SELECT finished_at FROM import_runs WHERE source_type = ?1 "
            "ORDER BY finished_at DESC, id DESC LIMIT 1",
            ONLINE_SOURCE_TYPE);
        if (!finished) return std::nullopt;
        const auto stamp = parse_iso_timestamp(sqlite::value_text(*finished));
        if (!stamp) return std::nullopt;
        // Rounded down to whole seconds: 299.9 seconds count as 299 and still hit the cache,
        // exactly 300 do not.
        const auto age = std::chrono::floor<std::chrono::seconds>(now - stamp->moment).count();
        const std::int64_t window = ONLINE_BOOKING_CACHE_SECONDS;
        // A run stamped in the future (the clock was set back) must not hold the
        // cache for longer than one window.
        if (age >= window || age <= -window) return std::nullopt;

        // The totals are counted afresh from the stored rows against the current day, so a cached
        // answer just after midnight already uses the new day for its future counts.
        Tally tally(local_iso_day(now));
        for (const auto& row : db.query(ACTIVE_ONLINE_JOURNEYS, ONLINE_SOURCE_TYPE)) {
          tally.add(row.text("booking_number"), row.text("departure_date"));
        }
        const Counts counts = tally.counts();
        OnlineRefreshResult result;
        result.online_bookings = counts.bookings;
        result.online_journeys = counts.journeys;
        result.future_bookings = counts.future_bookings;
        result.future_journeys = counts.future_journeys;
        // A stamp 20 seconds ahead gives an age of -20, reported as 0 with the full 300 seconds
        // remaining; a run 120 seconds old leaves 180.
        result.cache_age_seconds = std::max<std::int64_t>(0, age);
        result.cache_remaining_seconds = window - result.cache_age_seconds;
        result.served_from_cache = 1;
        return result;
      });
}

// Adds a new row on each call and replaces none. For the online type the finishing time written
// here opens the cache window.
void _save_import_run(const std::string& source_type, const std::string& source_ref,
                      const std::string& started_at, const std::string& finished_at,
                      std::int64_t records_seen, std::int64_t journeys_saved,
                      const std::string& note, const fs::path& db_path) {
  initialize_database(db_path);
  with_connection(db_path, [&](sqlite::Connection& db) {
    db.execute(
        "INSERT INTO import_runs (source_type, source_ref, started_at, finished_at, "
        "records_seen, journeys_saved, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        source_type, source_ref, started_at, finished_at, records_seen, journeys_saved, note);
  });
}

// A gateway or database exception passes through to the caller. Since the run is logged only at
// the end, such a failure leaves no new cache mark and the next call tries the gateway again,
// unless an earlier run is still recent.
OnlineRefreshResult refresh_online_bookings(const std::optional<AccountConfig>& config,
                                            const fs::path& db_path,
                                            const GatewayWorkOptions& options) {
  const TimePoint started = options.current_time();
  const auto monotonic_start = options.monotonic_time();
  const std::string started_at = iso_timestamp(started);

  // Answered before the configuration is loaded, so a cache hit needs neither account settings nor
  // a client. The duration is that of this call, not of the original import.
  if (auto cached = _cached_online_booking_counts(db_path, started)) {
    cached->duration_ms = elapsed_ms(monotonic_start, options.monotonic_time());
    return *cached;
  }

  const AccountConfig account = config ? *config : load_config();
  std::vector<ParsedOnlineJourney> journeys;
  {
    // The client lives for this one read; nothing is stored if it fails.
    auto client = options.client(AccountRole::BOOKING_READONLY, account.booking_credential_target);
    // The parsed journeys own their strings, so they remain valid after the answer and the client
    // are gone.
    journeys = parse_online_booking_payload(client->fetch_bookings_readonly());
  }

  Tally tally(local_iso_day(started));
  // Keys of everything in the current answer; the deactivation step below compares stored journeys
  // against this set.
  std::unordered_set<std::string> current_keys;
  std::int64_t saved = 0;
  for (const auto& j : journeys) {
    tally.add(j.booking_number, j.departure_date);
    // Harbor names pass through _normalize_port just as in save_booking_journey; the day is
    // already in ISO form from parsing.
    current_keys.insert(_journey_key(j.booking_number, j.departure_date, j.departure_time,
                                     _normalize_port(j.origin_name),
                                     _normalize_port(j.destination_name)));
    if (save_booking_journey(j.booking_number, j.departure_date, j.departure_time, j.origin_name,
                             j.destination_name, j.status, j.is_return == "1", true,
                             ONLINE_SOURCE_TYPE, ONLINE_SOURCE_REF, ONLINE_SOURCE_LABEL, db_path,
                             options.current_time())) {
      // Counts updates of known journeys as well as new ones, so an unchanged list still reports
      // all its journeys as saved.
      ++saved;
    }
  }

  // Whatever the portal no longer lists is inactive, past journeys included.
  const std::int64_t deactivated = with_connection(db_path, [&](sqlite::Connection& db) {
    std::int64_t count = 0;
    // Prepared once and bound anew for each journey to be deactivated.
    auto update = db.prepare("UPDATE booking_journeys SET active = 0 WHERE id = ?1");
    for (const auto& row : db.query(ACTIVE_ONLINE_JOURNEYS, ONLINE_SOURCE_TYPE)) {
      if (current_keys.count(row.text("journey_key")) != 0) continue;
      update.bind(row.integer("id"));
      count += update.execute();
    }
    return count;
  });

  const Counts counts = tally.counts();
  // records_seen is the number of parsed journeys, not of bookings. Logging before the steps above
  // would let a failed import pass as a recent one for five minutes.
  _save_import_run(
      ONLINE_SOURCE_TYPE, ONLINE_RUN_REF, started_at, iso_timestamp(options.current_time()),
      static_cast<std::int64_t>(journeys.size()), saved,
      "Nur clientData gelesen; " + std::to_string(counts.future_bookings) + " zukünftige Buchungen",
      db_path);

  // The cache fields keep their defaults: age 0, the full window remaining, not served from cache.
  OnlineRefreshResult result;
  result.online_bookings = counts.bookings;
  result.online_journeys = counts.journeys;
  result.future_bookings = counts.future_bookings;
  result.future_journeys = counts.future_journeys;
  result.journeys_saved = saved;
  result.journeys_deactivated = deactivated;
  result.duration_ms = elapsed_ms(monotonic_start, options.monotonic_time());
  return result;
}

// The filters combine: a requested day older than the history bound gives an empty list. today
// matters only when history_days is set.
std::vector<BookingJourney> get_bookings(const std::optional<std::string>& departure_date,
                                         bool active_only, std::optional<int> history_days,
                                         const fs::path& db_path,
                                         std::optional<std::string> today) {
  const auto bound = history_bound(history_days, today);
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    std::vector<BookingJourney> journeys;
    // A NULL parameter switches its condition off, so one statement serves every filter
    // combination. The left join keeps journeys without a source, for which COALESCE gives empty
    // text instead of NULL. Grouping by id folds several source rows back into one journey, and
    // DISTINCT stops a type or label shared by them from appearing twice.
    for (const auto& r : db.query(
             "SELECT j.id, j.journey_key, j.booking_number, j.departure_date, j.departure_time, "
             "j.origin_name, j.destination_name, j.status, j.is_return, j.active, j.imported_at, "
             "COALESCE(GROUP_CONCAT(DISTINCT s.source_type), '') AS source_types, "
             "COALESCE(GROUP_CONCAT(DISTINCT s.source_label), '') AS source_labels "
             "FROM booking_journeys j LEFT JOIN booking_sources s ON s.journey_id = j.id "
             "WHERE (?1 IS NULL OR j.departure_date = ?1) AND (?2 = 0 OR j.active = 1) "
             "AND (?3 IS NULL OR j.departure_date >= ?3) "
             "GROUP BY j.id ORDER BY j.departure_date, j.departure_time, j.origin_name, j.id",
             departure_date, active_only ? 1 : 0, bound)) {
      BookingJourney b;
      b.id = r.integer("id");
      b.journey_key = r.text("journey_key");
      b.booking_number = r.text("booking_number");
      b.departure_date = r.text("departure_date");
      b.departure_time = r.text("departure_time");
      b.origin_name = r.text("origin_name");
      b.destination_name = r.text("destination_name");
      b.status = r.text("status");
      b.is_return = r.integer("is_return");
      b.active = r.integer("active");
      b.imported_at = r.text("imported_at");
      b.source_types = r.text("source_types");
      b.source_labels = r.text("source_labels");
      journeys.push_back(std::move(b));
    }
    return journeys;
  });
}

// Days without an active journey are missing from the map rather than present with 0. Its text
// keys sort by calendar because they are ISO days.
std::map<std::string, std::int64_t> booking_counts_by_date(std::optional<int> history_days,
                                                           const fs::path& db_path,
                                                           std::optional<std::string> today) {
  const auto bound = history_bound(history_days, today);
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& r :
         db.query("SELECT departure_date, COUNT(*) AS journeys FROM booking_journeys "
                  "WHERE active = 1 AND (?1 IS NULL OR departure_date >= ?1) "
                  "GROUP BY departure_date",
                  bound)) {
      counts[r.text("departure_date")] = r.integer("journeys");
    }
    return counts;
  });
}

}  // namespace faehre
