#include "watch/worker.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

#include "core/config.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/user_folders.h"
#include "support/logging.h"
#include "support/runtime_cleanup.h"
#include "support/single_instance.h"
#include "watch/mail_config.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"

namespace faehre {

void to_json(nlohmann::ordered_json& j, const ClientCheckResult& result) {
  j = result.due;
  j["emails_sent"] = result.emails_sent;
  j["email_errors"] = result.email_errors;
}

namespace {

void show_expert_message(const std::string& title, const std::string& text) {
  if (!platform::show_information(title, text)) log(text, "INFO", WORKER_LOG_COMPONENT);
}

std::string counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string check_summary(const ClientCheckResult& result) {
  return counted(result.due.due_watches, "fällige Vormerkung", "fällige Vormerkungen") + "; " +
         counted(result.due.checked_routes, "Verbindungstag", "Verbindungstage") + "; " +
         std::to_string(result.due.became_available.size()) + " wieder verfügbar; " +
         counted(result.emails_sent, "Hinweis-E-Mail", "Hinweis-E-Mails");
}

}  // namespace

ClientCheckResult client_check(const std::filesystem::path& db_path,
                               const ClientCheckOptions& options) {
  const std::int64_t run_id = start_task_run(CLIENT_TASK_NAME, db_path);
  try {
    const AccountConfig config = load_config(options.config_path);
    ClientCheckResult result;
    result.due = check_due_availability_watches(config, options.now, db_path, options.gateway);
    // Loaded even when nothing is mailed, so a first run leaves the file to edit.
    const MailConfig mail = load_mail_config(options.mail_config_path);
    MailSender& sender = options.sender != nullptr ? *options.sender : default_mail_sender();
    for (const auto& watch : result.due.became_available) {
      nlohmann::ordered_json row = watch;
      const MailMessage message = notification_mail(row);
      // Without an address the watch stays active and comes up again.
      if (message.recipient.empty()) continue;
      try {
        sender.send(mail, message);
      } catch (const std::exception& e) {
        ++result.email_errors;
        log("Kojenwacht-Mail für Vormerkung " + std::to_string(watch.id) +
                " fehlgeschlagen: " + e.what(),
            "WARNING", WORKER_LOG_COMPONENT);
        continue;
      }
      mark_watch_notified(watch.id, db_path, options.now);
      ++result.emails_sent;
    }
    const auto available = static_cast<std::int64_t>(result.due.became_available.size());
    if (available > 0 && result.emails_sent > 0 && load_config(options.config_path).expert_mode) {
      const std::string text =
          std::to_string(available) + " vorgemerkte Abfahrt(en) können wieder Kfz mitnehmen.";
      if (options.show_message) {
        options.show_message(WORKER_MESSAGE_TITLE, text);
      } else {
        show_expert_message(WORKER_MESSAGE_TITLE, text);
      }
    }
    const auto route_errors = static_cast<std::int64_t>(result.due.errors.size());
    finish_task_run(run_id, route_errors == 0 && result.email_errors == 0, result.due.due_watches,
                    0, route_errors + result.email_errors, check_summary(result), db_path);
    return result;
  } catch (const std::exception& e) {
    log_exception(e, WORKER_LOG_COMPONENT);
    finish_task_run(run_id, false, 0, 0, 1, e.what(), db_path);
    throw;
  }
}

std::optional<std::intptr_t> acquire_worker_mutex() {
  return acquire_single_instance(WORKER_MUTEX_NAME);
}

namespace worker {
namespace {

void write_smoke_output(const std::filesystem::path& target) {
  const RuntimeCleanupState state = runtime_cleanup_state();
  const nlohmann::ordered_json record = {{"active", state.active},
                                         {"work_path", state.work_path},
                                         {"extraction_path", state.extraction_path},
                                         {"runtime_roots", state.runtime_roots},
                                         {"system_temp_roots", state.system_temp_roots}};
  platform::write_file_atomically(target, record.dump(2, ' ', false) + "\n");
}

int run_worker(const std::vector<std::string>& args) {
  CLI::App app{"Prüft die fälligen Kojenwacht-Vormerkungen und verschickt die Hinweis-E-Mails."};
  app.name(WORKER_PROGRAM_NAME);
  bool client_check_mode = false;
  app.add_flag("--client-check", client_check_mode, "Fällige Vormerkungen einmal prüfen");
  const auto usage_error = [&app](const std::string& message) {
    std::cerr << app.help() << app.get_name() << ": Fehler: " << message << "\n";
    return 2;
  };
  try {
    // CLI11 takes a vector in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::Success&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  log("Worker-Aufruf: Hilfsmodus", "INFO", WORKER_LOG_COMPONENT);
  // Held until the process ends.
  if (!acquire_worker_mutex()) {
    log("Worker-Aufruf wegen bereits laufender Instanz beendet", "INFO", WORKER_LOG_COMPONENT);
    return 0;
  }
  if (!client_check_mode) return usage_error(WORKER_MODE_REQUIRED);

  const nlohmann::ordered_json record = client_check();
  log(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "INFO",
      WORKER_LOG_COMPONENT);
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  try {
    RuntimeCleanupSession& session = start_runtime_cleanup(WORKER_LOG_COMPONENT);
    const std::string smoke = trim(platform::get_environment(WORKER_SMOKE_VARIABLE).value_or(""));
    if (!smoke.empty()) {
      write_smoke_output(smoke);
      finish_runtime_cleanup();
      return 0;
    }
    if (std::find(args.begin(), args.end(), "--client-check") != args.end()) {
      session.arm_watchdog(DEFAULT_WATCHDOG_SECONDS);
    }
    const int code = run_worker(args);
    finish_runtime_cleanup();
    return code;
  } catch (...) {
    try {
      log_exception(std::current_exception(), WORKER_END_LOG_COMPONENT);
    } catch (...) {
      // The log itself failed; the exit status still tells the caller.
    }
    finish_runtime_cleanup();
    return 1;
  }
}

}  // namespace worker
}  // namespace faehre
