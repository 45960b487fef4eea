/*
 * Finds the end of the published timetable and archives the current day. The check for a new
 * schedule and the daily archive each run a one-day scan job through run_scan and record the
 * outcome as a task run. The discovery creates no job: it probes one day after another with its
 * own request loop until a day yields no rows. Check and discovery both write the stored schedule
 * end, but the discovery starts from its own next-day marker when there is one. The markers move
 * only after a day has been settled, so a stopped or failed run can be repeated.
 */
#include "scan/schedule_boundary.h"

#include <algorithm>
#include <random>

#include "base/errors.h"
#include "core/booking_store.h"
#include "core/database.h"
#include "core/gateway_endpoints.h"
#include "core/maintenance.h"
#include "core/random_pause.h"
#include "core/text.h"
#include "core/timetable_store.h"
#include "platform/files.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"

namespace faehre {
namespace fs = std::filesystem;

namespace {

using nlohmann::ordered_json;

constexpr const char* NO_START_DAY =
    "Die Grenzensuche hat keinen Starttag: Es sind noch keine Fahrplandaten gespeichert.";

// Calendar days are counted, not fields, so 2025-12-31 plus 1 is 2026-01-01; negative values go
// back.
Day add_days(const Day& day, int days) {
  return Day{std::chrono::sys_days{day} + std::chrono::days{days}};
}

TimePoint current(const ScanTaskOptions& options) { return clock_or_system(options.clock).now(); }

// A marker that holds a readable day, else nothing.
std::optional<Day> marker_day(const char* key, const fs::path& db_path) {
  return parse_iso_day(schema_value(key, db_path));
}

// MAX on the text column gives the latest day because ISO dates sort in calendar order. Days
// stored without sailings are left out, since they say nothing about how far the timetable
// reaches. With no matching row MAX is NULL, and the result is empty.
std::optional<Day> latest_day_with_sailings(const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [](sqlite::Connection& db) -> std::optional<Day> {
    const auto row = db.query_one(
        "SELECT MAX(travel_date) AS day FROM timetable_coverage WHERE result_count > 0");
    if (!row || row->is_null("day")) return std::nullopt;
    return parse_iso_day(row->text("day"));
  });
}

std::int64_t change_rows(const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [](sqlite::Connection& db) {
    return db.query_one("SELECT COUNT(*) AS n FROM sailing_changes")->integer("n");
  });
}

// Failed and pending items are left out, so the sum rests on answered or refused requests alone.
std::int64_t stored_sailings_of_job(const std::string& job_id, const fs::path& db_path) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    return db
        .query_one(
            "SELECT COALESCE(SUM(result_count), 0) AS n FROM scan_job_items"
            " WHERE job_id = ?1 AND status = 'done'",
            job_id)
        ->integer("n");
  });
}

ScanSettings scan_settings(const ScanTaskOptions& options, const AccountConfig& config,
                           const std::string& day, const char* kind, bool detect) {
  ScanSettings s;
  // Copies the shared run options and nothing else. The job id stays empty, so run_scan creates a
  // new job for the one day, and the warning address stays at its default until the caller
  // replaces it.
  static_cast<ScanRunOptions&>(s) = options;
  s.start_date = day;
  s.end_date = day;
  s.credential_target = config.schedule_credential_target;
  s.scan_kind = kind;
  s.detect_unpublished_boundary = detect;
  return s;
}

// Records a failed task run and lets the original failure go on.
void finish_failed_run(std::int64_t run_id, const std::string& error, const fs::path& db_path) {
  // Callers are inside a catch handler and about to rethrow; an exception leaving here would take
  // the place of the one they are passing on.
  try {
    finish_task_run(run_id, false, 0, 0, 1, error, db_path);
  } catch (...) {
    // The caller learns of the original failure.
  }
}

}  // namespace

// Both ends are inclusive, so six added days make a week: 2025-03-03 gives 2025-03-03 to
// 2025-03-09.
std::pair<Day, Day> update_period(std::optional<Day> today) {
  const Day first = today ? *today : local_day(system_clock().now());
  return {first, add_days(first, 6)};
}

