#include "desktop/app/program_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/migrations.h"
#include "core/text.h"
#include "desktop/app/guarded_application.h"
#include "desktop/app/reservierer_app.h"
#include "desktop/toolkit/window_style.h"
#include "platform/files.h"
#include "platform/user_folders.h"
#include "support/logging.h"
#include "support/runtime_cleanup.h"
#include "support/single_instance.h"
#include "watch/worker.h"

namespace faehre::ui {
namespace {

bool has_option(const std::vector<std::string>& args, const char* option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

int run_main(int argc, char** argv, const std::vector<std::string>& args) {
  // The scheduled check: no window, no window mutex, no Qt object at all.
  if (has_option(args, CLIENT_CHECK_OPTION)) return run_check_task();

  const auto instance = acquire_single_instance(DESKTOP_MUTEX_NAME);
  if (!instance) return 0;
  initialize_project_databases();

  GuardedApplication app(argc, argv);
  load_german_qt_translation();
  ReserviererApp window(*instance);
  app.set_window(&window);
  window.refresh_tasks();
  window.refresh_watches();
  QApplication::exec();
  app.set_window(nullptr);
  return 0;
}

}  // namespace

int run_program(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  int status = 0;
  try {
    RuntimeCleanupSession& session = start_runtime_cleanup(std::string("Kojenwacht"));
    const std::string smoke =
        trim(platform::get_environment("KOJENWACHT_RUNTIME_SMOKE_OUTPUT").value_or(""));
    if (!smoke.empty()) {
      write_runtime_smoke_output(smoke);
      finish_runtime_cleanup();
      return 0;
    }
    if (has_option(args, CLIENT_CHECK_OPTION)) session.arm_watchdog();
    status = run_main(argc, argv, args);
  } catch (...) {
    try {
      log_exception(std::current_exception(), PROGRAM_END_LOG_COMPONENT);
    } catch (...) {
      // The exit status still tells that the start failed.
    }
    // One line for whoever started it; the call chain is in the log.
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Kojenwacht konnte nicht starten: %s\n", e.what());
    } catch (...) {
    }
    finish_runtime_cleanup();
    return 1;
  }
  finish_runtime_cleanup();
  // A job the user left running must not hold the process; its thread is
  // abandoned rather than torn down under it by static destructors.
  if (ReserviererApp::running_background_threads() > 0) std::_Exit(status);
  return status;
}

}  // namespace faehre::ui
