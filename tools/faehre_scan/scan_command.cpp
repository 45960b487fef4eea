#include "tools/faehre_scan/scan_command.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/errors.h"
#include "core/migrations.h"
#include "core/text.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || trim(value).empty()) return std::nullopt;
  return trim(value);
}

std::optional<double> number(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(t.c_str(), &end);
  if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
  return value;
}

void print_line(std::ostream& out, const ordered_json& value) {
  out << value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

}  // namespace

ScanTaskOptions scan_task_options_from_environment() {
  ScanTaskOptions options;
  if (const auto delay = environment(SCAN_DELAY_VARIABLE)) {
    const auto comma = delay->find(',');
    const auto low = comma == std::string::npos ? std::nullopt : number(delay->substr(0, comma));
    const auto high = comma == std::string::npos ? std::nullopt : number(delay->substr(comma + 1));
    if (!low || !high) {
      throw InvalidInput(std::string(SCAN_DELAY_VARIABLE) +
                         " muss zwei Sekundenwerte der Form MIN,MAX enthalten.");
    }
    options.delay_min_seconds = *low;
    options.delay_max_seconds = *high;
  }
  if (const auto wait = environment(SCAN_RETRY_WAIT_VARIABLE)) {
    const auto seconds = number(*wait);
    if (!seconds) {
      throw InvalidInput(std::string(SCAN_RETRY_WAIT_VARIABLE) + " muss eine Sekundenzahl sein.");
    }
    options.retry_wait_seconds = *seconds;
  }
  return options;
}

int run_scan_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Hintergrundaufgaben des Tidora-Explorers"};
  app.name("faehre_scan");
  bool boundary_check = false;
  bool daily_archive = false;
  bool discover = false;
  std::string job_id;
  app.add_flag("--boundary-check", boundary_check,
               "Einmalig den Tag nach der bekannten Fahrplangrenze prüfen.");
  app.add_flag("--daily-archive", daily_archive,
               "Alle Fahrtrichtungen des aktuellen Tages kurz vor Mitternacht archivieren.");
  app.add_flag("--discover-boundary", discover,
               "Mit täglich einer Zufallsverbindung bis zur ersten leeren Fahrplanantwort "
               "vorlesen.");
  app.add_option("--resume-job", job_id,
                 "Einen gespeicherten Scanauftrag anhand seiner UUID fortsetzen.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << app.help() << app.get_name() << ": Fehler: " << e.what() << "\n";
    return 2;
  }
  const bool resume = app.count("--resume-job") > 0;
  if (!boundary_check && !daily_archive && !discover && !resume) {
    out << app.help();
    return 2;
  }

  try {
    ScanTaskOptions options = scan_task_options_from_environment();
    initialize_project_databases();
    options.config = load_config();
    if (boundary_check) {
      check_for_new_schedule(options);
    } else if (daily_archive) {
      archive_current_day(options);
    } else if (discover) {
      options.progress = [&out](const ordered_json& record) { print_line(out, record); };
      print_line(out, ordered_json(discover_schedule_boundary(options)));
    } else {
      if (trim(job_id).empty()) throw InvalidInput("Die UUID des Scanauftrags fehlt.");
      ScanSettings settings;
      settings.job_id = trim(job_id);
      settings.credential_target = options.config->schedule_credential_target;
      // The recipient the user configured for the explorer's warnings.
      settings.warning_email = explorer_warning_email();
      settings.retry_wait_seconds = options.retry_wait_seconds;
      settings.delay_min_seconds = options.delay_min_seconds;
      settings.delay_max_seconds = options.delay_max_seconds;
      run_scan(settings);
    }
  } catch (const std::exception& e) {
    err << app.get_name() << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace faehre
