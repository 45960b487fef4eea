/*
 * Takes one scan job from creation or resumption to its final status. run_scan builds a Runner,
 * whose run() settles the job id and hands over to work(), which walks the pending items in order
 * and passes those that need fetching to request(). Outcomes go to the database item by item, so
 * the stored rows, not the Runner's memory, decide what a resumed run still has to do. One stop
 * signal is checked between items and ends the default waits early. An exception that escapes
 * work() goes through pause_after_failure() before it reaches the caller, so an unfinished job
 * stays resumable.
 */
#include "scan/scan_runner.h"

#include <cmath>
#include <random>
#include <utility>

#include "base/errors.h"
#include "core/config.h"
#include "core/database.h"
#include "core/gateway_endpoints.h"
#include "core/harbors.h"
#include "core/random_pause.h"
#include "core/timetable_store.h"
#include "scan/refresh_rule.h"
#include "support/error_report.h"
#include "watch/notification_mail.h"

namespace faehre {
namespace fs = std::filesystem;

const char* const DEFAULT_WARNING_EMAIL = CONTACT;

namespace {

using nlohmann::ordered_json;

constexpr const char* DATES_REQUIRED = "Für einen neuen Scan werden Start- und Enddatum benötigt.";
constexpr const char* BAD_DELAY_BOUNDS = "Die Scan-Verzögerungsgrenzen sind ungültig.";
constexpr const char* BAD_RETRY_WAIT = "Die Wartezeit vor einer Wiederholung ist ungültig.";
constexpr const char* BAD_MAX_RETRIES = "Die Zahl der Wiederholungen ist ungültig.";
constexpr const char* UNKNOWN_KIND = "Unbekannte Scan-Art.";
// The wording stays fixed whatever max_retries says; the message names the count.
constexpr const char* WARNING_FIRST_LINE =
    "Der Fahrplanserver hat auch nach zehn Wiederholungen nicht geantwortet.";

// run() checks this before it touches the database, so a misspelled kind creates no job.
bool known_kind(const std::string& kind) {
  return kind == "full" || kind == "update" || kind == "archive" || kind == "boundary";
}

// Items of one travel day of the job, for the boundary test.
struct DayCounts {
  std::int64_t items = 0;
  std::int64_t pending = 0;
  std::int64_t failed = 0;
  std::int64_t sailings = 0;
};

// Counts over the whole job rather than this run, so items finished before a resume are included.
// An aggregate without GROUP BY yields one row even when nothing matches, which is why the row is
// read unchecked; COALESCE turns the NULL sums of that case into 0.
DayCounts day_counts(const std::string& job_id, const std::string& travel_date,
                     const fs::path& db_path) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    const auto row = db.query_one(
        "SELECT COUNT(*) AS items, COALESCE(SUM(status = 'pending'), 0) AS pending,"
        " COALESCE(SUM(status = 'failed'), 0) AS failed,"
        " COALESCE(SUM(result_count), 0) AS sailings"
        " FROM scan_job_items WHERE job_id = ?1 AND travel_date = ?2",
        job_id, travel_date);
    return DayCounts{row->integer("items"), row->integer("pending"), row->integer("failed"),
                     row->integer("sailings")};
  });
}

// The step goes through sys_days, so month and year ends roll over: 2025-03-01 gives 2025-02-28.
std::string day_before(const std::string& iso) {
  const auto day = parse_iso_day(iso);
  if (!day) throw InvalidInput("Ungültiges Datum: " + iso);
  return iso_day(Day{std::chrono::sys_days{*day} - std::chrono::days{1}});
}

// ordered_json keeps insertion order, so `kind` stays the first key when callers append their own
// fields.
ordered_json route_record(const char* kind, const ScanJob& job, const ScanItem& item) {
  return ordered_json{{"kind", kind},
                      {"job", job},
                      {"date", item.travel_date},
                      {"origin", item.origin},
                      {"destination", item.destination}};
}