std::string explorer_warning_email(const fs::path& path) {
  try {
    std::string content = platform::read_file(path);
    if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
    // With exceptions switched off, malformed JSON gives a discarded value that is not an object,
    // so it ends at the default recipient like a missing file.
    const auto data = ordered_json::parse(content, nullptr, false);
    if (data.is_object()) {
      const auto it = data.find("warning_email");
      if (it != data.end() && it->is_string()) {
        std::string address = trim(it->get<std::string>());
        if (!address.empty()) return address;
      }
    }
  } catch (const std::exception&) {
    // Missing or unreadable: the default recipient.
  }
  return DEFAULT_WARNING_EMAIL;
}

void to_json(ordered_json& j, const BoundaryCheckResult& result) {
  // Assigning the scan replaces the whole object, so it has to come before the two added keys.
  j = ordered_json(result.scan);
  j["target_date"] = result.target_date;
  j["new_schedule_available"] = result.new_schedule_available;
}

BoundaryCheckResult check_for_new_schedule(const ScanTaskOptions& options,
                                           const fs::path& db_path) {
  // Started ahead of the configuration, so that a failure to load it is recorded as a failed run
  // as well.
  const std::int64_t run_id = start_task_run(BOUNDARY_TASK_NAME, db_path);
  try {
    const AccountConfig config = options.config ? *options.config : load_config();
    const TimePoint now = current(options);
    // The sources are tried from the most to the least specific: the stored end, the latest day
    // with sailings, then today. A known end of 2025-06-30 makes 2025-07-01 the day to test.
    std::optional<Day> known_end = marker_day(PUBLISHED_SCHEDULE_END_KEY, db_path);
    if (!known_end) known_end = latest_day_with_sailings(db_path);
    if (!known_end) known_end = local_day(now);
    const std::string target = iso_day(add_days(*known_end, 1));

    // Boundary detection is on, so a day that is refused or empty in all directions sets
    // boundary_found, which rules out a new schedule below.
    ScanSettings settings = scan_settings(options, config, target, "boundary", true);
    settings.warning_email = explorer_warning_email();
    BoundaryCheckResult result{run_scan(settings, db_path), target, false};
    if (result.scan.stopped) {
      // An interrupted check knows nothing yet: the markers stay, the run is no success.
      finish_task_run(
          run_id, false, result.scan.job.processed_requests, 0,
          static_cast<std::int64_t>(result.scan.errors.size()),
          "Prüftag " + target + "; angehalten, Scanauftrag " + result.scan.job.id + " pausiert",
          db_path);
      return result;
    }
    // A day counts as published only when some direction had sailings: empty
    // answers beside a failed request are no evidence of a new day.
    result.new_schedule_available = result.scan.job.successful_requests > 0 &&
                                    !result.scan.boundary_found &&
                                    stored_sailings_of_job(result.scan.job.id, db_path) > 0;

    // The clock is read again because retry waits can last for hours; the time taken at the start
    // serves only to choose the day.
    set_schema_value(LAST_BOUNDARY_CHECK_KEY, iso_timestamp(current(options)), db_path);
    // Written for both outcomes, so a check that finds nothing clears an earlier "1".
    set_schema_value(NEW_SCHEDULE_AVAILABLE_KEY, result.new_schedule_available ? "1" : "0",
                     db_path);
    // The end moves by one day per successful check, and the next check then tests the day after
    // it.
    if (result.new_schedule_available) {
      set_schema_value(PUBLISHED_SCHEDULE_END_KEY, target, db_path);
    }
    const auto errors = static_cast<std::int64_t>(result.scan.errors.size());
    // Finding a day and success are separate: if one direction failed while another had sailings,
    // the day counts as published but the run is recorded as failed.
    finish_task_run(run_id, errors == 0, result.scan.job.processed_requests,
                    result.new_schedule_available ? 1 : 0, errors,
                    "Prüftag " + target + "; " +
                        (result.new_schedule_available ? "neuer Fahrplantag gefunden"
                                                       : "noch kein neuer Fahrplantag"),
                    db_path);
    return result;
  } catch (const std::exception& e) {
    finish_failed_run(run_id, e.what(), db_path);
    throw;
  }
}

