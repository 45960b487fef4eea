#include "tools/kojenwacht_pruefung/worker_command.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <optional>

#include "base/text.h"
#include "platform/user_folders.h"
#include "support/command_line.h"
#include "support/logging.h"
#include "support/runtime_cleanup.h"
#include "watch/worker.h"

namespace faehre::worker {
namespace {

// The command line, read before anything else happens, so that a usage error
// leaves no trace in the log: nothing when the run goes on, else the exit
// status after the help or the usage error. The self-test needs no mode.
std::optional<int> read_command_line(const std::vector<std::string>& args, bool self_test) {
  // The scheduled task's own line needs no parser, and building one costs
  // more than the rest of a start with nothing due.
  if (args.size() == 1 && args.front() == "--client-check") return std::nullopt;
  cli::CommandLine line(
      WORKER_PROGRAM_NAME,
      "Prüft die fälligen Kojenwacht-Vormerkungen und verschickt die Hinweis-E-Mails.");
  bool client_check_mode = false;
  line->add_flag("--client-check", client_check_mode, "Fällige Vormerkungen einmal prüfen");
  if (const auto status = line.parse(args)) return status;
  if (!client_check_mode && !self_test) return line.usage_error(WORKER_MODE_REQUIRED);
  return std::nullopt;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  try {
    const std::string smoke = trim(platform::get_environment(WORKER_SMOKE_VARIABLE).value_or(""));
    if (const auto status = read_command_line(args, !smoke.empty())) return *status;
    RuntimeCleanupSession& session = start_runtime_cleanup(WORKER_LOG_COMPONENT);
    if (!smoke.empty()) {
      write_runtime_smoke_output(smoke);
      finish_runtime_cleanup();
      return 0;
    }
    session.arm_watchdog(DEFAULT_WATCHDOG_SECONDS);
    const int code = run_check_task();
    finish_runtime_cleanup();
    return code;
  } catch (...) {
    std::string cause = "Die Prüfung ist unerwartet abgebrochen.";
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
      cause = "Die Prüfung ist unerwartet abgebrochen: " + std::string(e.what());
    } catch (...) {
    }
    try {
      log_exception(std::current_exception(), WORKER_END_LOG_COMPONENT);
    } catch (...) {
      // The log itself failed; the exit status still tells the caller.
    }
    try {
      report_check_failure(cause);
    } catch (...) {
    }
    try {
      finish_runtime_cleanup();
    } catch (...) {
    }
    return 1;
  }
}

}  // namespace faehre::worker