class Runner {
 public:
  // The default wait captures `this` and stop_ may point into the object, so a Runner must stay
  // where it was built. Its StopSignal member, which can't be copied, enforces that.
  Runner(const ScanSettings& settings, fs::path db_path) : s_(settings), db_(std::move(db_path)) {
    stop_ = s_.stop_event != nullptr ? s_.stop_event : &own_stop_;
    // A wait supplied by the caller replaces the signal's timed wait altogether, so it must itself
    // return true when the run is to stop.
    wait_ = s_.wait ? s_.wait : [this](double seconds) {
      return stop_->wait(seconds, clock_or_system(s_.clock));
    };
    draw_ = s_.random_pause ? s_.random_pause : uniform_pause_draw();
  }

  ScanResult run() {
    if (!known_kind(s_.scan_kind)) throw InvalidInput(UNKNOWN_KIND);
    job_id_ = s_.job_id;
    // A resumed job ignores the dates. The kind is still read from the settings, not from the
    // stored job, so whoever resumes a "full" job must name that kind again for the refresh rule
    // to apply.
    if (job_id_.empty()) {
      if (s_.start_date.empty() || s_.end_date.empty()) throw InvalidInput(DATES_REQUIRED);
      job_id_ = create_scan_job(s_.scan_kind, s_.start_date, s_.end_date, db_).id;
    }
    // The job id is settled before this block, so the handlers have a job to pause. Failures
    // further up leave no job behind.
    try {
      return work();
    } catch (const std::exception& e) {
      pause_after_failure(e.what());
      throw;
    } catch (...) {
      pause_after_failure("unbekannter Fehler");
      throw;
    }
  }

 private:
  TimePoint now() const { return clock_or_system(s_.clock).now(); }

  void report(const ordered_json& record) const {
    if (s_.progress) s_.progress(record);
  }

  ScanResult result(const ScanJob& job, bool stopped, bool boundary) const {
    return ScanResult{job, errors_, stopped, boundary, job.processed_requests, job.total_requests};
  }

  // The optional error is stored with the paused job, so a stop during a retry wait keeps the
  // failure that led to the wait.
  ScanResult paused(const std::string& error = "") {
    return result(set_scan_job_status(job_id_, "paused", "", error, db_), true, false);
  }

  ScanResult work() {
    // The comparisons are negated so that NaN is rejected too, since it compares false with
    // everything. A finite upper bound that is at least the lower one makes both finite.
    if (!(s_.delay_min_seconds >= 0.0) || !(s_.delay_max_seconds >= s_.delay_min_seconds) ||
        !std::isfinite(s_.delay_max_seconds)) {
      throw InvalidInput(BAD_DELAY_BOUNDS);
    }
    // Infinity passes: StopSignal::wait turns it into a wait that ends with the signal alone.
    if (!(s_.retry_wait_seconds >= 0.0)) throw InvalidInput(BAD_RETRY_WAIT);
    if (s_.max_retries < 0) throw InvalidInput(BAD_MAX_RETRIES);

    ScanJob job = set_scan_job_status(job_id_, "running", "", "", db_);
    const std::string target = s_.credential_target.empty()
                                   ? load_config().schedule_credential_target
                                   : s_.credential_target;
    client_ = s_.client_factory ? s_.client_factory(AccountRole::SCHEDULE, target)
                                : std::make_unique<GatewayClient>(AccountRole::SCHEDULE, target);
    report({{"kind", "start"}, {"job", job}});

    // Read once, so an item given up in this run is not tried again by the loop below.
    const auto items = pending_scan_items(job_id_, db_);
    bool boundary = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ScanItem& item = items[i];
      if (stop_->is_set()) {
        ScanResult r = paused();
        report({{"kind", "stopped"}, {"job", r.job}});
        return r;
      }

      bool requested = true;
      // A stored day that is not yet due settles the item with its stored count. The attempts stay
      // as they were because no request was made, and the pause further down is skipped for the
      // same reason.
      if (s_.scan_kind == "full") {
        const RefreshDecision decision =
            full_scan_refresh_decision(item.travel_date, item.origin, item.destination, now(), db_);
        if (!decision.due) {
          job = update_scan_item(job_id_, item.sequence_no, "done", decision.result_count,
                                 item.attempts, "", db_);
          ordered_json record = route_record("cache_skip", job, item);
          record.update(ordered_json(decision));
          report(record);
          requested = false;
        }
      }
      if (requested) {
        // A value comes back only for a stop. Otherwise the item is settled as done or failed, and
        // `job` has been refreshed through the reference.
        if (auto stopped = request(item, job)) return *stopped;
      }

      if (s_.detect_unpublished_boundary) {
        const DayCounts day = day_counts(job_id_, item.travel_date, db_);
        // The day must be complete before it counts as unpublished. With 12 directions, counts of
        // 12 items, 0 pending, 0 failed and 0 sailings end the scan; a single failed item or a
        // single sailing lets it go on, as does a job that holds fewer items for the day.
        if (day.items == static_cast<std::int64_t>(all_directions().size()) && day.pending == 0 &&
            day.failed == 0 && day.sailings == 0) {
          job = truncate_scan_job_at_unpublished_day(job_id_, item.travel_date, db_);
          report({{"kind", "boundary"},
                  {"job", job},
                  {"unpublished_date", item.travel_date},
                  {"effective_end", day_before(item.travel_date)}});
          boundary = true;
          // `items` was read before the job was cut short and may still list later days, so the
          // loop must end here.
          break;
        }
      }

      // No pause follows the last item. If the signal is already set, the check at the head of the
      // loop handles it.
      if (requested && i + 1 < items.size() && !stop_->is_set()) {
        const double seconds = draw_(s_.delay_min_seconds, s_.delay_max_seconds);
        report({{"kind", "delay"}, {"job", job}, {"seconds", seconds}});
        if (wait_(seconds)) return paused();
      }
    }