ScanResult archive_current_day(const ScanTaskOptions& options, const fs::path& db_path) {
  const std::int64_t run_id = start_task_run(DAILY_ARCHIVE_TASK_NAME, db_path);
  try {
    const AccountConfig config = options.config ? *options.config : load_config();
    // Fixed once, so a run that goes past midnight still archives the day it began with.
    const std::string day = local_iso_day(current(options));
    // Changes are measured as the growth of the table between two counts, so rows added by others
    // in the meantime are included. Should rows be removed meanwhile, the difference is held at 0.
    const std::int64_t before = change_rows(db_path);

    // Boundary detection is off: a day without sailings is archived like any other and does not
    // cut the job short.
    ScanSettings settings = scan_settings(options, config, day, "archive", false);
    settings.warning_email = explorer_warning_email();
    ScanResult result = run_scan(settings, db_path);

    const std::int64_t changes = std::max<std::int64_t>(change_rows(db_path) - before, 0);
    const auto errors = static_cast<std::int64_t>(result.errors.size());
    finish_task_run(
        run_id, errors == 0 && !result.stopped, result.job.processed_requests, changes, errors,
        result.stopped ? "Tagesarchiv " + day + ": angehalten, Scanauftrag " + result.job.id +
                             " pausiert; " + std::to_string(changes) + " Änderungen"
                       : "Tagesarchiv " + day +
                             ": alle zwölf Fahrtrichtungen neu gelesen; bestehende "
                             "Verbindungsstände ersetzt; " +
                             std::to_string(changes) + " Änderungen",
        db_path);
    return result;
  } catch (const std::exception& e) {
    finish_failed_run(run_id, e.what(), db_path);
    throw;
  }
}

// The optional keys are left out rather than written as null, so a reader must test for their
// presence. A stopped search carries next_date; one that found the end carries the other three.
void to_json(ordered_json& j, const DiscoveryResult& result) {
  j = ordered_json{{"stopped", result.stopped}, {"checked_days", result.checked_days}};
  if (result.next_date) j["next_date"] = *result.next_date;
  if (result.unpublished_date) j["unpublished_date"] = *result.unpublished_date;
  if (result.effective_end) j["effective_end"] = *result.effective_end;
  if (result.route) j["route"] = ordered_json::array({result.route->first, result.route->second});
}

