#pragma once
// Whether the watch can see: from the stored runs of the check task, its
// listing, the active watches, the policy and the credential store, one
// verdict with the reasons behind it and what the user can do about each.
// A wished sailing that frees up while the check is blind is the one thing
// this program exists to catch, so "blind" is said plainly.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/config.h"
#include "core/service_policy.h"
#include "watch/availability_watches.h"
#include "watch/task_runs.h"

namespace faehre {

inline constexpr const char* VERDICT_SEES = "sieht";
inline constexpr const char* VERDICT_LIMITED = "eingeschränkt";
inline constexpr const char* VERDICT_BLIND = "blind";

// What the stores said, gathered once.
struct WatchHealthFacts {
  TimePoint now;
  std::vector<TaskRun> runs;  // the check task's runs, newest first
  bool task_exists = false;
  std::string task_next_run;
  std::int64_t active_watches = 0;
  std::string oldest_active_watch_created;  // time stamp; "" without active watches
  int interval_minutes = 1440;              // the chosen check interval
  bool account_password = false;
  bool mail_configured = false;  // sender and server are no placeholders
  bool mail_credential = false;
  bool ntfy_enabled = false;
  bool ntfy_ready = false;  // on, with a permitted server and a topic
  bool webhook_enabled = false;
  bool webhook_ready = false;  // on, with a permitted address stored
  bool online_paused = false;
  std::string pause_message;
};

struct WatchHealthReason {
  // no_task, no_password, no_mail, no_channel, channel_incomplete, paused, all_failed, stale,
  // failed_run, late
  std::string code;
  std::string severity;  // VERDICT_LIMITED or VERDICT_BLIND
  std::string text;      // German, one sentence
  // install_task, enter_password, setup_mail, setup_channels, send_test_mail or ""
  std::string fix;
  std::string fix_label;
};

struct WatchHealth {
  std::string verdict;
  std::string sentence;
  std::vector<WatchHealthReason> reasons;  // the blinding ones first
  std::string last_success;                // started_at of the last successful run
  std::int64_t failed_runs_since_success = 0;
  std::string last_error;  // summary of the newest failed run since then
  bool task_exists = false;
  std::string task_next_run;
  bool account_password = false;
  bool mail_ready = false;
  bool ntfy_ready = false;
  bool webhook_ready = false;
  bool online_paused = false;
  std::int64_t active_watches = 0;
};

// Each member under its JSON name, in the JSON form's order; the reasons come
// as one member, each of them visited with visit_reason_fields.
template <typename Visit>
void visit_watch_health_fields(const WatchHealth& h, Visit&& visit) {
  visit("verdict", h.verdict);
  visit("sentence", h.sentence);
  visit("reasons", h.reasons);
  visit("last_success", h.last_success);
  visit("failed_runs_since_success", h.failed_runs_since_success);
  visit("last_error", h.last_error);
  visit("task_exists", h.task_exists);
  visit("task_next_run", h.task_next_run);
  visit("account_password", h.account_password);
  visit("mail_ready", h.mail_ready);
  visit("ntfy_ready", h.ntfy_ready);
  visit("webhook_ready", h.webhook_ready);
  visit("online_paused", h.online_paused);
  visit("active_watches", h.active_watches);
}

template <typename Visit>
void visit_reason_fields(const WatchHealthReason& r, Visit&& visit) {
  visit("code", r.code);
  visit("severity", r.severity);
  visit("text", r.text);
  visit("fix", r.fix);
  visit("fix_label", r.fix_label);
}

void to_json(nlohmann::ordered_json& j, const WatchHealth& health);

// The rules in one place; reads nothing.
WatchHealth judge_watch_health(const WatchHealthFacts& facts);

// How many of the check task's runs the judgement looks at.
inline constexpr int WATCH_HEALTH_RUNS = 500;

// What a caller already read for its own purposes, borrowed for the call
// without a copy; what is missing is read here.
struct KnownWatchFacts {
  const std::vector<nlohmann::ordered_json>* tasks = nullptr;  // the check task's listing
  const std::vector<TaskRun>* runs = nullptr;                  // WATCH_HEALTH_RUNS, newest first
  const std::vector<AvailabilityWatch>* active_watches = nullptr;
  const PolicyResult* policy = nullptr;
  std::optional<bool> account_password;
};

// Reads each store once (task runs, task listing, watches, policy, mail
// configuration with its channels, credentials) and judges. A store that cannot be read counts
// as the missing thing it would have told about.
WatchHealth current_watch_health(const AccountConfig& config, const std::string& installation_id,
                                 TimePoint now, const KnownWatchFacts& known = {});

}  // namespace faehre
