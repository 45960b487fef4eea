#pragma once
// Folders our processes own below the per-user product folder: a private work
// folder per process (temporary files point there) and the roots where
// earlier runs may have left folders behind. Only provably own, no longer used
// folders are ever deleted; links are never deleted or followed.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace faehre {

inline constexpr const char* RUNTIME_OWNER = "de.morvent.kojenwacht.runtime.v1";
inline constexpr const char* UNPACK_KIND = "onefile";
inline constexpr const char* UNPACK_ROOT_PURPOSE = "onefile-runtime";
inline constexpr const char* WORK_ROOT_PURPOSE = "process-work";
inline constexpr const char* WORK_KIND = "work";
inline constexpr const char* RUNTIME_PRODUCT = "Kojenwacht";
inline constexpr const char* ROOT_MARKER_NAME = ".kojenwacht-root.json";
inline constexpr const char* ITEM_MARKER_NAME = ".kojenwacht-runtime.json";
inline constexpr const char* UNPACK_PREFIX = "_MEI";
inline constexpr const char* WORK_PREFIX = "instance-";
inline constexpr const char* QUARANTINE_PREFIX = ".deleting-kojenwacht-";
inline constexpr const char* CLEANUP_MUTEX_NAME = "Local\\Morvent.Kojenwacht.RuntimeCleanup";
inline constexpr int DEFAULT_WATCHDOG_SECONDS = 1800;
inline constexpr int WATCHDOG_EXIT_CODE = 124;
inline constexpr const char* WATCHDOG_THREAD_NAME = "Kojenwacht-Laufzeitwaechter";
inline constexpr const char* RUNTIME_LOG_COMPONENT = "Kojenwacht-Laufzeitpflege";
inline constexpr double START_TIME_TOLERANCE_SECONDS = 2.0;
// In the product folder: when a start last looked through the system temp
// roots, and which they were.
inline constexpr const char* TEMP_LOOK_STAMP_NAME = ".kojenwacht-temp-look";
inline constexpr std::chrono::hours TEMP_LOOK_INTERVAL{1};

struct CleanupDecision {
  std::string path;
  std::string action;  // "deleted", "skipped", "absent" or "error"
  std::string reason;
};

struct RuntimeCleanupState {
  bool active = false;
  std::string work_path;
  std::string extraction_path;
  std::vector<std::string> runtime_roots;
  std::vector<std::string> system_temp_roots;
};

class RuntimeCleanupSession {
 public:
  RuntimeCleanupSession(std::string component, std::filesystem::path work_root,
                        std::filesystem::path work_path,
                        std::vector<std::pair<std::string, std::optional<std::string>>> original,
                        std::optional<std::filesystem::path> extraction_path);
  ~RuntimeCleanupSession();
  RuntimeCleanupSession(const RuntimeCleanupSession&) = delete;
  RuntimeCleanupSession& operator=(const RuntimeCleanupSession&) = delete;

  const std::string& component() const { return component_; }
  const std::filesystem::path& work_path() const { return work_path_; }
  const std::optional<std::filesystem::path>& extraction_path() const { return extraction_path_; }
  const std::vector<std::pair<std::string, std::optional<std::string>>>& original_environment()
      const {
    return original_environment_;
  }
  bool closed() const;

  // Ends the whole process with WATCHDOG_EXIT_CODE once the limit passes before
  // close(). Only the first call starts the watchdog.
  void arm_watchdog(double seconds = DEFAULT_WATCHDOG_SECONDS);

  // Restores the temporary-folder variables and removes the work folder. Once.
  void close();

 private:
  void watch(double seconds);

  std::string component_;
  std::filesystem::path work_root_;
  std::filesystem::path work_path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> original_environment_;
  std::optional<std::filesystem::path> extraction_path_;
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;
  bool closed_ = false;
  std::thread watchdog_;
};

// The session of this process; an open one is returned unchanged. Throws Error
// when an owned root carries an unreadable or foreign root marker. The system
// temp roots are looked through only when TEMP_LOOK_INTERVAL has passed since
// the last look or the roots are others now.
RuntimeCleanupSession& start_runtime_cleanup(std::optional<std::string> component = std::nullopt);

// Closes the open session, if any. Also runs at normal process exit.
void finish_runtime_cleanup();

RuntimeCleanupState runtime_cleanup_state();

// The state record as JSON (indent 2, non-ASCII kept, one line end), written
// atomically; what a program's smoke run leaves for its checker.
void write_runtime_smoke_output(const std::filesystem::path& target);

struct StaleCleanupOptions {
  std::optional<std::vector<std::filesystem::path>> runtime_roots;
  std::optional<std::vector<std::filesystem::path>> system_temp_roots;
  std::optional<std::filesystem::path> work_root;
  std::optional<std::filesystem::path> current_extraction;
};

// Removes what ended processes left behind; one decision per inspected folder,
// each also logged.
std::vector<CleanupDecision> cleanup_stale_runtime_artifacts(
    const StaleCleanupOptions& options = {});

std::filesystem::path runtime_product_folder();
std::vector<std::filesystem::path> owned_runtime_roots();  // Runtime, WebAppRuntime
std::filesystem::path owned_work_root();                   // Work

// The TEMP, TMP and system temporary folders, absolute, without repeats.
std::vector<std::filesystem::path> system_temp_roots();

// Whether the process that wrote an item marker still runs: same number, same
// program file (ignoring case) and a start within the tolerance.
bool marker_process_is_active(const nlohmann::json& marker);

}  // namespace faehre