DiscoveryResult discover_schedule_boundary(const ScanTaskOptions& options,
                                           const fs::path& db_path) {
  // The negated comparisons reject NaN as well as negative or reversed bounds.
  if (!(options.delay_min_seconds >= 0.0) ||
      !(options.delay_max_seconds >= options.delay_min_seconds)) {
    throw InvalidInput("Die Scan-Verzögerungsgrenzen sind ungültig.");
  }
  const AccountConfig config = options.config ? *options.config : load_config();
  StopSignal own_stop;
  StopSignal& stop = options.stop_event != nullptr ? *options.stop_event : own_stop;
  // The lambda refers to the local signal and the caller's options, so it must not outlive this
  // call.
  const ScanWait wait = options.wait ? options.wait : [&stop, &options](double seconds) {
    return stop.wait(seconds, clock_or_system(options.clock));
  };
  const PauseDraw draw = options.random_pause ? options.random_pause : uniform_pause_draw();
  std::mt19937_64 engine{std::random_device{}()};
  const auto report = [&](const ordered_json& record) {
    if (options.progress) options.progress(record);
  };

  auto client =
      options.client_factory
          ? options.client_factory(AccountRole::SCHEDULE, config.schedule_credential_target)
          : std::make_unique<GatewayClient>(AccountRole::SCHEDULE,
                                            config.schedule_credential_target);
  // The search's own marker wins, even if the check for a new schedule has moved the stored end
  // since. Without it the search starts the day after that end, or else the day after the last
  // stored day.
  std::optional<Day> day = marker_day(BOUNDARY_PROBE_NEXT_DATE_KEY, db_path);
  if (!day) {
    if (const auto end = marker_day(PUBLISHED_SCHEDULE_END_KEY, db_path)) day = add_days(*end, 1);
  }
  if (!day) {
    const auto status = timetable_database_status(db_path);
    if (status.last_day) {
      if (const auto last = parse_iso_day(*status.last_day)) day = add_days(*last, 1);
    }
  }
  if (!day) throw InvalidInput(NO_START_DAY);

  DiscoveryResult result;
  // Reads `day` when called. After a settled day it has already moved on, and during a retry wait
  // it is still the open day, so next_date names the first day left to probe.
  const auto stopped = [&] {
    result.stopped = true;
    result.next_date = iso_day(*day);
    return result;
  };
  while (!stop.is_set()) {
    const std::string date = iso_day(*day);
    // One answer settles a day, so the order decides which direction is asked; shuffling spreads
    // the requests over the directions from day to day.
    std::vector<Direction> directions = all_directions();
    if (options.shuffle) {
      options.shuffle(directions);
    } else {
      std::shuffle(directions.begin(), directions.end(), engine);
    }
    // Stays empty while directions are refused. An answer without rows is still an answer and ends
    // the search through the directions; both cases end up as an empty day below.
    std::optional<std::vector<GatewayTimetableRow>> answer;
    Direction tried;
    for (const auto& direction : directions) {
      tried = direction;
      const auto& [origin, destination] = direction;
      // Each direction has its own allowance: with max_retries 10 it may take 11 requests before
      // the search fails.
      int retry = 0;
      for (;;) {
        report({{"kind", "boundary_probe"},
                {"date", date},
                {"origin", origin},
                {"destination", destination},
                {"checked_days", result.checked_days}});
        std::string error;
        try {
          answer = client->fetch_timetable(origin, destination, date);
          break;
        } catch (const HttpError& e) {
          // Only "bad request" and "not found" say the day is not there; a refused
          // or throttled request (401, 403, 429) says nothing about the timetable.
          if (e.status() == 400 || e.status() == 404) {
            report({{"kind", "boundary_route_unavailable"},
                    {"date", date},
                    {"origin", origin},
                    {"destination", destination},
                    {"status_code", e.status()}});
            // Leaves just the retry loop, so the next direction is tried. A day is taken as
            // refused once all directions have been turned away.
            break;
          }
          error = e.what();
        } catch (const std::exception& e) {
          error = e.what();
        }
        if (retry >= options.max_retries) {
          // Nothing has been stored for this day yet, so the markers still point to it or to the
          // original start, and a later call can take it up again.
          throw Error("Grenzensuche " + date + " " + origin + "-" + destination + " nach " +
                      std::to_string(options.max_retries) +
                      " Wiederholungen fehlgeschlagen: " + error);
        }
        ++retry;
        report({{"kind", "retry_wait"},
                {"date", date},
                {"origin", origin},
                {"destination", destination},
                {"retry", retry},
                {"seconds", options.retry_wait_seconds},
                {"error", error}});
        if (wait(options.retry_wait_seconds)) return stopped();
      }
      if (answer) break;
    }

    const std::vector<GatewayTimetableRow> rows =
        answer ? *answer : std::vector<GatewayTimetableRow>{};
    // The rows are saved under the direction that answered, or under the last one tried if all
    // were refused. The other directions of the day get no entry here.
    save_timetable(date, tried.first, tried.second, rows,
                   SOURCE_URL() + " (zufällige Fahrplangrenzen-Suche)", db_path, current(options));
    ++result.checked_days;
    if (rows.empty()) {
      // If 2025-07-01 is empty, the end becomes 2025-06-30 while the probe marker stays on
      // 2025-07-01, so the next search asks for the same day again and notices when it has been
      // published.
      const std::string end = iso_day(add_days(*day, -1));
      set_schema_value(PUBLISHED_SCHEDULE_END_KEY, end, db_path);
      set_schema_value(BOUNDARY_PROBE_NEXT_DATE_KEY, date, db_path);
      report({{"kind", "boundary"},
              {"unpublished_date", date},
              {"effective_end", end},
              {"checked_days", result.checked_days}});
      result.unpublished_date = date;
      result.effective_end = end;
      result.route = tried;
      return result;
    }
    // Both markers are written after each day and before the pause, so a stop during the pause
    // loses no progress. Rows for 2025-07-01 set the end to that day and the next probe to
    // 2025-07-02.
    set_schema_value(PUBLISHED_SCHEDULE_END_KEY, date, db_path);
    day = add_days(*day, 1);
    set_schema_value(BOUNDARY_PROBE_NEXT_DATE_KEY, iso_day(*day), db_path);
    const double seconds = draw(options.delay_min_seconds, options.delay_max_seconds);
    report({{"kind", "delay"}, {"seconds", seconds}, {"checked_days", result.checked_days}});
    if (wait(seconds)) return stopped();
  }
  // Reached when the signal was already set at the head of the loop, possibly before the first
  // request; checked_days is then 0 and next_date is the starting day.
  return stopped();
}

}  // namespace faehre
