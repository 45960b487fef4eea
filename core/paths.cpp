/*
 * Finds the application root and derives the fixed locations below it. The first call of ROOT()
 * settles the root, from the environment or from the folder of the running executable, and keeps
 * it in root_value; set_root replaces that value. The path functions build their result from
 * ROOT() on each call, so they follow a later set_root.
 */
#include "core/paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/text.h"

namespace faehre {
namespace fs = std::filesystem;

namespace {

bool name_is(const fs::path& folder, const std::string& name) {
  return casefold_ascii(folder.filename().string()) == casefold_ascii(name);
}

std::mutex root_mutex;
std::optional<fs::path> root_value;

}  // namespace

fs::path current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path resolve_application_root(const fs::path& source_file, std::optional<bool> frozen,
                                  std::optional<fs::path> executable) {
  const bool packaged = frozen.value_or(true);
  if (!packaged) {
    return fs::absolute(source_file).lexically_normal().parent_path();
  }
  fs::path exe = executable ? *executable : current_executable();
  fs::path folder = fs::absolute(exe).lexically_normal().parent_path();
  // Two levels are stripped when this folder lies in release: /opt/k/release/Kojenwacht-Pruefung
  // gives /opt/k, and so does /opt/k/Kojenwacht-Pruefung, where one level is enough.
  if (name_is(folder, "Kojenwacht-Pruefung")) {
    fs::path parent = folder.parent_path();
    return name_is(parent, "release") ? parent.parent_path() : parent;
  }
  // A release folder gives way to its parent when the configuration file lies there; otherwise it
  // is the root itself. The error code keeps a failing file check from throwing.
  if (name_is(folder, "release")) {
    std::error_code ec;
    if (fs::is_regular_file(folder.parent_path() / "faehre_config.json", ec)) {
      return folder.parent_path();
    }
  }
  return folder;
}

namespace paths {

const fs::path& ROOT() {
  // The mutex is not recursive, so nothing called while it is held, resolve_application_root
  // included, may call ROOT() or set_root.
  std::lock_guard lock(root_mutex);
  if (!root_value) {
    const char* env = std::getenv("KOJENWACHT_ROOT");
    if (env != nullptr && *env != '\0') {
      root_value = fs::absolute(env).lexically_normal();
    } else {
      root_value = resolve_application_root(fs::path());
    }
  }
  return *root_value;
}

void set_root(const fs::path& root) {
  std::lock_guard lock(root_mutex);
  root_value = fs::absolute(root).lexically_normal();
}

fs::path CONFIG_PATH() { return ROOT() / "faehre_config.json"; }
fs::path MAIL_CONFIG_PATH() { return ROOT() / "faehre_mail_config.json"; }
fs::path EXPLORER_CONFIG_PATH() { return ROOT() / "faehre_explorer_config.json"; }
fs::path EXPLORER_DB_PATH() { return ROOT() / "data" / "fahrplaene.sqlite3"; }
fs::path RESERVATION_DB_PATH() { return ROOT() / "data" / "reservierer.sqlite3"; }
fs::path LEGACY_DB_PATH() { return ROOT() / "data" / "tidora.sqlite3"; }
fs::path DB_PATH() { return EXPLORER_DB_PATH(); }
fs::path DB_BACKUP_DIR() { return ROOT() / "data" / "backups"; }
fs::path LEGACY_TIMETABLE() { return ROOT() / "fahrplan_7_tage.json"; }
fs::path INTERNAL() { return ROOT() / "Internal"; }
fs::path LOG_DIR() { return ROOT() / "logs"; }
fs::path LOG_PATH() { return LOG_DIR() / "Kojenwacht.log"; }
fs::path ERROR_REPORT_DIR() { return LOG_DIR() / "fehlerberichte"; }

}  // namespace paths
}  // namespace faehre
