#pragma once
// The application root and every file location below it. All programs of one
// installation find the same configuration, databases and logs through these.

#include <filesystem>
#include <optional>
#include <string>

namespace faehre {

inline constexpr const char* APP_NAME = "Kojenwacht";
inline constexpr const char* APP_VERSION = "2.9.6";

// The root for a program. frozen: whether it runs as a packaged executable
// (ours always do); executable: the running program's path. A development run
// (frozen false) uses the folder of source_file.
std::filesystem::path resolve_application_root(
    const std::filesystem::path& source_file, std::optional<bool> frozen = std::nullopt,
    std::optional<std::filesystem::path> executable = std::nullopt);

// Path of the running executable (/proc/self/exe).
std::filesystem::path current_executable();

namespace paths {

// Resolved once per process: KOJENWACHT_ROOT when set, else the packaged rules
// for the running executable.
const std::filesystem::path& ROOT();

// Programs and tests that need another root say so before any file is touched.
void set_root(const std::filesystem::path& root);

std::filesystem::path CONFIG_PATH();           // faehre_config.json
std::filesystem::path MAIL_CONFIG_PATH();      // faehre_mail_config.json
std::filesystem::path EXPLORER_CONFIG_PATH();  // faehre_explorer_config.json
std::filesystem::path EXPLORER_DB_PATH();      // data/fahrplaene.sqlite3
std::filesystem::path RESERVATION_DB_PATH();   // data/reservierer.sqlite3
std::filesystem::path LEGACY_DB_PATH();        // data/tidora.sqlite3
std::filesystem::path DB_PATH();               // default of the timetable operations
std::filesystem::path DB_BACKUP_DIR();         // data/backups
std::filesystem::path LEGACY_TIMETABLE();      // fahrplan_7_tage.json
std::filesystem::path INTERNAL();              // Internal
std::filesystem::path LOG_DIR();               // logs
std::filesystem::path LOG_PATH();              // logs/Kojenwacht.log
std::filesystem::path ERROR_REPORT_DIR();      // logs/fehlerberichte

}  // namespace paths
}  // namespace faehre
