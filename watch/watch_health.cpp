/*
 * Turns facts about the sailing watch into one verdict with German reasons. current_watch_health
 * fills a WatchHealthFacts, taking what the caller already read and reading the rest, and hands it
 * with the run list to judge_with_runs; judge_watch_health enters at that same step with
 * ready-made facts. The judging goes through the runs newest first, collects reasons in a fixed
 * order, moves the blinding ones to the front and builds verdict and sentence from the first.
 * to_json writes the result through the header's field visitors.
 */
#include "watch/watch_health.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>

#include "core/account_credentials.h"
#include "core/paths.h"
#include "watch/mail_config.h"
#include "watch/notification_channels.h"
#include "watch/scheduled_tasks.h"
#include "watch/task_definitions.h"

namespace faehre {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// A run without an end that started longer ago than the runner's own limit
// was killed; a younger one may still be running.
constexpr minutes RUN_TIME_LIMIT{30};

// An unreadable stamp gives nullopt instead of an error, and each caller has its own answer:
// outcome takes such a start as failed, display_stamp shows the raw text, and the 24-hour count
// leaves the run out.
std::optional<TimePoint> moment_of(const std::string& stamp) {
  const auto parsed = parse_iso_timestamp(stamp);
  if (!parsed) return std::nullopt;
  return parsed->moment;
}

// "Do 18.12.2026, 22:20" in local time.
std::string display_moment(TimePoint moment) {
  // tm_wday counts from Sunday as 0, so the table has to begin with "So".
  static constexpr const char* WEEKDAYS[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  const std::tm local = local_tm(moment);
  char text[40];
  // tm_mon runs from 0 to 11 and tm_year counts from 1900, hence the two additions.
  std::snprintf(text, sizeof text, "%s %02d.%02d.%04d, %02d:%02d", WEEKDAYS[local.tm_wday],
                local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min);
  return text;
}

std::string display_stamp(const std::string& stamp) {
  const auto moment = moment_of(stamp);
  return moment ? display_moment(*moment) : stamp;
}

// A running run is no evidence either way; the judgement skips it instead of counting it as a
// success or a failure.
enum class RunOutcome { succeeded, failed, running };

// The success flag wins before the end stamp is looked at. Without success or an end, age decides:
// started at 22:00, a run is running at 22:29 and failed from 22:30 on, since the comparison is
// strict. A start that cannot be read also means failed.
RunOutcome outcome(const TaskRun& run, TimePoint now) {
  if (run.success == 1) return RunOutcome::succeeded;
  if (!run.finished_at.empty()) return RunOutcome::failed;
  const auto started = moment_of(run.started_at);
  return started && now - *started < RUN_TIME_LIMIT ? RunOutcome::running : RunOutcome::failed;
}

// The full stop is added when there is no detail; a detail is appended as it stands and brings its
// own ending.
std::string with_detail(const std::string& text, const std::string& detail) {
  return detail.empty() ? text + "." : text + ": " + detail;
}

}  // namespace

// Names and order of the JSON keys come from visit_watch_health_fields, so a new member is added
// there and not here.
void to_json(nlohmann::ordered_json& j, const WatchHealth& h) {
  j = nlohmann::ordered_json::object();
  visit_watch_health_fields(h, [&j](const char* name, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    // The branch must be constexpr: the plain assignment below is then not compiled for the
    // reasons vector, whose items are spelled out field by field here.
    if constexpr (std::is_same_v<Value, std::vector<WatchHealthReason>>) {
      nlohmann::ordered_json reasons = nlohmann::ordered_json::array();
      for (const WatchHealthReason& reason : value) {
        // The reference is used up before the next emplace_back, which may move the array's items.
        nlohmann::ordered_json& item = reasons.emplace_back(nlohmann::ordered_json::object());
        visit_reason_fields(
            reason, [&item](const char* key, const std::string& text) { item[key] = text; });
      }
      j[name] = std::move(reasons);
    } else {
      j[name] = value;
    }
  });
}

namespace {

// The runs apart from the facts, so that a caller's runs are judged without a copy.
WatchHealth judge_with_runs(const WatchHealthFacts& f, std::span<const TaskRun> runs) {
  WatchHealth h;
  h.task_exists = f.task_exists;
  h.task_next_run = f.task_next_run;
  h.account_password = f.account_password;
  // Set up and able to send are two facts, and readiness needs both. Likewise a channel below
  // counts as ready when it is also switched on.
  h.mail_ready = f.mail_configured && f.mail_credential;
  h.ntfy_ready = f.ntfy_enabled && f.ntfy_ready;
  h.webhook_ready = f.webhook_enabled && f.webhook_ready;
  h.online_paused = f.online_paused;
  h.active_watches = f.active_watches;

  std::optional<TimePoint> last_success;
  bool any_recent = false;
  bool recent_success = false;
  // This loop relies on newest-first order. With failed, failed, succeeded, failed it counts 2
  // failures, keeps the summary of the first one and takes the third as last success; the fourth
  // no longer changes the count.
  for (const TaskRun& run : runs) {
    const RunOutcome result = outcome(run, f.now);
    if (result == RunOutcome::running) continue;
    const auto started = moment_of(run.started_at);
    // Exactly 24 hours old still counts as recent. Together the two flags tell "nothing ran" from
    // "everything that ran failed"; the latter alone leads to all_failed.
    if (started && f.now - *started <= hours(24)) {
      any_recent = true;
      recent_success = recent_success || result == RunOutcome::succeeded;
    }
    if (result == RunOutcome::succeeded) {
      if (!last_success) {
        last_success = started;
        h.last_success = run.started_at;
      }
    } else if (!last_success && h.last_success.empty()) {
      if (h.failed_runs_since_success == 0) h.last_error = run.summary;
      ++h.failed_runs_since_success;
    }
  }

  // An interval of zero or less falls back to a day; otherwise the age limits below would shrink
  // to an hour or nothing.
  const minutes interval{f.interval_minutes > 0 ? f.interval_minutes : 1440};
  // The order of the add calls matters: the first blinding reason, or else the first limiting one,
  // supplies the text of the sentence.
  const auto add = [&](const char* code, const char* severity, std::string text, const char* fix,
                       const char* label) {
    h.reasons.push_back({code, severity, std::move(text), fix, label});
  };

  // With active watches a missing part can blind the check. Without any, nothing can be missed, so
  // the other branch adds limiting reasons at most.
  if (f.active_watches > 0) {
    if (!f.task_exists) {
      add("no_task", VERDICT_BLIND, "Die Prüfaufgabe fehlt; niemand sieht nach den Kojenwachten.",
          "install_task", "Prüfaufgabe anlegen");
    }
    if (!f.account_password) {
      add("no_password", VERDICT_BLIND,
          "Für das Buchungskonto ist kein Kennwort gespeichert; die Prüfung kann sich nicht "
          "anmelden.",
          "enter_password", "Kennwort eintragen");
    }
    // Blind only when no way at all would carry the news.
    const bool channel_on = f.ntfy_enabled || f.webhook_enabled;
    const bool channel_works = h.ntfy_ready || h.webhook_ready;
    // The first case needs a channel that is on, so both no_mail cases are reached with ntfy and
    // webhook off, where mail is the one way left. The last case means some way works: with mail
    // ready and ntfy on but incomplete, the result is limited and not blind.
    if (!h.mail_ready && !channel_works && channel_on) {
      add("no_channel", VERDICT_BLIND,
          "Weder das Postfach noch ntfy oder der Webhook sind fertig eingerichtet; eine frei "
          "gewordene Fahrt würde niemandem gemeldet.",
          "setup_channels", "Benachrichtigung einrichten");
    } else if (!channel_works && !f.mail_configured) {
      add("no_mail", VERDICT_BLIND,
          "Für die Benachrichtigung ist kein Postfach eingerichtet; eine frei gewordene Fahrt "
          "würde niemandem gemeldet.",
          "setup_mail", "E-Mail einrichten");
    } else if (!channel_works && !f.mail_credential) {
      add("no_mail", VERDICT_BLIND,
          "Für das Benachrichtigungs-Postfach ist kein Kennwort gespeichert; es kann keine "
          "Mail senden.",
          "setup_mail", "E-Mail einrichten");
    } else {
      if (f.ntfy_enabled && !h.ntfy_ready) {
        add("channel_incomplete", VERDICT_LIMITED,
            "ntfy ist eingeschaltet, aber Server oder Thema fehlen; die Push-Nachricht geht "
            "nicht hinaus.",
            "setup_channels", "Benachrichtigung einrichten");
      }
      if (f.webhook_enabled && !h.webhook_ready) {
        add("channel_incomplete", VERDICT_LIMITED,
            "Der Webhook ist eingeschaltet, aber seine Adresse fehlt; er wird nicht aufgerufen.",
            "setup_channels", "Benachrichtigung einrichten");
      }
    }
    if (f.online_paused) {
      add("paused", VERDICT_BLIND, with_detail("Der Onlinezugriff ist pausiert", f.pause_message),
          "", "");
    }
    // Needs at least one finished run in the last 24 hours; a computer that was off all day falls
    // to the stale rule instead.
    if (any_recent && !recent_success) {
      add("all_failed", VERDICT_BLIND,
          with_detail("Alle Prüfungen der letzten 24 Stunden sind fehlgeschlagen", h.last_error),
          "", "");
    }
    // Measured from the last success, or from the first wish when none came yet.
    const auto since = last_success ? last_success : moment_of(f.oldest_active_watch_created);
    // With an interval of 60 minutes the limit is 2 * 60 + 60 = 180 minutes. If there is neither a
    // readable success nor a readable watch date, since is empty and nothing is stale.
    const bool stale = since && f.now - *since > 2 * interval + hours(1);
    if (stale) {
      add("stale", VERDICT_BLIND,
          std::string(last_success ? "Seit " : "Seit der ersten Kojenwacht am ") +
              display_moment(*since) +
              " hat keine Prüfung geklappt; war der Rechner aus oder ist die Prüfaufgabe "
              "gestoppt?",
          "", "");
    }
    // Left out when all_failed already reports the same failures with the same detail.
    if (h.failed_runs_since_success > 0 && !(any_recent && !recent_success)) {
      add("failed_run", VERDICT_LIMITED,
          with_detail("Die letzte Prüfung ist fehlgeschlagen", h.last_error), "", "");
    }
    // Covers the hour before stale takes over: at an interval of 1440 minutes, a success more than
    // 48 and up to 49 hours old is late, an older one stale.
    if (!stale && last_success && f.now - *last_success > 2 * interval) {
      add("late", VERDICT_LIMITED,
          "Die letzte erfolgreiche Prüfung am " + display_moment(*last_success) +
              " liegt mehr als zwei Prüfintervalle zurück.",
          "", "");
    }
  } else {
    if (!f.task_exists) {
      add("no_task", VERDICT_LIMITED,
          "Die Prüfaufgabe fehlt; neue Kojenwachten würden nicht geprüft.", "install_task",
          "Prüfaufgabe anlegen");
    }
    if (h.failed_runs_since_success > 0) {
      add("failed_run", VERDICT_LIMITED,
          with_detail("Die letzte Prüfung ist fehlgeschlagen", h.last_error), "", "");
    }
  }

  // Stable, so each group keeps the order of the add calls: channel_incomplete, paused, failed_run
  // becomes paused, channel_incomplete, failed_run.
  std::stable_partition(h.reasons.begin(), h.reasons.end(),
                        [](const WatchHealthReason& r) { return r.severity == VERDICT_BLIND; });
  // After the partition, the first entry answers for the whole list whether anything blinds.
  if (!h.reasons.empty() && h.reasons.front().severity == VERDICT_BLIND) {
    h.verdict = VERDICT_BLIND;
    h.sentence = "Die Kojenwacht ist blind: " + h.reasons.front().text;
  } else if (!h.reasons.empty()) {
    h.verdict = VERDICT_LIMITED;
    h.sentence = "Die Kojenwacht sieht eingeschränkt: " + h.reasons.front().text;
  } else {
    h.verdict = VERDICT_SEES;
    if (f.active_watches == 0) {
      h.sentence = "Keine aktive Kojenwacht; die Prüfaufgabe ist bereit.";
    } else if (last_success) {
      h.sentence = "Die Kojenwacht sieht: letzte erfolgreiche Prüfung " +
                   display_moment(*last_success) + ".";
      if (!f.task_next_run.empty()) {
        h.sentence += " Nächste Prüfung " + display_stamp(f.task_next_run) + ".";
      }
    } else {
      // No failures were counted here, since each would have left a reason; the oldest watch is
      // also not yet old enough to be stale.
      h.sentence = "Die Kojenwacht sieht: die erste Prüfung steht noch aus.";
    }
  }
  return h;
}

}  // namespace

WatchHealth judge_watch_health(const WatchHealthFacts& f) { return judge_with_runs(f, f.runs); }

namespace {

// A configuration that cannot be read counts as no mailbox.
std::optional<MailConfig> readable_mail_config() {
  try {
    return existing_mail_config();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A failed read and an empty password give the same answer, so the user is asked to enter one in
// both cases.
bool has_password(const std::string& target) {
  try {
    return !credential_values(target).second.empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

WatchHealth current_watch_health(const AccountConfig& config, const std::string& installation_id,
                                 TimePoint now, const KnownWatchFacts& known) {
  WatchHealthFacts f;
  f.now = now;
  f.interval_minutes = config.watch_interval_minutes;
  // The runs stay outside f, whose own list remains empty; they go to judge_with_runs as a span.
  // read_runs must therefore live until the return.
  std::vector<TaskRun> read_runs;
  if (!known.runs) {
    try {
      read_runs = task_run_history(CLIENT_TASK_NAME, WATCH_HEALTH_RUNS);
    } catch (const std::exception&) {
      // No history is read as no successful check.
    }
  }

  std::vector<nlohmann::ordered_json> read_tasks;
  if (!known.tasks) {
    try {
      // If the listing throws, the loop below sees no tasks, task_exists stays false and the
      // judgement reports no_task.
      read_tasks = list_project_tasks({CLIENT_TASK_NAME}, false);
    } catch (const std::exception&) {
    }
  }
  for (const auto& task : known.tasks ? *known.tasks : read_tasks) {
    // A caller's listing may hold other tasks as well, so the name is checked here too.
    if (task.value("name", "") == CLIENT_TASK_NAME) {
      f.task_exists = true;
      f.task_next_run = task.value("next_run", "");
    }
  }

  std::vector<AvailabilityWatch> read_watches;
  if (!known.active_watches) read_watches = get_availability_watches(installation_id, true);
  for (const auto& watch : known.active_watches ? *known.active_watches : read_watches) {
    // A borrowed list may contain inactive watches; they must neither count nor set the oldest
    // date.
    if (watch.active != 1) continue;
    ++f.active_watches;
    // The stamps are compared as text, which matches their order in time when they share one
    // format.
    if (f.oldest_active_watch_created.empty() || watch.created_at < f.oldest_active_watch_created) {
      f.oldest_active_watch_created = watch.created_at;
    }
  }

  PolicyResult read_policy;
  if (!known.policy) read_policy = cached_remote_service_policy();
  const PolicyResult& policy = known.policy ? *known.policy : read_policy;
  f.online_paused = !policy.online_allowed;
  f.pause_message = policy.service_message;

  // Tests whether the caller knows the answer, not what it is: a known false is taken over without
  // another look at the credential store.
  f.account_password = known.account_password ? *known.account_password
                                              : has_password(config.booking_credential_target);
  // The channel settings come from the same configuration, so without a readable one mail, ntfy
  // and webhook all stay off; with active watches that yields no_mail.
  if (const auto mail = readable_mail_config()) {
    f.mail_configured = !mail_config_is_placeholder(*mail);
    // The credential is not looked up while the configuration still holds placeholders.
    f.mail_credential = f.mail_configured && has_password(mail->smtp_credential_target);
    try {
      const ChannelSettings channels = channel_settings(*mail);
      f.ntfy_enabled = channels.ntfy.enabled;
      f.ntfy_ready = ntfy_ready(channels.ntfy);
      f.webhook_enabled = channels.webhook.enabled;
      f.webhook_ready = webhook_ready(channels.webhook);
    } catch (const std::exception&) {
      // Unreadable channel keys count as channels that do not work.
    }
  }
  return judge_with_runs(f, known.runs ? *known.runs : read_runs);
}

}  // namespace faehre