    // Read afresh so that the status rests on the failures of the whole job, including those of
    // earlier runs, and on the end date a boundary may have set.
    job = get_scan_job(job_id_, db_);
    const std::string status = job.failed_requests > 0 ? "completed_with_errors" : "completed";
    const std::string end =
        job.effective_end_date.empty() ? job.requested_end_date : job.effective_end_date;
    job = set_scan_job_status(job_id_, status, end, "", db_);
    report({{"kind", "done"}, {"job", job}, {"errors", errors_}, {"boundary_found", boundary}});
    return result(job, false, boundary);
  }

  // The request loop of one item; a result only when a stop ended it.
  std::optional<ScanResult> request(const ScanItem& item, ScanJob& job) {
    // Earlier attempts use up the allowance. With max_retries 10, an item starting at 0 gets up to
    // 11 requests, and one starting at 3 gets up to 8, for retry values 3 to 10.
    std::int64_t retry = item.attempts;
    for (;;) {
      std::string error;
      // The block also covers saving and the progress callback, so a database error there is
      // retried just like a failed fetch.
      try {
        ordered_json record = route_record("request", job, item);
        record["retry"] = retry;
        report(record);
        const auto rows = client_->fetch_timetable(item.origin, item.destination, item.travel_date);
        // The rows are saved before the item is marked done. If the run breaks off in between, the
        // item stays pending and is fetched again instead of being lost.
        const auto count = save_timetable(item.travel_date, item.origin, item.destination, rows,
                                          explorer_timetable_source(), db_, now());
        job = update_scan_item(job_id_, item.sequence_no, "done", static_cast<std::int64_t>(count),
                               retry + 1, "", db_);
        ordered_json saved = route_record("saved", job, item);
        saved["count"] = count;
        report(saved);
        return std::nullopt;
      } catch (const HttpError& e) {
        // An exception thrown while this refusal is being stored is not caught by the handler
        // below; it ends the run and pauses the job.
        if (e.status() == 400 || e.status() == 404) {
          // The gateway refuses days it has not published; such a day counts
          // as stored without sailings.
          save_timetable(item.travel_date, item.origin, item.destination,
                         std::vector<GatewayTimetableRow>{}, unpublished_timetable_source(), db_,
                         now());
          job = update_scan_item(job_id_, item.sequence_no, "done", 0, retry + 1, "", db_);
          ordered_json record = route_record("boundary_route_unavailable", job, item);
          record["status_code"] = e.status();
          report(record);
          return std::nullopt;
        }
        error = e.what();
      } catch (const std::exception& e) {
        error = e.what();
      }

      if (retry >= s_.max_retries) {
        give_up(item, job, retry, error);
        return std::nullopt;
      }
      ++retry;
      ordered_json record = route_record("retry_wait", job, item);
      record["retry"] = retry;
      record["seconds"] = s_.retry_wait_seconds;
      record["error"] = error;
      report(record);
      // The item has not been updated at this point, so it stays pending for the next run.
      if (wait_(s_.retry_wait_seconds)) return paused(error);
    }
  }

  void give_up(const ScanItem& item, ScanJob& job, std::int64_t retry, const std::string& error) {
    const std::string message = item.travel_date + " " + item.origin + "-" + item.destination +
                                ": nach " + std::to_string(s_.max_retries) +
                                " Wiederholungen fehlgeschlagen: " + error;
    errors_.push_back(message);
    // `retry` counts repeats, so the requests made are one more: giving up at retry 10 stores 11
    // attempts.
    job = update_scan_item(job_id_, item.sequence_no, "failed", 0, retry + 1, message, db_);
    report({{"kind", "error"}, {"job", job}, {"message", message}});
    // The failure is already recorded, so a mail that can't be sent is merely reported and the
    // scan goes on to the next item.
    try {
      MailSender& sender = s_.mail_sender != nullptr ? *s_.mail_sender : default_mail_sender();
      send_scan_warning_email(s_.warning_email, SCAN_WARNING_SUBJECT,
                              std::string(WARNING_FIRST_LINE) + "\n\n" + message, sender);
    } catch (const std::exception& e) {
      report({{"kind", "warning_error"}, {"message", e.what()}});
    }
  }

  void pause_after_failure(const std::string& error) noexcept {
    try {
      const ScanJob job = get_scan_job(job_id_, db_);
      // A finished job keeps its status. If the progress callback throws on the "done" record, the
      // job is already "completed" and must not fall back to "paused".
      if (job.status == "pending" || job.status == "running") {
        set_scan_job_status(job_id_, "paused", "", "Scan unterbrochen: " + error, db_);
      }
    } catch (...) {
      // The original failure matters more than this one.
    }
  }

  // Held by reference, so the settings must outlive the Runner; run_scan uses it within a single
  // expression.
  const ScanSettings& s_;
  fs::path db_;
  StopSignal own_stop_;
  StopSignal* stop_ = nullptr;
  ScanWait wait_;
  PauseDraw draw_;
  std::unique_ptr<GatewayClient> client_;
  std::string job_id_;
  std::vector<std::string> errors_;
};

}  // namespace

