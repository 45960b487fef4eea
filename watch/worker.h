#pragma once
// The short background run the scheduled check task starts: checks the due
// watches once, mails the user for every watched sailing that can take a car
// again (and pushes it through the other channels that are on), records the
// run in the task-run history and ends. It never books.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/booking_store.h"
#include "core/paths.h"
#include "watch/availability_watches.h"
#include "watch/notification_channels.h"
#include "watch/notification_mail.h"

namespace faehre {

inline constexpr const char* WORKER_MUTEX_NAME = "Local\\Morvent.TidoraReservierer.MailWorker";
inline constexpr const char* WORKER_SMOKE_VARIABLE = "KOJENWACHT_RUNTIME_SMOKE_OUTPUT";
inline constexpr const char* WORKER_LOG_COMPONENT = "Kojenwacht-Aufgabe";
inline constexpr const char* WORKER_END_LOG_COMPONENT = "Kojenwacht-Aufgabe-Ende";
inline constexpr const char* WORKER_PROGRAM_NAME = "Kojenwacht-Pruefung";
inline constexpr const char* WORKER_MODE_REQUIRED = "Eine Betriebsart muss angegeben werden.";
inline constexpr const char* WORKER_MESSAGE_TITLE = "Kojenwacht";

struct ClientCheckResult {
  DueCheckResult due;
  std::int64_t emails_sent = 0;
  std::int64_t email_errors = 0;
  bool blind_warning_sent = false;  // not part of the JSON record
  // The other channels: whether each was on, and its own counts.
  bool ntfy_on = false;
  bool webhook_on = false;
  ChannelCounts channels;
};

// The due-check keys, then emails_sent and email_errors, then for each
// channel that was on its sent and failed counts (ntfy_sent, ntfy_errors,
// webhook_sent, webhook_errors).
void to_json(nlohmann::ordered_json& j, const ClientCheckResult& result);

struct ClientCheckOptions {
  std::filesystem::path config_path = paths::CONFIG_PATH();
  std::filesystem::path mail_config_path = paths::MAIL_CONFIG_PATH();
  MailSender* sender = nullptr;  // nullptr: default_mail_sender()
  std::chrono::milliseconds channel_timeout = CHANNEL_TIMEOUT;
  GatewayWorkOptions gateway;  // its clock is the run's clock
  // Shows the expert-mode message (title, text); empty: the platform's
  // information message, or a log line where none can be shown.
  std::function<void(const std::string&, const std::string&)> show_message;
};

// One check, recorded as a run of the client task. Failures from loading the
// configurations on are logged, recorded as a failed run and passed on.
ClientCheckResult client_check(const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
                               const ClientCheckOptions& options = {});

// A handle when this is the only worker, nothing when another one runs.
std::optional<std::intptr_t> acquire_worker_mutex();

// One line for the person or the scheduler looking at the error stream; the
// details are in the log.
void report_check_failure(const std::string& cause);

// The check task's run: one client_check() under the worker mutex, its record
// logged. Returns the exit status; the caller owns the runtime cleanup session.
int run_check_task();

}  // namespace faehre
