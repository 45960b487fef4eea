/*
 * Checks how facts about the scheduled check become a verdict with reasons. A table starts each
 * case from healthy facts, changes none or a few of them and names the expected verdict and the
 * reason codes in their order; a last test compares the German sentences word for word. The
 * current moment is one of the facts, so the outcome does not depend on when the tests run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/timestamps.h"
#include "tests/support/local_time_zone.h"
#include "watch/watch_health.h"

namespace faehre {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// 2026-12-18 12:00 local (Berlin) is the "now" of every case.
TimePoint at(const std::string& stamp) { return parse_iso_timestamp(stamp)->moment; }
const char* const NOW = "2026-12-18T12:00:00+01:00";

// The run finishes in the moment it starts. Cases that need a running or killed run empty
// finished_at afterwards.
TaskRun run(const std::string& started, bool success, const std::string& summary = "") {
  TaskRun r;
  r.started_at = started;
  r.finished_at = started;
  r.success = success ? 1 : 0;
  r.summary = summary;
  return r;
}

// Everything in order: a task, a password, a mailbox, one active watch, and
// a successful check an hour ago with an interval of one hour.
WatchHealthFacts fine() {
  WatchHealthFacts f;
  f.now = at(NOW);
  f.runs = {run("2026-12-18T11:00:00+01:00", true)};
  f.task_exists = true;
  f.active_watches = 1;
  f.oldest_active_watch_created = "2026-12-17T09:00:00+01:00";
  f.interval_minutes = 60;
  f.account_password = true;
  f.mail_configured = true;
  f.mail_credential = true;
  return f;
}

std::vector<std::string> codes(const WatchHealth& h) {
  std::vector<std::string> out;
  for (const auto& r : h.reasons) out.push_back(r.code);
  return out;
}

// change is a plain function pointer, so the lambdas of the table cannot capture anything and work
// only on the facts they are handed.
struct Case {
  const char* name;
  void (*change)(WatchHealthFacts&);
  const char* verdict;
  std::vector<std::string> reasons;
};

class WatchHealthRules : public ::testing::TestWithParam<Case> {};

TEST_P(WatchHealthRules, GiveTheVerdictAndItsReasons) {
  const testing::LocalTimeZone zone("Europe/Berlin");
  WatchHealthFacts f = fine();
  GetParam().change(f);
  const WatchHealth h = judge_watch_health(f);
  EXPECT_EQ(h.verdict, GetParam().verdict);
  EXPECT_EQ(codes(h), GetParam().reasons);
  // The sentence has to name the first reason, which is a blinding one if there is any. Without
  // reasons there is nothing to look for.
  if (!h.reasons.empty()) {
    EXPECT_NE(h.sentence.find(h.reasons.front().text), std::string::npos);
  }
}

const Case CASES[] = {
    {"AllFine", [](WatchHealthFacts&) {}, VERDICT_SEES, {}},
    {"NoTask", [](WatchHealthFacts& f) { f.task_exists = false; }, VERDICT_BLIND, {"no_task"}},
    {"NoTaskWithoutWatches",
     [](WatchHealthFacts& f) {
       // With no active watch there is nothing to miss, so the absent task limits instead of
       // blinding.
       f.task_exists = false;
       f.active_watches = 0;
     },
     VERDICT_LIMITED,
     {"no_task"}},
    {"NoWatchesAndNoPasswordIsFine",
     [](WatchHealthFacts& f) {
       f.active_watches = 0;
       f.account_password = false;
       f.mail_configured = false;
     },
     VERDICT_SEES,
     {}},
    {"NoPassword",
     [](WatchHealthFacts& f) { f.account_password = false; },
     VERDICT_BLIND,
     {"no_password"}},
    {"MailPlaceholders",
     [](WatchHealthFacts& f) { f.mail_configured = false; },
     VERDICT_BLIND,
     {"no_mail"}},
    {"NoMailCredential",
     [](WatchHealthFacts& f) { f.mail_credential = false; },
     VERDICT_BLIND,
     {"no_mail"}},
    // Any working channel carries the news; one that is only switched on does not.
    {"PushAloneCarriesTheNews",
     [](WatchHealthFacts& f) {
       f.mail_configured = false;
       f.ntfy_enabled = f.ntfy_ready = true;
     },
     VERDICT_SEES,
     {}},
    {"WebhookAloneCarriesTheNews",
     [](WatchHealthFacts& f) {
       f.mail_credential = false;
       f.webhook_enabled = f.webhook_ready = true;
     },
     VERDICT_SEES,
     {}},
    {"NoChannelWorks",
     [](WatchHealthFacts& f) {
       // Two channels are switched on, neither is ready, and the mail lacks its credential. The
       // single code no_channel covers this; no_mail and channel_incomplete do not appear beside
       // it.
       f.mail_credential = false;
       f.ntfy_enabled = true;
       f.webhook_enabled = true;
     },
     VERDICT_BLIND,
     {"no_channel"}},
    {"ReadyChannelThatIsOffDoesNotCount",
     [](WatchHealthFacts& f) {
       // A channel that is ready but switched off is treated as absent, so the reason is the one
       // for missing mail alone.
       f.mail_configured = false;
       f.ntfy_ready = true;
     },
     VERDICT_BLIND,
     {"no_mail"}},
    {"IncompleteChannelBesideTheMail",
     [](WatchHealthFacts& f) { f.webhook_enabled = true; },
     VERDICT_LIMITED,
     {"channel_incomplete"}},
    {"IncompleteChannelBesideAWorkingOne",
     [](WatchHealthFacts& f) {
       f.mail_configured = false;
       f.ntfy_enabled = true;
       f.webhook_enabled = f.webhook_ready = true;
     },
     VERDICT_LIMITED,
     {"channel_incomplete"}},
    {"NoWatchesAndNoChannelIsFine",
     [](WatchHealthFacts& f) {
       f.active_watches = 0;
       f.mail_configured = false;
       f.ntfy_enabled = true;
     },
     VERDICT_SEES,
     {}},
    {"Paused", [](WatchHealthFacts& f) { f.online_paused = true; }, VERDICT_BLIND, {"paused"}},
    {"OneFailedRun",
     [](WatchHealthFacts& f) {
       f.runs.insert(f.runs.begin(), run("2026-12-18T11:50:00+01:00", false, "Login abgelehnt"));
     },
     VERDICT_LIMITED,
     {"failed_run"}},
    {"EveryRunOfTheDayFailed",
     [](WatchHealthFacts& f) {
       // The last success is 25 hours old, which adds stale to all_failed. failed_run is not
       // listed as well.
       f.runs = {run("2026-12-18T11:50:00+01:00", false), run("2026-12-18T10:50:00+01:00", false),
                 run("2026-12-17T11:00:00+01:00", true)};
     },
     VERDICT_BLIND,
     {"all_failed", "stale"}},
    {"RunningRunIsNoFailure",
     [](WatchHealthFacts& f) {
       // Unfinished after five minutes still counts as running; the next case is unfinished after
       // forty and counts as failed.
       TaskRun running = run("2026-12-18T11:55:00+01:00", false);
       running.finished_at = "";
       f.runs.insert(f.runs.begin(), running);
     },
     VERDICT_SEES,
     {}},
    {"KilledRunIsAFailure",
     [](WatchHealthFacts& f) {
       TaskRun killed = run("2026-12-18T11:20:00+01:00", false);
       killed.finished_at = "";
       f.runs.insert(f.runs.begin(), killed);
     },
     VERDICT_LIMITED,
     {"failed_run"}},
    // Interval 60: late beyond 2 h, stale beyond 3 h.
    {"LateAtTwoIntervalsAndAMinute",
     [](WatchHealthFacts& f) { f.runs = {run("2026-12-18T09:59:00+01:00", true)}; },
     VERDICT_LIMITED,
     {"late"}},
    {"NotLateAtExactlyTwoIntervals",
     [](WatchHealthFacts& f) { f.runs = {run("2026-12-18T10:00:00+01:00", true)}; },
     VERDICT_SEES,
     {}},
    {"NotStaleAtTwoIntervalsPlusAnHour",
     [](WatchHealthFacts& f) { f.runs = {run("2026-12-18T09:00:00+01:00", true)}; },
     VERDICT_LIMITED,
     {"late"}},
    {"StaleBeyondTwoIntervalsPlusAnHour",
     [](WatchHealthFacts& f) { f.runs = {run("2026-12-18T08:59:00+01:00", true)}; },
     VERDICT_BLIND,
     {"stale"}},
    {"FreshWishWithoutRunsYet",
     [](WatchHealthFacts& f) {
       // Without runs, the age of the oldest active watch takes the place of the last success:
       // thirty minutes are fine here, four hours in the next case are stale.
       f.runs.clear();
       f.oldest_active_watch_created = "2026-12-18T11:30:00+01:00";
     },
     VERDICT_SEES,
     {}},
    {"OldWishNeverChecked",
     [](WatchHealthFacts& f) {
       f.runs.clear();
       f.oldest_active_watch_created = "2026-12-18T08:00:00+01:00";
     },
     VERDICT_BLIND,
     {"stale"}},
    {"BlindReasonsComeBeforeLimitingOnes",
     [](WatchHealthFacts& f) {
       // The last success is two and a half hours old, between the limits of two and three, so the
       // run is late but not stale. The two blinding reasons lead the list.
       f.runs = {run("2026-12-18T10:30:00+01:00", false), run("2026-12-18T09:30:00+01:00", true)};
       f.online_paused = true;
       f.account_password = false;
     },
     VERDICT_BLIND,
     {"no_password", "paused", "failed_run", "late"}},
};

// The case names become part of the test names, so they must be unique and without blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, WatchHealthRules, ::testing::ValuesIn(CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WatchHealth, SentencesNameTheTimesInLocalGerman) {
  const testing::LocalTimeZone zone("Europe/Berlin");
  WatchHealthFacts f = fine();
  // Carries no offset and is read as local time, so the sentence says 13:00.
  f.task_next_run = "2026-12-18T13:00:00";
  WatchHealth h = judge_watch_health(f);
  EXPECT_EQ(h.sentence,
            "Die Kojenwacht sieht: letzte erfolgreiche Prüfung Fr 18.12.2026, 11:00. Nächste "
            "Prüfung Fr 18.12.2026, 13:00.");
  EXPECT_EQ(h.last_success, "2026-12-18T11:00:00+01:00");

  // Runs are kept newest first, so the failure goes to the front. Its summary reaches both the
  // sentence and last_error.
  f.runs.insert(f.runs.begin(), run("2026-12-18T11:50:00+01:00", false, "Anmeldung abgelehnt"));
  h = judge_watch_health(f);
  EXPECT_EQ(h.sentence,
            "Die Kojenwacht sieht eingeschränkt: Die letzte Prüfung ist fehlgeschlagen: Anmeldung "
            "abgelehnt");
  EXPECT_EQ(h.failed_runs_since_success, 1);
  EXPECT_EQ(h.last_error, "Anmeldung abgelehnt");

  // The failed run is still among the facts, but the missing task blinds and therefore comes
  // first, together with the code and label of its remedy.
  f.task_exists = false;
  h = judge_watch_health(f);
  EXPECT_EQ(h.reasons.front().fix, "install_task");
  EXPECT_EQ(h.reasons.front().fix_label, "Prüfaufgabe anlegen");
}

}  // namespace
}  // namespace faehre