// There is no way back: once set, the signal stays set, and a new scan needs a new one.
void StopSignal::set() { source_.request_stop(); }

bool StopSignal::is_set() const { return source_.stop_requested(); }

std::stop_token StopSignal::token() const { return source_.get_token(); }

bool StopSignal::wait(double seconds, const Clock& clock) const {
  // Beyond about three years a deadline could overflow the clock; such a
  // wait only ends with the signal.
  constexpr double LONGEST_TIMED_WAIT = 1e8;
  // The negated comparison treats NaN as no wait.
  if (!(seconds > 0.0)) return is_set();
  // 2.5 becomes 2,500,000,000 ns. A 64-bit nanosecond count holds about 292 years, and casting a
  // double beyond that range would be undefined.
  const auto duration = seconds >= LONGEST_TIMED_WAIT
                            ? std::chrono::nanoseconds::max()
                            : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::duration<double>(seconds));
  return clock.wait(duration, token());
}

void to_json(nlohmann::ordered_json& j, const ScanResult& result) {
  j = nlohmann::ordered_json{{"job", result.job},
                             {"errors", result.errors},
                             {"stopped", result.stopped},
                             {"boundary_found", result.boundary_found},
                             {"completed", result.completed},
                             {"total", result.total}};
}

std::string explorer_timetable_source() { return SOURCE_URL() + " (Explorer-Fahrplankonto)"; }

std::string unpublished_timetable_source() {
  return SOURCE_URL() + " (Explorer-Fahrplankonto; nicht veröffentlicht)";
}

ScanResult run_scan(const ScanSettings& settings, const fs::path& db_path) {
  return Runner(settings, db_path).run();
}

}  // namespace faehre
