#include "support/private_files.h"

#include <mutex>
#include <string>
#include <system_error>

#include "core/paths.h"
#include "platform/folders.h"
#include "support/logging.h"

namespace faehre {
namespace fs = std::filesystem;
namespace {

// Folders whose regular files are all private.
std::vector<fs::path> private_folders() {
  return {paths::DB_PATH().parent_path(), paths::DB_BACKUP_DIR(), paths::LOG_DIR(),
          paths::ERROR_REPORT_DIR()};
}

std::vector<fs::path> private_single_files() {
  return {paths::CONFIG_PATH(), paths::MAIL_CONFIG_PATH(), paths::EXPLORER_CONFIG_PATH()};
}

}  // namespace

std::vector<fs::path> restrict_private_files() {
  const fs::path& root = paths::ROOT();
  std::vector<fs::path> changed;
  const auto restrict = [&](const fs::path& path) {
    if (platform::restrict_to_owner(path)) changed.push_back(path.lexically_relative(root));
  };
  for (const fs::path& file : private_single_files()) restrict(file);
  for (const fs::path& folder : private_folders()) {
    std::error_code ec;
    // A link in a folder's place is left alone, and so is what it points to.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    restrict(folder);
    try {
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) restrict(entry.path());
      }
    } catch (const fs::filesystem_error&) {
      // A folder that cannot be listed keeps what it has; the next start tries again.
    }
  }
  return changed;
}

void restrict_private_files_once() {
  static std::once_flag done;
  std::call_once(done, [] {
    const std::vector<fs::path> changed = restrict_private_files();
    if (changed.empty()) return;
    std::string names;
    for (const fs::path& path : changed) names += (names.empty() ? "" : ", ") + path.string();
    log("Zugriffsrechte auf den eigenen Benutzer beschränkt: " + names, "INFO",
        DEFAULT_LOG_COMPONENT);
  });
}

}  // namespace faehre
