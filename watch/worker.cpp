#include "watch/worker.h"

#include <algorithm>
#include <iostream>

#include "core/account_credentials.h"
#include "core/config.h"
#include "core/database.h"
#include "core/text.h"
#include "platform/shell.h"
#include "support/logging.h"
#include "support/single_instance.h"
#include "watch/blind_warning.h"
#include "watch/mail_config.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"

namespace faehre {

// The first assignment replaces the whole of j, so it has to stay first; keys set before it would
// be lost. A channel that was off leaves no keys, which a reader can tell from a channel that was
// on and sent 0.
void to_json(nlohmann::ordered_json& j, const ClientCheckResult& result) {
  j = result.due;
  j["emails_sent"] = result.emails_sent;
  j["email_errors"] = result.email_errors;
  if (result.ntfy_on) {
    j["ntfy_sent"] = result.channels.ntfy_sent;
    j["ntfy_errors"] = result.channels.ntfy_errors;
  }
  if (result.webhook_on) {
    j["webhook_sent"] = result.channels.webhook_sent;
    j["webhook_errors"] = result.channels.webhook_errors;
  }
}

namespace {

void show_expert_message(const std::string& title, const std::string& text) {
  if (!platform::show_information(title, text)) log(text, "INFO", WORKER_LOG_COMPONENT);
}

// Where the notifications go: the booking account's address.
std::string warning_recipient(const AccountConfig& config) {
  // A credential lookup that throws yields an empty address, so it cannot turn an otherwise
  // finished check into a failed run.
  try {
    return casefold_ascii(trim(credential_username(config.booking_credential_target)));
  } catch (const std::exception&) {
    return "";
  }
}

// Only exactly 1 takes the singular: 0 gives "0 fällige Kojenwachten", 1 gives "1 fällige
// Kojenwacht".
std::string counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A channel that is on, with its failures when there were any.
std::string channel_part(bool enabled, std::int64_t sent, std::int64_t errors, const char* one,
                         const char* many) {
  // The part brings its own leading separator, so a channel that is off leaves no gap in the
  // summary. With 2 sent and 1 failed it reads "; 2 ntfy-Nachrichten (1 fehlgeschlagen)".
  if (!enabled) return "";
  return "; " + counted(sent, one, many) +
         (errors > 0 ? " (" + std::to_string(errors) + " fehlgeschlagen)" : "");
}

// Becomes the stored text of a finished run. With both channels off, 2 due watches, 1 route day, 1
// freed sailing and 1 mail give "2 fällige Kojenwachten; 1 Verbindungstag; 1 wieder verfügbar; 1
// Hinweis-E-Mail".
std::string check_summary(const ClientCheckResult& result) {
  const ChannelCounts& c = result.channels;
  return counted(result.due.due_watches, "fällige Kojenwacht", "fällige Kojenwachten") + "; " +
         counted(result.due.checked_routes, "Verbindungstag", "Verbindungstage") + "; " +
         std::to_string(result.due.became_available.size()) + " wieder verfügbar; " +
         counted(result.emails_sent, "Hinweis-E-Mail", "Hinweis-E-Mails") +
         channel_part(result.ntfy_on, c.ntfy_sent, c.ntfy_errors, "ntfy-Nachricht",
                      "ntfy-Nachrichten") +
         channel_part(result.webhook_on, c.webhook_sent, c.webhook_errors, "Webhook-Aufruf",
                      "Webhook-Aufrufe");
}

}  // namespace

ClientCheckResult client_check(const std::filesystem::path& db_path,
                               const ClientCheckOptions& options) {
  // One connection for the whole run; every step commits its own writes, so a
  // run that dies midway leaves what it had done, as separate opens would.
  ClosingConnection connection = connect_db(db_path);
  sqlite::Connection& db = connection.db();
  initialize_database(db);
  // A run with nothing due asks nobody and is over at once: its record is
  // written once, complete, sparing a durable commit. A run with something due
  // shows as started before it asks the gateway.
  const std::string started_at = now_iso();
  std::optional<std::int64_t> run_id;
  const auto record = [&](bool success, std::int64_t checked_items, std::int64_t error_count,
                          const std::string& summary) {
    if (run_id) {
      finish_task_run(db, *run_id, success, checked_items, 0, error_count, summary);
    } else {
      record_task_run(db, CLIENT_TASK_NAME, started_at, success, checked_items, 0, error_count,
                      summary);
    }
  };
  try {
    const AccountConfig config = load_config(options.config_path);
    ClientCheckResult result;
    if (!due_availability_watches(db, options.gateway.current_time()).empty()) {
      run_id = start_task_run(db, CLIENT_TASK_NAME);
      result.due = check_due_availability_watches(db, config, std::nullopt, options.gateway);
    }
    // Loaded even when nothing is mailed, so a first run leaves the file to edit.
    const MailConfig mail = load_mail_config(options.mail_config_path);
    MailSender& sender = options.sender != nullptr ? *options.sender : default_mail_sender();
    const ChannelSettings channels = channel_settings(mail);
    result.ntfy_on = channels.ntfy.enabled;
    result.webhook_on = channels.webhook.enabled;
    // A mailbox never set up is no failure while another channel carries the news.
    const bool mail_on =
        !mail_config_is_placeholder(mail) || !(channels.ntfy.enabled || channels.webhook.enabled);
    std::int64_t notified = 0;
    for (const auto& watch : result.due.became_available) {
      nlohmann::ordered_json row = watch;
      const MailMessage message = notification_mail(row);
      bool delivered = false;
      // Without an address no mail goes; the other channels still may.
      if (mail_on && !message.recipient.empty()) {
        try {
          sender.send(mail, message);
          ++result.emails_sent;
          delivered = true;
        } catch (const std::exception& e) {
          ++result.email_errors;
          log("Kojenwacht-Mail für Vormerkung " + std::to_string(watch.id) +
                  " fehlgeschlagen: " + e.what(),
              "WARNING", WORKER_LOG_COMPONENT);
        }
      }
      if (notify_channels(channels, row, message, watch.id, result.channels,
                          options.channel_timeout)) {
        delivered = true;
      }
      // Undelivered, the watch stays active and comes up again.
      if (!delivered) continue;
      mark_watch_notified(db, watch.id, options.gateway.current_time());
      ++notified;
    }
    const auto available = static_cast<std::int64_t>(result.due.became_available.size());
    if (available > 0 && notified > 0 && load_config(options.config_path).expert_mode) {
      const std::string text =
          std::to_string(available) + " vorgemerkte Abfahrt(en) können wieder Kfz mitnehmen.";
      if (options.show_message) {
        options.show_message(WORKER_MESSAGE_TITLE, text);
      } else {
        show_expert_message(WORKER_MESSAGE_TITLE, text);
      }
    }
    // A check that cannot see says so, once, by mail. Only then is the
    // address read: a keyring read would load the keyring's libraries.
    const std::optional<std::string> blind_reason = blind_reason_of(result.due);
    const BlindWarningOutcome blind = update_blind_warning(
        blind_reason, result.due.errors.empty() ? "" : result.due.errors.front(),
        blind_reason && !blind_reason->empty() ? warning_recipient(config) : "",
        options.gateway.current_time(), mail, sender, blind_warning_path(db_path));
    result.blind_warning_sent = blind.sent;
    const std::int64_t warning_errors = blind.failed ? 1 : 0;
    const auto route_errors = static_cast<std::int64_t>(result.due.errors.size());
    const std::int64_t delivery_errors =
        result.email_errors + result.channels.ntfy_errors + result.channels.webhook_errors;
    record(route_errors == 0 && delivery_errors == 0, result.due.due_watches,
           route_errors + delivery_errors + warning_errors, check_summary(result));
    connection.finish();
    return result;
  } catch (const std::exception& e) {
    log_exception(e, WORKER_LOG_COMPONENT);
    record(false, 0, 1, e.what());
    throw;
  }
}

void report_check_failure(const std::string& cause) {
  std::string line = cause;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::cerr << WORKER_PROGRAM_NAME << ": " << line << " (Einzelheiten im Protokoll "
            << paths::LOG_PATH().string() << ")" << std::endl;
}

namespace {

// A check that reached none of its due route days has checked nothing.
std::optional<std::string> nothing_checked(const ClientCheckResult& result) {
  // No errors and no checked days means nothing was due, which is fine. 2 errors with 1 checked
  // day also pass; 2 errors with 0 checked days give the last error as the cause.
  if (result.due.errors.empty() || result.due.checked_routes > 0) return std::nullopt;
  return "Keiner der fälligen Verbindungstage konnte geprüft werden: " + result.due.errors.back();
}

}  // namespace

std::optional<std::intptr_t> acquire_worker_mutex() {
  return acquire_single_instance(WORKER_MUTEX_NAME);
}

int run_check_task() {
  log("Worker-Aufruf: Hilfsmodus", "INFO", WORKER_LOG_COMPONENT);
  // Held until the process ends.
  if (!acquire_worker_mutex()) {
    log("Worker-Aufruf wegen bereits laufender Instanz beendet", "INFO", WORKER_LOG_COMPONENT);
    return 0;
  }

  ClientCheckResult result;
  try {
    result = client_check();
  } catch (const std::exception& e) {
    log_exception(e, WORKER_END_LOG_COMPONENT);
    report_check_failure("Die Prüfung ist fehlgeschlagen: " + std::string(e.what()));
    return 1;
  }
  const nlohmann::ordered_json record = result;
  log(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "INFO",
      WORKER_LOG_COMPONENT);
  if (const auto cause = nothing_checked(result)) {
    report_check_failure(*cause);
    return 1;
  }
  return 0;
}

}  // namespace faehre
